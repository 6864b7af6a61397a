/*
 * Collects lines from any thread in a ring under m_lock and copies them in batches to a published
 * list on the store's own thread. An append writes to the ring and schedules a publish unless one
 * is already waiting. The publish takes the new lines under the lock, then updates the list and
 * emits its signals after releasing it. A clear goes the same way, with a flag and no delay.
 */
#include "support/LogStore.h"

#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <utility>

LogStore::LogStore(QObject *parent, int publishDelayMs)
    : QObject(parent)
    , m_ring(maxLines)
    , m_publishDelayMs(publishDelayMs)
{
}

void LogStore::append(const QString &text, LogSource source)
{
    // Split before taking the lock; under it only the ring writes happen.
    QStringList pieces = text.split(QLatin1Char('\n'));
    // Pieces the ring could not keep anyway: of 2500, the first 500 are not stored.
    const qsizetype skipped = std::max<qsizetype>(0, pieces.size() - maxLines);
    // Texts dropped from the ring, freed after the lock is released.
    QStringList dropped;
    bool wasScheduled = false;
    {
        std::lock_guard guard(m_lock);
        for (qsizetype i = skipped; i < pieces.size(); ++i) {
            const qsizetype added = pieces[i].size();
            // Makes room before adding: the character bound evicts only while 30 or more lines are
            // held, so the newest 30 survive, this one included.
            while (m_count == maxLines || (m_count >= keptLines && m_characters + added > maxCharacters)) {
                LogLine &oldest = m_ring[m_first];
                m_characters -= oldest.text.size();
                dropped.append(std::exchange(oldest.text, QString()));
                m_first = (m_first + 1) % maxLines;
                --m_count;
            }
            LogLine &slot = m_ring[(m_first + m_count) % maxLines];
            ++m_count;
            m_characters += added;
            slot.source = source;
            slot.text = std::move(pieces[i]);
        }
        // Skipped pieces count too, so this can run ahead of what the ring holds; publish() caps
        // the difference.
        m_appended += pieces.size();
        wasScheduled = m_publishScheduled;
        m_publishScheduled = true;
    }
    if (!wasScheduled)
        schedulePublish(m_publishDelayMs);
}

void LogStore::clear()
{
    // Allocated before the lock and swapped in, so the old texts are freed after it is released.
    std::vector<LogLine> dropped(maxLines);
    {
        std::lock_guard guard(m_lock);
        m_ring.swap(dropped);
        m_first = 0;
        m_count = 0;
        m_characters = 0;
        m_clearPending = true;
    }
    schedulePublish(0);
}

QStringList LogStore::tail(int count) const
{
    QStringList texts;
    std::lock_guard guard(m_lock);
    const int taken = std::clamp(count, 0, m_count);
    texts.reserve(taken);
    for (int i = m_count - taken; i < m_count; ++i)
        texts.append(m_ring[(m_first + i) % maxLines].text);
    return texts;
}

QStringList LogStore::lines() const
{
    QStringList texts;
    texts.reserve(m_published.size());
    for (const LogLine &line : m_published)
        texts.append(line.text);
    return texts;
}

LogSink LogStore::sink(LogSource source)
{
    return [this, source](const QString &line) { append(line, source); };
}

void LogStore::schedulePublish(int delayMs)
{
    // Hop to the store's thread first (appends come from anywhere), then wait
    // there; both steps are bound to this, so a destroyed store publishes nothing.
    QMetaObject::invokeMethod(
        this, [this, delayMs] { QTimer::singleShot(delayMs, this, [this] { publish(); }); },
        Qt::QueuedConnection);
}

void LogStore::publish()
{
    QList<LogLine> fresh;
    bool wasCleared = false;
    {
        std::lock_guard guard(m_lock);
        wasCleared = std::exchange(m_clearPending, false);
        // Lines appended since the last publication that the ring still holds.
        const int count = static_cast<int>(std::min<qint64>(m_count, m_appended - m_publishedUpTo));
        // After a clear the difference may exceed the fill: 5 unpublished lines, a clear and 2
        // more give 7, capped to 2.
        fresh.reserve(count);
        for (int i = m_count - count; i < m_count; ++i)
            fresh.append(m_ring[(m_first + i) % maxLines]);
        m_publishedUpTo = m_appended;
        m_publishScheduled = false;
    }
    // The lock is free from here on, so a directly connected slot may call append() or tail()
    // without deadlock.
    if (wasCleared) {
        m_published.clear();
        m_publishedCharacters = 0;
        Q_EMIT cleared();
    }
    if (!fresh.isEmpty()) {
        m_published.append(fresh);
        for (const LogLine &line : std::as_const(fresh))
            m_publishedCharacters += line.text.size();
        // The same bounds as the ring, so no text outlives it here.
        qsizetype drop = 0;
        // The fresh lines are already in the list, hence > keptLines here where append() has >=.
        while (m_published.size() - drop > maxLines
               || (m_published.size() - drop > keptLines && m_publishedCharacters > maxCharacters)) {
            m_publishedCharacters -= m_published.at(drop).text.size();
            ++drop;
        }
        m_published.remove(0, drop);
        Q_EMIT linesAppended(fresh);
    }
    if (wasCleared || !fresh.isEmpty())
        Q_EMIT linesChanged();
}

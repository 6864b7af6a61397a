#include "support/LogStore.h"

#include <QMetaObject>
#include <QTimer>

LogStore::LogStore(QObject *parent, int publishDelayMs)
    : QObject(parent)
    , m_publishDelayMs(publishDelayMs)
{
}

void LogStore::append(const QString &text)
{
    // Split before taking the lock; under it only the append and the trim happen.
    const QStringList pieces = text.split(QLatin1Char('\n'));
    bool wasScheduled = false;
    {
        std::lock_guard guard(m_lock);
        m_buffer.append(pieces);
        if (m_buffer.size() > maxLines)
            m_buffer.remove(0, m_buffer.size() - maxLines);
        wasScheduled = m_publishScheduled;
        m_publishScheduled = true;
    }
    if (!wasScheduled)
        schedulePublish(m_publishDelayMs);
}

void LogStore::clear()
{
    {
        std::lock_guard guard(m_lock);
        m_buffer.clear();
    }
    schedulePublish(0);
}

QStringList LogStore::tail(int count) const
{
    std::lock_guard guard(m_lock);
    if (count >= m_buffer.size())
        return m_buffer;
    if (count <= 0)
        return {};
    return m_buffer.mid(m_buffer.size() - count);
}

LogSink LogStore::sink()
{
    return [this](const QString &line) { append(line); };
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
    QStringList copy;
    {
        std::lock_guard guard(m_lock);
        copy = m_buffer;
        m_publishScheduled = false;
    }
    m_lines = std::move(copy);
    Q_EMIT linesChanged();
}

#pragma once

#include "support/LogLine.h"
#include "support/LogSink.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <mutex>
#include <vector>

// The launcher's one log: a bounded ring of typed lines that any thread may append to.
// What the views observe changes only on the GUI thread, in batches at most every
// publishDelayMs, so a chatty child cannot flood them: each publication hands over
// only the lines appended since the last one (and says first when the log was cleared).
// Besides the line count, the text the store holds is bounded: a child printing long
// lines (cut into pieces of up to 64 KiB by its LineBuffer) drops the oldest lines
// sooner, so the log's memory stays bounded whatever the child prints.
class LogStore : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxLines = 2000;
    // Characters of text held at most (8 MiB as UTF-16), beyond the newest keptLines
    // lines, which stay whatever their size (a failure report shows 30).
    static constexpr qsizetype maxCharacters = 4 * 1024 * 1024;
    static constexpr int keptLines = 30;

    explicit LogStore(QObject *parent = nullptr, int publishDelayMs = 100);

    // Splits at every line feed (keeping empty pieces) and adds the lines. Any thread.
    void append(const QString &text, LogSource source = LogSource::Launcher);
    // Empties the store and publishes the empty state promptly. Any thread.
    void clear();
    // The texts of the last count lines of the authoritative ring, oldest first. Any thread.
    [[nodiscard]] QStringList tail(int count) const;

    // The published lines, oldest first, at most maxLines; GUI thread only.
    [[nodiscard]] const QList<LogLine> &snapshot() const { return m_published; }
    // The texts of snapshot(); GUI thread only.
    [[nodiscard]] QStringList lines() const;

    // A sink that appends to this store with the given source; valid as long as the store lives.
    [[nodiscard]] LogSink sink(LogSource source = LogSource::Launcher);

Q_SIGNALS:
    // The published lines were emptied; comes before the lines appended after the clear.
    void cleared();
    // These lines (at most maxLines, oldest first) were added to the end of the published lines.
    void linesAppended(const QList<LogLine> &lines);
    // After every publication that changed the published lines, for observers of the whole list.
    void linesChanged();

private:
    void schedulePublish(int delayMs);
    void publish();

    QList<LogLine> m_published;
    qsizetype m_publishedCharacters = 0;

    mutable std::mutex m_lock;
    // Guarded by m_lock: the ring, its oldest slot, fill and characters, the count of lines ever
    // appended and how many of them were published, and the publish flags.
    std::vector<LogLine> m_ring;
    int m_first = 0;
    int m_count = 0;
    qsizetype m_characters = 0;
    qint64 m_appended = 0;
    qint64 m_publishedUpTo = 0;
    bool m_clearPending = false;
    bool m_publishScheduled = false;

    int m_publishDelayMs = 100;
};

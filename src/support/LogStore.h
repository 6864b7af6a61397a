#pragma once

#include "support/LogSink.h"

#include <QObject>
#include <QStringList>

#include <mutex>

// The launcher's one log: a bounded list of lines that any thread may append to.
// The list the interface observes (lines) changes only on the GUI thread, in
// batches at most every publishDelayMs, so a chatty child cannot flood the views.
class LogStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ lines NOTIFY linesChanged)

public:
    static constexpr int maxLines = 2000;

    explicit LogStore(QObject *parent = nullptr, int publishDelayMs = 100);

    // Splits at every line feed (keeping empty pieces) and adds the lines. Any thread.
    void append(const QString &text);
    // Empties the store and publishes the empty state promptly. Any thread.
    void clear();
    // The last count lines of the authoritative buffer, oldest first. Any thread.
    [[nodiscard]] QStringList tail(int count) const;
    // The published copy; GUI thread only.
    [[nodiscard]] QStringList lines() const { return m_lines; }

    // A sink that appends to this store; valid as long as the store lives.
    [[nodiscard]] LogSink sink();

Q_SIGNALS:
    void linesChanged();

private:
    void schedulePublish(int delayMs);
    void publish();

    QStringList m_lines;
    mutable std::mutex m_lock;
    QStringList m_buffer;
    bool m_publishScheduled = false;
    int m_publishDelayMs = 100;
};

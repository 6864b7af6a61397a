#pragma once

#include "core/ResolutionChoice.h"
#include "core/Timing.h"
#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <memory>
#include <mutex>

class ManagedProcess;

// The engine's two command lines, and the engine process running now (import or game).
class GameRunner : public QObject
{
    Q_OBJECT

public:
    explicit GameRunner(QObject *parent = nullptr, Timing timing = {});

    // Runs the engine's import of project and watches the asset count: closes
    // the run once nothing has been missing for the settle time, stops it after
    // the import time-out, and once neither the count nor the output changed and the
    // engine's tree used no CPU for the stall time. The watcher's lines go to log, the engine's output to
    // engineOutput (to log when empty). Returns the engine's exit status (and sets
    // *endedBySignal, when given, to whether a signal ended it); throws when it
    // cannot start, CancelledError once cancel is.
    QCoro::Task<int> runImport(QString engine, QString project, LogSink log,
                               CancelToken cancel = {}, LogSink engineOutput = {}, bool *endedBySignal = nullptr);

    // Runs the game: engine with arguments, its output to output. Returns its
    // exit status (and sets *endedBySignal, when given, to whether a signal
    // ended it); throws when it cannot start.
    QCoro::Task<int> runGame(QString engine, QStringList arguments, LogSink output, bool *endedBySignal = nullptr);

    // "--path", project, "--fullscreen" or "--windowed", then "--resolution" and
    // the resolution's text unless the choice is the game default.
    [[nodiscard]] static QStringList playArguments(const QString &project, bool fullscreen,
                                                   ResolutionChoice resolution);

    // The engine process of the run in progress; safe to read while another thread sets it.
    [[nodiscard]] std::shared_ptr<ManagedProcess> process() const;
    void setProcess(std::shared_ptr<ManagedProcess> process);
    // Terminates the held process, if any.
    void terminate();

private:
    mutable std::mutex m_lock;
    std::shared_ptr<ManagedProcess> m_process;
    Timing m_timing;
};

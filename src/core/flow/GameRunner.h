#pragma once

#include "core/ResolutionChoice.h"
#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <mutex>

class ManagedProcess;

struct ImportWatchTiming
{
    std::chrono::milliseconds poll{2000};   // between asset counts
    std::chrono::milliseconds settle{4000}; // time at zero before the run is closed
    // Neither the asset count nor the engine's output changed, nor did its
    // process tree use any CPU, for this long: the engine waits on something
    // (an alert nobody sees, a stopped process) and is closed.
    std::chrono::milliseconds stall{120000};
    // As long without any of that: the log says so, once.
    std::chrono::milliseconds quiet{30000};
    // The share of one core the tree must use between two counts for that to
    // count as work; an editor that only waits idles at a few hundredths.
    double busyShare = 0.1;
};

// The engine's two command lines, and the engine process running now (import or game).
class GameRunner : public QObject
{
    Q_OBJECT

public:
    using WatchTiming = ImportWatchTiming;

    explicit GameRunner(QObject *parent = nullptr, WatchTiming timing = {});

    // Runs the engine's import of project and watches the asset count: closes
    // the run once nothing has been missing for settle, stops it after
    // timeoutSeconds, and once neither the count nor the output changed and the
    // engine's tree used no CPU for stall. The watcher's lines go to log, the engine's output to
    // engineOutput (to log when empty). Returns the engine's exit status (and sets
    // *endedBySignal, when given, to whether a signal ended it); throws when it
    // cannot start, CancelledError once cancel is.
    QCoro::Task<int> runImport(QString engine, QString project, double timeoutSeconds, LogSink log,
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
    WatchTiming m_timing;
};

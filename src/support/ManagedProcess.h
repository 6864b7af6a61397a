#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <functional>
#include <sys/types.h>
#include <thread>

#include "support/CancelToken.h"
#include "support/LineBuffer.h"
#include "support/UniqueFd.h"

class QProcess;
class QTimer;

// Runs one program once (single use): stdout and stderr merged in the order the
// child writes them, stdin, environment and working folder inherited, every
// output line handed to the sink as it arrives. Lives on the GUI thread; the
// output is read and cut into lines on a thread of its own, which also calls
// the sink, so a child that floods its output never holds the event loop.
// The program's main() calls ProcessKeeper::runIfAsked() first; run() aborts
// with a message saying so when it did not.
class ManagedProcess : public QObject
{
    Q_OBJECT

public:
    using LineSink = std::function<void(const QString &line)>;

    explicit ManagedProcess(QObject *parent = nullptr);
    ~ManagedProcess() override;

    // The exit code, or the signal number when the child was killed (15 after
    // terminate()). Throws PlatformError with the platform's text when the
    // program cannot be started; the sink is never called then. All output,
    // including a last line without a line feed, is delivered before it returns.
    // A cancel of the token terminates the child at once (as terminate() does);
    // run() still returns its status and the caller decides what that means.
    // The child runs in a process group of its own, and everything it starts,
    // daemons included, is ended with it at terminate() and (by SIGKILL) when
    // the launcher dies; run() returns once all of it has ended. When the child
    // ends by itself, what it left running is left alone and run() returns at once.
    QCoro::Task<int> run(QString executable, QStringList arguments, LineSink onLine, CancelToken cancel = {});

    // Asks a running child and everything it started to end (SIGTERM, then
    // SIGKILL after a few seconds); does nothing otherwise. Safe from any thread.
    // Holds even when the child's keeper does not answer: the tree is then
    // killed from here once the few seconds are over.
    void terminate();

    // CPU time, in clock ticks, used so far by the child and everything it
    // started; -1 while it does not run. Grows while any of it works. Any thread.
    [[nodiscard]] long long treeCpuTicks() const;

    [[nodiscard]] bool isRunning() const;

    // After run(): whether a signal ended the child, so its status is the signal's number.
    [[nodiscard]] bool endedBySignal() const { return m_endedBySignal; }

    // Gives the child an empty standard input instead of the launcher's. For
    // tools that would otherwise stop and wait for an answer (unzip on a full disk).
    void setStandardInputNull();

    // Starts the child in a session of its own, so it has no controlling
    // terminal and cannot ask the user anything on /dev/tty (unzip's password prompt).
    void setNoTerminal();

private:
    struct EndAwaiter;
    struct OutputAwaiter;

    void onEnded();
    void terminateHere();
    void markRunning();

    // The output side: a pipe whose write end becomes the child's stdout and
    // stderr, and the thread that reads it.
    void openOutput();
    void readOutput();
    void deliver(const QStringList &lines);
    // Tells the reader to take what the pipe holds now and stop (the child has
    // ended, but something it started may keep the pipe open).
    void finishOutput();
    void stopReader() noexcept;

    QProcess *m_process = nullptr;
    std::atomic<pid_t> m_keeper = 0; // the keeper of the child's tree, once started
    QTimer *m_forceEnd = nullptr;    // ends the tree when the keeper has not after the grace
    LineSink m_sink;
    LineBuffer m_lines;
    // Not started, running, ended: only ever forward.
    static constexpr int runStateNotStarted = 0;
    static constexpr int runStateRunning = 1;
    static constexpr int runStateEnded = 2;
    std::atomic<int> m_runState = runStateNotStarted;
    bool m_ended = false;
    bool m_failedToStart = false;
    bool m_endedBySignal = false;
    bool m_noTerminal = false;
    UniqueFd m_report; // read end of the keeper's start report
    bool m_outputDone = false;
    std::coroutine_handle<> m_waiter;
    std::coroutine_handle<> m_outputWaiter;

    UniqueFd m_outputRead;
    UniqueFd m_outputWrite;
    UniqueFd m_wake; // eventfd: the child has ended, or this object goes
    std::atomic<bool> m_abandoned = false;
    std::thread m_reader;
};

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <functional>

#include "support/CancelToken.h"
#include "support/LineBuffer.h"

class QProcess;

// Runs one program once (single use): stdout and stderr merged in the order the
// child writes them, stdin, environment and working folder inherited, every
// output line handed to the sink as it arrives. Lives on the GUI thread.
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
    // daemons included, is ended with it: when it ends by itself, at
    // terminate(), and (by SIGKILL) when the launcher dies; run() returns once
    // all of it has ended.
    QCoro::Task<int> run(QString executable, QStringList arguments, LineSink onLine, CancelToken cancel = {});

    // Asks a running child and everything it started to end (SIGTERM, then
    // SIGKILL after a few seconds); does nothing otherwise. Safe from any thread.
    void terminate();

    [[nodiscard]] bool isRunning() const;

    // Gives the child an empty standard input instead of the launcher's. For
    // tools that would otherwise stop and wait for an answer (unzip on a full disk).
    void setStandardInputNull();

    // Starts the child in a session of its own, so it has no controlling
    // terminal and cannot ask the user anything on /dev/tty (unzip's password prompt).
    void setNoTerminal();

private:
    struct EndAwaiter;
    struct YieldAwaiter;

    void onReadyRead();
    // Reads and delivers at most one bounded chunk; true when more output is waiting.
    bool deliverChunk();
    void onEnded();
    void terminateHere();

    QProcess *m_process = nullptr;
    LineSink m_sink;
    LineBuffer m_lines;
    std::atomic<bool> m_running = false;
    bool m_ended = false;
    bool m_failedToStart = false;
    bool m_readQueued = false;
    bool m_noTerminal = false;
    int m_report = -1; // read end of the keeper's start report
    std::coroutine_handle<> m_waiter;
};

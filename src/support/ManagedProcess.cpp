#include "support/ManagedProcess.h"

#include "support/DevLog.h"
#include "support/PlatformError.h"
#include "support/ProcessKeeper.h"
#include "support/ProcessTree.h"

#include <QMetaObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

namespace {

// One read of the child's output takes at most this much.
constexpr size_t readChunkBytes = 256 * 1024;

} // namespace

// Waits until the child has ended or failed to start. The resume is posted
// rather than done inside QProcess's signal, so the caller may delete this
// object as soon as run() returns.
struct ManagedProcess::EndAwaiter
{
    ManagedProcess *self;
    bool await_ready() const noexcept { return self->m_ended; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { self->m_waiter = handle; }
    void await_resume() const noexcept {}
};

// Waits until the reader has delivered the last line; resumed by a posted call, like EndAwaiter.
struct ManagedProcess::OutputAwaiter
{
    ManagedProcess *self;
    bool await_ready() const noexcept { return self->m_outputDone; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { self->m_outputWaiter = handle; }
    void await_resume() const noexcept {}
};

ManagedProcess::ManagedProcess(QObject *parent)
    : QObject(parent)
    , m_process(new QProcess(this))
{
    // The output goes to a pipe of our own (openOutput), not to QProcess's, whose
    // reads would run on this thread.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(m_process, &QProcess::started, this, [this] { markRunning(); });
    connect(m_process, &QProcess::finished, this, [this] { onEnded(); });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_failedToStart = true;
            onEnded();
        }
    });
}

ManagedProcess::~ManagedProcess()
{
    // Normally the run is over; if not, end the child without calling back into us.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        // SIGHUP makes the keeper kill the whole tree; a SIGKILL to the keeper alone would leave it.
        const pid_t keeper = m_keeper;
        if (keeper > 0)
            ::kill(keeper, SIGHUP);
        if (!m_process->waitForFinished(3000)) {
            // The keeper does not answer (stopped, hung): end its tree from here.
            ProcessTree::killAll(keeper);
            m_process->waitForFinished(3000);
        }
    }
    m_report.reset();
    stopReader();
}

void ManagedProcess::setStandardInputNull()
{
    m_process->setInputChannelMode(QProcess::ManagedInputChannel);
    m_process->setStandardInputFile(QProcess::nullDevice());
}

void ManagedProcess::setNoTerminal()
{
    m_noTerminal = true;
}

QCoro::Task<int> ManagedProcess::run(QString executable, QStringList arguments, LineSink onLine, CancelToken cancel)
{
    if (!ProcessKeeper::isReady()) {
        std::fputs("ManagedProcess: this program's main() must call ProcessKeeper::runIfAsked(argc, argv) first.\n", stderr);
        std::abort();
    }
    m_sink = std::move(onLine);
    // The keeper tells through this pipe why the program could not start.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PlatformError(QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    m_report.reset(report[0]);
    UniqueFd reportWrite(report[1]);
    openOutput();
    const int reportEnd = reportWrite.get();
    m_process->setProgram(QStringLiteral("/proc/self/exe"));
    m_process->setArguments(ProcessKeeper::arguments(reportEnd, m_noTerminal, executable, arguments));
    // Runs in the forked child before exec; only async-signal-safe calls here.
    // The program runs in a process group of its own (a session of its own
    // without a terminal when asked), below its keeper, which has one of its
    // own too, so the terminal's Ctrl+C reaches neither. The launcher's death
    // is a SIGKILL to the whole tree, not a SIGTERM: nobody is left to wait for
    // a tidy exit, and a game or tool that catches or ignores SIGTERM would
    // live on (a second game at the next Play, unzip filling the disk). The
    // parent-death signal follows the thread that forked, which is the GUI
    // thread that owns this object and lives as long as the launcher.
    const pid_t launcher = ::getpid();
    const int output = m_outputWrite.get();
    m_process->setChildProcessModifier([launcher, reportEnd, output] {
        // Blocked through the exec, so the keeper misses no signal before it is ready.
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (::getppid() != launcher)
            ::_exit(ProcessKeeper::orphanedExitCode); // the launcher died before the line above took effect
        ::setpgid(0, 0);
        ::fcntl(reportEnd, F_SETFD, 0); // this copy only: the keeper inherits it
        // Both streams into one pipe, in the order the program writes them; the
        // keeper hands them to the program and keeps no copy itself.
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
    });
    m_process->start(QIODevice::ReadOnly);
    m_keeper = static_cast<pid_t>(m_process->processId());
    qCDebug(devLogC) << "Started" << executable << arguments << "under keeper" << m_process->processId();
    reportWrite.reset();
    // The child holds its copy now; with ours closed the pipe ends when the child's copies do.
    m_outputWrite.reset();
    m_reader = std::thread([this] { readOutput(); });
    cancel.onCancel(this, [this] { terminateHere(); });

    co_await EndAwaiter{this};
    finishOutput();
    co_await OutputAwaiter{this};
    stopReader();
    m_sink = nullptr;
    int startError = 0;
    const bool reported = ::read(m_report.get(), &startError, sizeof startError) == sizeof startError;
    m_report.reset();
    if (m_failedToStart || reported)
        throw PlatformError(m_failedToStart ? m_process->errorString()
                                            : QStringLiteral("execvp: ") + QString::fromLocal8Bit(std::strerror(startError)));

    // On a crash exit Qt reports the signal number as the exit code (15 after terminate()).
    qCDebug(devLogC) << executable << "ended:" << m_process->exitStatus() << m_process->exitCode();
    m_endedBySignal = m_process->exitStatus() == QProcess::CrashExit;
    co_return m_process->exitCode();
}

void ManagedProcess::markRunning()
{
    int notStarted = runStateNotStarted;
    m_runState.compare_exchange_strong(notStarted, runStateRunning);
}

void ManagedProcess::terminate()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this] { terminateHere(); }, Qt::QueuedConnection);
        return;
    }
    terminateHere();
}

bool ManagedProcess::isRunning() const
{
    return m_runState == runStateRunning;
}

void ManagedProcess::terminateHere()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (m_forceEnd)
        return;
    // A keeper that cannot take the SIGTERM (stopped, hung) would leave the tree
    // running: once the grace is over the tree is ended from here.
    m_forceEnd = new QTimer(this);
    m_forceEnd->setSingleShot(true);
    connect(m_forceEnd, &QTimer::timeout, this, [this] {
        if (m_process->state() != QProcess::NotRunning)
            ProcessTree::killAll(m_keeper);
    });
    m_forceEnd->start(std::chrono::seconds(ProcessKeeper::graceSeconds));
}

long long ManagedProcess::treeCpuTicks() const
{
    const pid_t keeper = m_keeper;
    return keeper > 0 && m_runState == runStateRunning ? ProcessTree::cpuTicks(keeper) : -1;
}

void ManagedProcess::openOutput()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw PlatformError(QString::fromLocal8Bit(std::strerror(errno)));
    m_outputRead.reset(ends[0]);
    m_outputWrite.reset(ends[1]);
    m_wake.reset(::eventfd(0, EFD_CLOEXEC));
    if (!m_wake.isOpen()) {
        const int error = errno;
        m_outputRead.reset();
        m_outputWrite.reset();
        throw PlatformError(QString::fromLocal8Bit(std::strerror(error)));
    }
}

void ManagedProcess::readOutput()
{
    std::vector<char> buffer(readChunkBytes);
    // How much is still to be taken once the child has ended; -1 while it runs.
    qint64 remaining = -1;
    while (remaining != 0 && !m_abandoned) {
        if (remaining < 0) {
            pollfd watched[2] = {{m_outputRead.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 && errno != EINTR)
                break;
            if (watched[1].revents != 0) {
                if (m_abandoned)
                    break;
                // What the pipe holds now is all the child wrote; a process it
                // left behind may hold the pipe open and write on, and is not waited for.
                int held = 0;
                remaining = ::ioctl(m_outputRead.get(), FIONREAD, &held) == 0 ? held : 0;
                continue;
            }
            if (watched[0].revents == 0)
                continue;
        }
        const size_t wanted = remaining < 0 ? buffer.size() : std::min<size_t>(buffer.size(), size_t(remaining));
        const ssize_t got = ::read(m_outputRead.get(), buffer.data(), wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the end of the output
        if (remaining > 0)
            remaining -= got;
        // Output proves the program runs, even before QProcess has said so on its thread.
        markRunning();
        deliver(m_lines.append(QByteArrayView(buffer.data(), got)));
    }
    if (!m_abandoned) {
        if (const auto last = m_lines.flush())
            deliver({*last});
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_outputDone = true;
                if (auto waiter = std::exchange(m_outputWaiter, {}))
                    waiter.resume();
            },
            Qt::QueuedConnection);
    }
}

void ManagedProcess::deliver(const QStringList &lines)
{
    if (!m_sink)
        return;
    for (const QString &line : lines) {
        if (m_abandoned)
            return;
        m_sink(line);
    }
}

void ManagedProcess::finishOutput()
{
    if (m_wake.isOpen())
        ::eventfd_write(m_wake.get(), 1);
}

void ManagedProcess::stopReader() noexcept
{
    if (m_reader.joinable()) {
        // Only a run that is given up (this object goes mid-run) stops before the end of the output.
        if (!m_outputDone) {
            m_abandoned = true;
            finishOutput();
        }
        m_reader.join();
    }
    for (UniqueFd *fd : {&m_outputRead, &m_outputWrite, &m_wake})
        fd->reset();
}

void ManagedProcess::onEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    m_runState = runStateEnded;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (auto waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

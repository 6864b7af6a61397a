#include "support/ManagedProcess.h"

#include "support/PlatformError.h"

#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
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

// Exit code of a child whose launcher died between fork and the death-signal setup.
constexpr int orphanedExitCode = 127;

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
        m_process->kill();
        m_process->waitForFinished(3000);
    }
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
    m_sink = std::move(onLine);
    m_process->setProgram(executable);
    m_process->setArguments(arguments);
    // Runs in the forked child before exec; only async-signal-safe calls here.
    // SIGKILL rather than SIGTERM: once the launcher is gone nobody is left to
    // wait for a tidy exit, and a game or tool that catches or ignores SIGTERM
    // would live on (a second game at the next Play, unzip filling the disk).
    // The signal follows the thread that forked, which is the GUI thread that
    // owns this object and lives as long as the launcher.
    const pid_t launcher = ::getpid();
    const bool noTerminal = m_noTerminal;
    openOutput();
    const int output = m_outputWrite;
    m_process->setChildProcessModifier([launcher, noTerminal, output] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != launcher)
            ::_exit(orphanedExitCode); // the launcher died before the line above took effect
        if (noTerminal)
            ::setsid();
        // Both streams into one pipe, in the order the child writes them.
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
    });
    m_process->start(QIODevice::ReadOnly);
    // The child holds its copy now; with ours closed the pipe ends when the child's copies do.
    ::close(std::exchange(m_outputWrite, -1));
    m_reader = std::thread([this] { readOutput(); });
    cancel.onCancel(this, [this] { terminateHere(); });

    co_await EndAwaiter{this};
    finishOutput();
    co_await OutputAwaiter{this};
    stopReader();
    m_sink = nullptr;
    if (m_failedToStart)
        throw PlatformError(m_process->errorString());

    // On a crash exit Qt reports the signal number as the exit code (15 after terminate()).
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
    if (m_process->state() != QProcess::NotRunning)
        m_process->terminate();
}

void ManagedProcess::openOutput()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw PlatformError(QString::fromLocal8Bit(std::strerror(errno)));
    m_outputRead = ends[0];
    m_outputWrite = ends[1];
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) {
        const int error = errno;
        ::close(std::exchange(m_outputRead, -1));
        ::close(std::exchange(m_outputWrite, -1));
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
            pollfd watched[2] = {{m_outputRead, POLLIN, 0}, {m_wake, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 && errno != EINTR)
                break;
            if (watched[1].revents != 0) {
                if (m_abandoned)
                    break;
                // What the pipe holds now is all the child wrote; a process it
                // left behind may hold the pipe open and write on, and is not waited for.
                int held = 0;
                remaining = ::ioctl(m_outputRead, FIONREAD, &held) == 0 ? held : 0;
                continue;
            }
            if (watched[0].revents == 0)
                continue;
        }
        const size_t wanted = remaining < 0 ? buffer.size() : std::min<size_t>(buffer.size(), size_t(remaining));
        const ssize_t got = ::read(m_outputRead, buffer.data(), wanted);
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
    if (m_wake >= 0)
        ::eventfd_write(m_wake, 1);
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
    for (int *fd : {&m_outputRead, &m_outputWrite, &m_wake}) {
        if (*fd >= 0)
            ::close(std::exchange(*fd, -1));
    }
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

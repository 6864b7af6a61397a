#include "support/ManagedProcess.h"

#include "support/PlatformError.h"

#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A chatty child must not hold the event loop: each turn reads at most this
// much and hands the rest to a later turn.
constexpr qint64 maxChunkBytes = 256 * 1024;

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

// Lets the event loop turn once; bound to the object, so nothing resumes after it is gone.
struct ManagedProcess::YieldAwaiter
{
    ManagedProcess *self;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(self, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

ManagedProcess::ManagedProcess(QObject *parent)
    : QObject(parent)
    , m_process(new QProcess(this))
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(m_process, &QProcess::readyRead, this, &ManagedProcess::onReadyRead);
    connect(m_process, &QProcess::started, this, [this] { m_running = true; });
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
    m_process->setChildProcessModifier([launcher, noTerminal] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != launcher)
            ::_exit(orphanedExitCode); // the launcher died before the line above took effect
        if (noTerminal)
            ::setsid();
    });
    m_process->start(QIODevice::ReadOnly);
    cancel.onCancel(this, [this] { terminateHere(); });

    co_await EndAwaiter{this};
    m_running = false;
    if (m_failedToStart) {
        m_sink = nullptr;
        throw PlatformError(m_process->errorString());
    }

    // QProcess has read the pipe to its end before it reports the exit; hand
    // out what is still buffered, a bounded chunk per event-loop turn.
    while (deliverChunk())
        co_await YieldAwaiter{this};
    if (const auto last = m_lines.flush(); last && m_sink)
        m_sink(*last);
    m_sink = nullptr;

    // On a crash exit Qt reports the signal number as the exit code (15 after terminate()).
    co_return m_process->exitCode();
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
    return m_running;
}

void ManagedProcess::terminateHere()
{
    if (m_process->state() != QProcess::NotRunning)
        m_process->terminate();
}

void ManagedProcess::onReadyRead()
{
    if (deliverChunk() && !m_readQueued) {
        m_readQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_readQueued = false;
                onReadyRead();
            },
            Qt::QueuedConnection);
    }
}

bool ManagedProcess::deliverChunk()
{
    const QByteArray chunk = m_process->read(maxChunkBytes);
    if (chunk.isEmpty())
        return false;
    const QStringList lines = m_lines.append(chunk);
    if (m_sink) {
        for (const QString &line : lines)
            m_sink(line);
    }
    return m_process->bytesAvailable() > 0;
}

void ManagedProcess::onEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    m_running = false;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (auto waiter = std::exchange(m_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

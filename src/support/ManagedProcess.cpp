#include "support/ManagedProcess.h"

#include "support/PlatformError.h"

#include <QMetaObject>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A chatty child must not hold the event loop: each turn reads at most this
// much and hands the rest to a later turn.
constexpr qint64 maxChunkBytes = 256 * 1024;

// Exit code of a child whose launcher died between fork and the death-signal setup.
constexpr int orphanedExitCode = 127;

// How long the program's tree has after SIGTERM before it gets SIGKILL.
constexpr int graceSeconds = 5;

// ---- The keeper --------------------------------------------------------------
//
// QProcess starts this same program again as the keeper of the child's whole
// tree (QProcess forks with vfork semantics, so the forked copy itself cannot
// stay and wait). The keeper is a child subreaper: whatever the program starts
// and leaves behind (a double fork, `setsid -f`) becomes the keeper's child
// instead of init's. It ends the tree on SIGTERM (a SIGTERM to all, a SIGKILL
// after the grace), when the launcher dies (SIGHUP, its parent-death signal: a
// SIGKILL to all), and when the program has ended by itself; then it ends as
// the program did, so QProcess reports the program's exit code or signal. It
// takes over before main(), so no program that runs children needs to know.

// argv[1] of the keeper; then the report pipe's fd, "1" for a session of its
// own, the program and its arguments.
constexpr const char *keeperFlag = "--lanternvale-process-keeper";

bool isDigits(const char *text)
{
    if (*text == '\0')
        return false;
    for (; *text != '\0'; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

pid_t parentOf(const char *pidText)
{
    char path[64] = "/proc/";
    size_t at = 6;
    for (const char *c = pidText; *c != '\0' && at < sizeof path - 6; ++c)
        path[at++] = *c;
    for (const char *c = "/stat"; *c != '\0'; ++c)
        path[at++] = *c;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[512];
    const ssize_t size = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (size <= 0)
        return -1;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    ssize_t nameEnd = size - 1;
    while (nameEnd >= 0 && text[nameEnd] != ')')
        --nameEnd;
    ssize_t digit = nameEnd + 4; // past ") S "
    if (nameEnd < 0 || digit >= size)
        return -1;
    pid_t parent = 0;
    for (; digit < size && text[digit] >= '0' && text[digit] <= '9'; ++digit)
        parent = parent * 10 + (text[digit] - '0');
    return parent;
}

pid_t parseDigits(const char *text)
{
    pid_t value = 0;
    for (; *text != '\0'; ++text)
        value = value * 10 + (*text - '0');
    return value;
}

// The keeper's children (zombies included), by a walk of /proc; at most max.
int childrenOf(pid_t parent, pid_t *out, int max)
{
    const int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    int count = 0;
    alignas(8) char buffer[8192];
    while (count < max) {
        const long size = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (size <= 0)
            break;
        for (long at = 0; at < size && count < max;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (isDigits(entry->d_name) && parentOf(entry->d_name) == parent)
                out[count++] = parseDigits(entry->d_name);
        }
    }
    ::close(dir);
    return count;
}

timespec monotonicNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

[[noreturn]] void keep(pid_t program)
{
    // Holds none of QProcess's pipes: the program's output ends when the program's tree closes it.
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null, fd);
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        rlimit files{};
        ::getrlimit(RLIMIT_NOFILE, &files);
        for (rlim_t fd = 3; fd < files.rlim_cur && fd < 65536; ++fd)
            ::close(static_cast<int>(fd));
    }
    // It ends by the program's signal when that is how the program ended; no core of its own.
    ::prctl(PR_SET_DUMPABLE, 0);
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGHUP);
    sigaddset(&wanted, SIGCHLD);

    enum class Ending { None, Asked, Forced };
    Ending ending = Ending::None;
    timespec forceAt{};
    bool programGone = false;
    int programStatus = 0;
    // Who has had its SIGTERM already, so a tidy exit is asked for only once.
    constexpr int maxAsked = 256;
    pid_t asked[maxAsked];
    int askedCount = 0;
    constexpr int maxChildren = 1024;
    pid_t children[maxChildren];

    bool programAsked = false;
    const auto signalTree = [&](int number, bool onlyNew) {
        if (!programGone && !(onlyNew && programAsked) && ::kill(-program, number) != 0)
            ::kill(program, number); // before the program made its group
        programAsked = programAsked || onlyNew;
        const int count = childrenOf(::getpid(), children, maxChildren);
        for (int i = 0; i < count; ++i) {
            const pid_t child = children[i];
            if (child == program)
                continue; // reached through its group above
            if (onlyNew) {
                bool seen = false;
                for (int j = 0; j < askedCount && !seen; ++j)
                    seen = asked[j] == child;
                if (seen)
                    continue;
                if (askedCount < maxAsked)
                    asked[askedCount++] = child;
            }
            ::kill(-child, number); // its group, when it leads one (a daemon's session)
            ::kill(child, number);
        }
    };

    const auto askToEnd = [&] {
        ending = Ending::Asked;
        forceAt = monotonicNow();
        forceAt.tv_sec += graceSeconds;
        signalTree(SIGTERM, true);
    };

    while (true) {
        int status = 0;
        pid_t ended = 0;
        while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0) {
            if (ended == program) {
                programGone = true;
                programStatus = status;
            }
        }
        const bool nobodyLeft = ended < 0 && errno == ECHILD;
        if (programGone && nobodyLeft)
            break;
        if (programGone && ending == Ending::None)
            askToEnd();
        if (ending == Ending::Asked) {
            const timespec now = monotonicNow();
            if (now.tv_sec > forceAt.tv_sec || (now.tv_sec == forceAt.tv_sec && now.tv_nsec >= forceAt.tv_nsec))
                ending = Ending::Forced;
            else
                signalTree(SIGTERM, true);
        }
        if (ending == Ending::Forced)
            signalTree(SIGKILL, false);

        // While the tree is ending, look again often: a process whose parent
        // was not ours comes to us without a signal.
        const timespec shortWait{0, 50 * 1000 * 1000};
        siginfo_t info{};
        const int number = ::sigtimedwait(&wanted, &info, ending == Ending::None ? nullptr : &shortWait);
        if (number == SIGTERM && ending == Ending::None) {
            askToEnd();
        } else if (number == SIGHUP) {
            ending = Ending::Forced;
        }
    }

    if (WIFEXITED(programStatus))
        ::_exit(WEXITSTATUS(programStatus));
    const int number = WIFSIGNALED(programStatus) ? WTERMSIG(programStatus) : SIGKILL;
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    ::sigaction(number, &action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), number);
    ::_exit(128 + number);
}

// Runs before main() in every program that links this file; returns at once
// unless this process is a keeper.
__attribute__((constructor)) void keeperEntry(int argc, char **argv, char **)
{
    if (argc < 5 || std::strcmp(argv[1], keeperFlag) != 0)
        return;
    const int report = std::atoi(argv[2]);
    const bool ownSession = std::strcmp(argv[3], "1") == 0;
    char **program = argv + 4;

    // All signals have been blocked since before the exec; they are taken with
    // sigtimedwait. Default dispositions, because an ignored signal would be
    // dropped (nohup, SIGCHLD); the program gets the ones it would have had.
    struct sigaction inherited[3]{};
    const int handled[3] = {SIGTERM, SIGHUP, SIGCHLD};
    for (int i = 0; i < 3; ++i) {
        struct sigaction action{};
        action.sa_handler = SIG_DFL;
        ::sigaction(handled[i], &action, &inherited[i]);
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t keeper = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != keeper)
            ::_exit(orphanedExitCode);
        if (ownSession)
            ::setsid();
        else
            ::setpgid(0, 0);
        for (int i = 0; i < 3; ++i)
            ::sigaction(handled[i], &inherited[i], nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(program[0], program);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
        ::_exit(orphanedExitCode);
    }
    if (child < 0) {
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
        ::_exit(orphanedExitCode);
    }
    ::close(report);
    keep(child);
}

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
        // SIGHUP makes the keeper kill the whole tree; a SIGKILL to the keeper would leave it.
        if (const qint64 keeper = m_process->processId(); keeper > 0)
            ::kill(static_cast<pid_t>(keeper), SIGHUP);
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
    if (m_report >= 0)
        ::close(m_report);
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
    // The keeper (above) tells through this pipe why the program could not start.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PlatformError(QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    m_report = report[0];
    const int reportEnd = report[1];
    m_process->setProgram(QStringLiteral("/proc/self/exe"));
    m_process->setArguments(QStringList{QString::fromLatin1(keeperFlag), QString::number(reportEnd),
                                        m_noTerminal ? QStringLiteral("1") : QStringLiteral("0"), executable}
                            + arguments);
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
    m_process->setChildProcessModifier([launcher, reportEnd] {
        // Blocked through the exec, so the keeper misses no signal before it is ready.
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (::getppid() != launcher)
            ::_exit(orphanedExitCode); // the launcher died before the line above took effect
        ::setpgid(0, 0);
        ::fcntl(reportEnd, F_SETFD, 0); // this copy only: the keeper inherits it
    });
    m_process->start(QIODevice::ReadOnly);
    ::close(reportEnd);
    cancel.onCancel(this, [this] { terminateHere(); });

    co_await EndAwaiter{this};
    m_running = false;
    int startError = 0;
    const bool reported = ::read(m_report, &startError, sizeof startError) == sizeof startError;
    ::close(std::exchange(m_report, -1));
    if (m_failedToStart || reported) {
        m_sink = nullptr;
        throw PlatformError(m_failedToStart ? m_process->errorString()
                                            : QStringLiteral("execvp: ") + QString::fromLocal8Bit(std::strerror(startError)));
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

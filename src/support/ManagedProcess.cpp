#include "support/ManagedProcess.h"

#include "support/DevLog.h"
#include "support/PlatformError.h"
#include "support/ProcessTree.h"

#include <QMetaObject>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// One read of the child's output takes at most this much.
constexpr size_t readChunkBytes = 256 * 1024;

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
// after the grace) and when the launcher dies (SIGHUP, its parent-death signal:
// a SIGKILL to all). When the program ends by itself the keeper lets go of
// what it left running (a helper the game started on purpose: a browser, a
// server) and ends at once. It ends as the program did, so QProcess reports the
// program's exit code or signal. It takes over before main(), so no program
// that runs children needs to know.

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
        // Ended by itself: what it left running is its own business now.
        if (programGone && (nobodyLeft || ending == Ending::None))
            break;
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
    if (m_report >= 0)
        ::close(m_report);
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
    // The keeper (above) tells through this pipe why the program could not start.
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC | O_NONBLOCK) != 0)
        throw PlatformError(QStringLiteral("pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    m_report = report[0];
    const int reportEnd = report[1];
    try {
        openOutput();
    } catch (...) {
        ::close(reportEnd);
        throw;
    }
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
    const int output = m_outputWrite;
    m_process->setChildProcessModifier([launcher, reportEnd, output] {
        // Blocked through the exec, so the keeper misses no signal before it is ready.
        sigset_t all;
        sigfillset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGHUP);
        if (::getppid() != launcher)
            ::_exit(orphanedExitCode); // the launcher died before the line above took effect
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
    ::close(reportEnd);
    // The child holds its copy now; with ours closed the pipe ends when the child's copies do.
    ::close(std::exchange(m_outputWrite, -1));
    m_reader = std::thread([this] { readOutput(); });
    cancel.onCancel(this, [this] { terminateHere(); });

    co_await EndAwaiter{this};
    finishOutput();
    co_await OutputAwaiter{this};
    stopReader();
    m_sink = nullptr;
    int startError = 0;
    const bool reported = ::read(m_report, &startError, sizeof startError) == sizeof startError;
    ::close(std::exchange(m_report, -1));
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
    m_forceEnd->start(std::chrono::seconds(graceSeconds));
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

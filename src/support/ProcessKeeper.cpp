#include "support/ProcessKeeper.h"

#include "support/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// QProcess starts this same program again as the keeper of the child's whole
// tree (QProcess forks with vfork semantics, so the forked copy itself cannot
// stay and wait). The keeper is a child subreaper: whatever the program starts
// and leaves behind (a double fork, `setsid -f`) becomes the keeper's child
// instead of init's. It ends the tree on SIGTERM (a SIGTERM to all, a SIGKILL
// after the grace) and when the launcher dies (SIGHUP, its parent-death signal:
// a SIGKILL to all). When the program ends by itself the keeper lets go of
// what it left running (a helper the game started on purpose: a browser, a
// server) and ends at once. It ends as the program did, so QProcess reports the
// program's exit code or signal. Plain system calls only, nothing that
// allocates: the keeper takes over before the program has set anything up, and
// its forked copy runs on until the exec.

// argv[1] of the keeper; then the report pipe's fd, "1" for a session of its
// own, the program and its arguments.
constexpr const char *keeperFlag = "--lanternvale-process-keeper";

std::atomic<bool> ready = false;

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
    const UniqueFd file(::open(path, O_RDONLY | O_CLOEXEC));
    if (!file.isOpen())
        return -1;
    char text[512];
    const ssize_t size = ::read(file.get(), text, sizeof text - 1);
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
    const UniqueFd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.isOpen())
        return 0;
    int count = 0;
    alignas(8) char buffer[8192];
    while (count < max) {
        const long size = ::syscall(SYS_getdents64, dir.get(), buffer, sizeof buffer);
        if (size <= 0)
            break;
        for (long at = 0; at < size && count < max;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (isDigits(entry->d_name) && parentOf(entry->d_name) == parent)
                out[count++] = parseDigits(entry->d_name);
        }
    }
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
        forceAt.tv_sec += ProcessKeeper::graceSeconds;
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

} // namespace

namespace ProcessKeeper {

void runIfAsked(int argc, char **argv)
{
    ready = true;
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
            ::_exit(ProcessKeeper::orphanedExitCode);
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
        ::_exit(ProcessKeeper::orphanedExitCode);
    }
    if (child < 0) {
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(report, &error, sizeof error);
        ::_exit(ProcessKeeper::orphanedExitCode);
    }
    ::close(report);
    keep(child);
}

bool isReady()
{
    return ready;
}

QStringList arguments(int reportFd, bool ownSession, const QString &program, const QStringList &programArguments)
{
    return QStringList{QString::fromLatin1(keeperFlag), QString::number(reportFd),
                       ownSession ? QStringLiteral("1") : QStringLiteral("0"), program}
        + programArguments;
}

} // namespace ProcessKeeper

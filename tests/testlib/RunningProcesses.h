#pragma once

// What a test left running below itself, and a deadline of its own for the
// tests that end processes: a run that is not over by then fails, says which
// processes were still there (pid, state, command line), and has them killed,
// so the test goes on instead of waiting for the test runner's time-out.

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <type_traits>
#include <unistd.h>

namespace RunningProcesses {

struct Process
{
    qint64 pid = 0;
    qint64 parent = 0;
    char state = '?';
    QString commandLine;
};

// Every process below root (this test process by default), zombies included, parents first.
inline QList<Process> below(qint64 root = ::getpid())
{
    QList<Process> all;
    for (const qint64 pid : TestSupport::processIds()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype nameEnd = text.lastIndexOf(')');
        if (nameEnd < 0 || nameEnd + 2 >= text.size())
            continue;
        const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
        if (fields.size() < 2)
            continue;
        Process process{pid, fields[1].toLongLong(), fields[0].isEmpty() ? '?' : fields[0][0], {}};
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly))
            process.commandLine = QString::fromLocal8Bit(cmdline.readAll().replace('\0', ' ').trimmed());
        all.append(process);
    }
    QList<Process> found;
    QList<qint64> parents{root};
    for (qsizetype at = 0; at < parents.size(); ++at) {
        for (const Process &process : all) {
            if (process.parent == parents[at]) {
                found.append(process);
                parents.append(process.pid);
            }
        }
    }
    return found;
}

inline QString describe(const QList<Process> &processes)
{
    if (processes.isEmpty())
        return QStringLiteral("(nothing)");
    QString text;
    for (const Process &process : processes)
        text += QStringLiteral("  pid %1 (parent %2, state %3): %4\n")
                    .arg(process.pid)
                    .arg(process.parent)
                    .arg(QLatin1Char(process.state))
                    .arg(process.commandLine.isEmpty() ? QStringLiteral("[no command line]") : process.commandLine);
    return text;
}

inline void killAll(const QList<Process> &processes)
{
    for (const Process &process : processes)
        ::kill(static_cast<pid_t>(process.pid), SIGKILL);
}

// What is still running below this process, for a failure message.
inline std::string report()
{
    return describe(below()).toStdString();
}

// Runs task to its end on the event loop. Once deadline has passed, records a
// failure naming what still ran below this process, and kills all of it so the
// task can end.
template<typename T>
T runWithin(QCoro::Task<T> task, std::chrono::seconds deadline, const char *what = "the run")
{
    QString running;
    bool expired = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        expired = true;
        const QList<Process> left = below();
        running = describe(left);
        killAll(left);
    });
    timer.start(deadline);
    const auto complain = [&] {
        if (expired)
            ADD_FAILURE() << what << " had not ended after " << deadline.count()
                          << " s; still running then (all of it killed):\n" << running.toStdString();
    };
    if constexpr (std::is_void_v<T>) {
        TestSupport::run(std::move(task));
        complain();
    } else {
        T result = TestSupport::run(std::move(task));
        complain();
        return result;
    }
}

// Waits for condition with a deadline of its own; when it passes, fails naming
// what still runs below this process and kills it. Returns whether condition held.
inline bool waitOrReport(const std::function<bool()> &condition, std::chrono::seconds deadline, const char *what)
{
    if (TestSupport::waitFor(condition, deadline))
        return true;
    const QList<Process> left = below();
    ADD_FAILURE() << what << " after " << deadline.count() << " s; still running (all of it killed):\n"
                  << describe(left).toStdString();
    killAll(left);
    TestSupport::waitFor(condition, std::chrono::seconds(10));
    return false;
}

} // namespace RunningProcesses

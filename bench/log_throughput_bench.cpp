// Log throughput: a child prints 500,000 lines through ManagedProcess into the
// LogStore until the published list holds the last line, against the same
// child's output read raw by cat into /dev/null.
// Usage: log_throughput_bench [ROUNDS]. Prints both rates in lines per second and their ratio.
#include "BenchKit.h"

#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/ProcessKeeper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <QCoroTask>

using BenchKit::seconds;

namespace {

constexpr int lineCount = 500000;

QCoro::Task<int> runChild(ManagedProcess *process, LogSink sink)
{
    const QStringList arguments{QStringLiteral("-f"), QStringLiteral("line %g"), QString::number(lineCount)};
    co_return co_await process->run(QStringLiteral("/usr/bin/seq"), arguments, sink);
}

} // namespace

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const QString last = QStringLiteral("line %1").arg(lineCount);

    double ours = 1e300;
    double reference = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const int status = QProcess::execute(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("/usr/bin/seq -f 'line %g' %1 | cat >/dev/null").arg(lineCount)});
        reference = qMin(reference, seconds(timer));
        if (status != 0) {
            std::fprintf(stderr, "seq | cat failed\n");
            return 1;
        }

        LogStore store;
        ManagedProcess process;
        timer.restart();
        const int code = QCoro::waitFor(runChild(&process, store.sink()));
        QTimer wake;
        wake.start(10);
        while (store.lines().value(store.lines().size() - 1) != last && timer.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double elapsed = seconds(timer);
        if (code != 0 || store.lines().value(store.lines().size() - 1) != last) {
            std::fprintf(stderr, "log throughput: the last line never arrived (exit code %d)\n", code);
            return 1;
        }
        ours = qMin(ours, elapsed);
    }

    const double ratio = reference / ours; // our rate over the reference rate
    std::printf("log throughput: ManagedProcess into LogStore %.0f lines/s, seq | cat >/dev/null %.0f lines/s, "
                "ratio %.2f (%d lines)\n",
                lineCount / ours, lineCount / reference, ratio, lineCount);
    return 0;
}

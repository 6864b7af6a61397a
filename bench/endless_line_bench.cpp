// One endless line: a child prints 1 GB without a line end through
// ManagedProcess into the LogStore, as a game's output goes, against the same
// stream read by cat into /dev/null. Prints the rates, their ratio (cat's time
// over ours) and how much the run added to this process's peak memory
// (VmHWM of /proc/self/status). Targets: ratio 0.5 or better, under 64 MB added.
// Usage: endless_line_bench [ROUNDS]
#include "BenchKit.h"

#include "support/LineBuffer.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/ProcessKeeper.h"

#include <QCoreApplication>
#include <QProcess>

#include <QCoroTask>

#include <atomic>

using BenchKit::resetPeak;
using BenchKit::seconds;
using BenchKit::statusKb;

namespace {

constexpr qint64 totalBytes = 1000LL * 1000 * 1000;

const QString producer = QStringLiteral("head -c %1 /dev/zero | tr '\\0' x").arg(totalBytes);


QCoro::Task<int> runChild(ManagedProcess *process, LogSink sink)
{
    // Named, not built in the co_await expression: the g++ 12 note in src/support/Background.h.
    const QString shell = QString::fromLatin1("/bin/sh");
    const QStringList arguments{QString::fromLatin1("-c"), producer};
    co_return co_await process->run(shell, arguments, sink);
}

} // namespace

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    double ours = 1e300;
    double reference = 1e300;
    qint64 grownKb = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const int status = QProcess::execute(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), producer + QStringLiteral(" | cat >/dev/null")});
        reference = qMin(reference, seconds(timer));
        if (status != 0) {
            std::fprintf(stderr, "the reference pipeline failed\n");
            return 1;
        }

        LogStore store;
        const LogSink toLog = store.sink(LogSource::Game);
        std::atomic<qint64> characters = 0;
        const QChar mark(LineBuffer::continuationMark);
        ManagedProcess process;
        resetPeak();
        const qint64 before = statusKb("VmHWM");
        timer.restart();
        const int code = QCoro::waitFor(runChild(&process, [&](const QString &line) {
            characters += line.size() - (line.endsWith(mark) ? 1 : 0);
            toLog(line);
        }));
        const double elapsed = seconds(timer);
        grownKb = qMax(grownKb, statusKb("VmHWM") - before);
        if (code != 0 || characters != totalBytes) {
            std::fprintf(stderr, "endless line: %lld of %lld characters arrived (exit code %d)\n",
                         static_cast<long long>(characters.load()), static_cast<long long>(totalBytes), code);
            return 1;
        }
        ours = qMin(ours, elapsed);
    }

    const double ratio = reference / ours;
    std::printf("endless line: ManagedProcess into LogStore %.0f MB/s, cat >/dev/null %.0f MB/s, ratio %.2f "
                "(target 0.5 or better: %s); peak memory added %.1f MB (target under 64 MB: %s)\n",
                totalBytes / ours / 1e6, totalBytes / reference / 1e6, ratio, ratio >= 0.5 ? "met" : "NOT met",
                grownKb / 1024.0, grownKb < 64 * 1024 ? "met" : "NOT met");
    return 0;
}

#include "core/flow/GameRunner.h"

#include "core/CoreTexts.h"
#include "project/ImportChecker.h"
#include "support/Background.h"
#include "support/GodotEngine.h"
#include "support/ManagedProcess.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>
#include <QCoroTimer>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <unistd.h>

namespace {

// The share of one core the engine's tree must use between two counts for that
// to count as work; an editor that only waits idles at a few hundredths.
constexpr double busyShare = 0.1;

// Watches the import run from the GUI thread; only the asset count leaves it.
// Takes everything by value and never touches the runner. Once stop is set it
// logs nothing more, so no progress line can follow the flow's last line; wake
// cuts its current wait short so it ends as soon as the engine has.
// The engine's last output line, in milliseconds of a monotonic clock; set from any thread.
struct OutputClock
{
    OutputClock() { clock.start(); }
    QElapsedTimer clock;
    std::atomic<qint64> lastLineMs{0};
};

QCoro::Task<> watchImport(QString project, LogSink log, std::shared_ptr<ManagedProcess> process, Timing timing,
                          std::shared_ptr<std::atomic_bool> stop, QTimer *wake, std::shared_ptr<OutputClock> output)
{
    QElapsedTimer clock;
    clock.start();
    int lastReported = -1;
    int lastCount = -1;
    long long lastTicks = -1;
    qint64 lastTicksMs = 0;
    const double ticksPerSecond = static_cast<double>(std::max(1L, ::sysconf(_SC_CLK_TCK)));
    // The last sign of work: a new count, an output line or CPU time used by the engine's tree.
    qint64 lastWorkMs = output->clock.elapsed();
    bool quietLogged = false;
    std::optional<qint64> zeroSinceMs;
    const qint64 settleMs = timing.importSettle.count();

    if (*stop)
        co_return;
    wake->start(timing.importPoll);
    co_await *wake;
    while (true) {
        if (*stop)
            co_return;
        int count = 0;
        long long ticks = -1;
        try {
            // Only pointers into this frame are captured: the g++ 12 note in Background.h.
            const QString *folder = &project;
            const ManagedProcess *engine = process.get();
            long long *cpu = &ticks;
            count = co_await Background::run([folder, engine, cpu] {
                *cpu = engine->treeCpuTicks();
                return ImportChecker::missingCount(*folder);
            });
        } catch (...) {
            // A project that can no longer be read ends the run; its error is the run's.
            process->terminate();
            throw;
        }
        // The engine may have ended while we counted.
        if (*stop)
            co_return;

        if (count != lastReported)
            log(CoreTexts::importProgress(count));

        if (count != 0)
            zeroSinceMs.reset();
        else if (!zeroSinceMs)
            zeroSinceMs = clock.elapsed();
        if (count == 0 && zeroSinceMs && clock.elapsed() - *zeroSinceMs >= settleMs) {
            log(QStringLiteral("All assets imported, closing the setup run."));
            process->terminate();
            co_return;
        }
        if (clock.elapsed() > timing.importTimeout.count()) {
            log(QStringLiteral("Setup took too long, stopping it."));
            process->terminate();
            co_return;
        }
        const qint64 nowMs = output->clock.elapsed();
        if (count != lastCount) {
            lastCount = count;
            lastWorkMs = nowMs;
        }
        // A silent import of one large asset works with the CPU and nothing else.
        // An editor that only waits still runs its idle loop (a few hundredths
        // of a core), so only a larger share counts as work.
        if (ticks >= 0) {
            const qint64 sinceMs = nowMs - lastTicksMs;
            const double usedMs = static_cast<double>(ticks - lastTicks) * 1000.0 / ticksPerSecond;
            if (lastTicks >= 0 && usedMs >= busyShare * static_cast<double>(sinceMs))
                lastWorkMs = nowMs;
            lastTicks = ticks;
            lastTicksMs = nowMs;
        }
        const qint64 quietMs = nowMs - std::max(lastWorkMs, output->lastLineMs.load());
        if (quietMs >= timing.importQuiet.count() && !quietLogged) {
            quietLogged = true;
            log(CoreTexts::importQuiet(std::chrono::duration_cast<std::chrono::seconds>(timing.importQuiet).count()));
        }
        if (quietMs >= timing.importStall.count()) {
            log(CoreTexts::importStalled(std::chrono::duration_cast<std::chrono::seconds>(timing.importStall).count()));
            process->terminate();
            co_return;
        }
        if (*stop)
            co_return;
        lastReported = count;
        wake->start(timing.importPoll);
        co_await *wake;
    }
}

// How a run of the engine ended: its exit status, or what kept it from starting.
struct RunEnd
{
    int status = 0;
    std::exception_ptr startError;
};

QCoro::Task<RunEnd> runCatching(std::shared_ptr<ManagedProcess> process, QString engine, QStringList arguments,
                                LogSink output, CancelToken cancel)
{
    RunEnd end;
    try {
        end.status = co_await process->run(engine, arguments, output, cancel);
    } catch (...) {
        end.startError = std::current_exception();
    }
    co_return end;
}

// The runner lets go of process, then the run's start error is thrown or its status returned.
int finishRun(GameRunner &runner, const std::shared_ptr<ManagedProcess> &process, const RunEnd &end,
              bool *endedBySignal)
{
    // A newer run may already have replaced it; only clear our own.
    if (runner.process() == process)
        runner.setProcess(nullptr);
    if (end.startError)
        std::rethrow_exception(end.startError);
    if (endedBySignal)
        *endedBySignal = process->endedBySignal();
    return end.status;
}

} // namespace

GameRunner::GameRunner(QObject *parent, Timing timing)
    : QObject(parent)
    , m_timing(timing)
{
}

QCoro::Task<int> GameRunner::runImport(QString engine, QString project, LogSink log,
                                       CancelToken cancel, LogSink engineOutput, bool *endedBySignal)
{
    const LogSink engineLines = engineOutput ? engineOutput : log;
    auto outputClock = std::make_shared<OutputClock>();
    const LogSink output = [engineLines, outputClock](const QString &line) {
        outputClock->lastLineMs = outputClock->clock.elapsed();
        engineLines(line);
    };
    auto process = std::make_shared<ManagedProcess>();
    setProcess(process);
    auto stop = std::make_shared<std::atomic_bool>(false);
    // A child of the process both coroutines hold, so it lasts as long as either needs it.
    auto *wake = new QTimer(process.get());
    wake->setSingleShot(true);
    // Coarse timers fire early; two early polls would miss the settle time by a
    // hair and close the run one poll late.
    wake->setTimerType(Qt::PreciseTimer);
    // Started now; once the engine has ended it is stopped, woken and awaited,
    // so no watcher outlives its run.
    auto watcher = watchImport(project, log, process, m_timing, stop, wake, outputClock);

    // Named, not made in the co_await expression: the g++ 12 note in Background.h.
    const QStringList arguments = GodotEngine::importArguments(project);
    const RunEnd end = co_await runCatching(process, engine, arguments, output, cancel);
    *stop = true;
    wake->start(0);
    co_await std::move(watcher);
    co_return finishRun(*this, process, end, endedBySignal);
}

QCoro::Task<int> GameRunner::runGame(QString engine, QStringList arguments, LogSink output, bool *endedBySignal)
{
    auto process = std::make_shared<ManagedProcess>();
    setProcess(process);
    const CancelToken never;
    const RunEnd end = co_await runCatching(process, engine, arguments, output, never);
    co_return finishRun(*this, process, end, endedBySignal);
}

QStringList GameRunner::playArguments(const QString &project, bool fullscreen, ResolutionChoice resolution)
{
    QStringList arguments{QStringLiteral("--path"), project,
                          fullscreen ? QStringLiteral("--fullscreen") : QStringLiteral("--windowed")};
    const QString size = Resolution::text(resolution);
    if (!size.isEmpty())
        arguments << QStringLiteral("--resolution") << size;
    return arguments;
}

std::shared_ptr<ManagedProcess> GameRunner::process() const
{
    std::lock_guard guard(m_lock);
    return m_process;
}

void GameRunner::setProcess(std::shared_ptr<ManagedProcess> process)
{
    std::shared_ptr<ManagedProcess> previous;
    {
        std::lock_guard guard(m_lock);
        previous = std::exchange(m_process, std::move(process));
    }
    // previous is released here, outside the lock.
}

void GameRunner::terminate()
{
    if (auto running = process())
        running->terminate();
}

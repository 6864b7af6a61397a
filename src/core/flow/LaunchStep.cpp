// The fourth step: starts the game and watches its first seconds.

#include "core/flow/GameRunner.h"
#include "core/flow/InstallFlow.h"
#include "core/Settings.h"
#include "install/EngineManager.h"
#include "support/AppError.h"
#include "support/ExitStatus.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace FlowSteps {

QCoro::Task<> launch(FlowContext &context)
{
    const LogSink sink = context.log;
    const QString engine = *context.engine;
    const EngineManager manager(context.info->usesCSharp);
    // A game that cannot open its window would end at once and cost the setup marker.
    co_await FlowSteps::requireDisplay(engine);
    context.cancel.throwIfCancelled();
    FlowView &view = context.view;
    const bool fullscreen = context.settings && context.settings->fullscreen();
    const ResolutionChoice resolution =
        context.settings ? context.settings->resolution() : ResolutionChoice::GameDefault;
    const QStringList arguments = GameRunner::playArguments(*context.project, fullscreen, resolution);
    sink(InstallFlow::stepLine(&launch, QStringLiteral("Starting: Godot ")) + arguments.join(QLatin1Char(' ')));

    view.clearProgress();
    view.showStep(InstallFlow::stepLine(&launch, InstallFlow::label(&launch)));
    // stillStarting first, so no observer ever sees a "Playing" status at launch.
    view.showStillStarting(true);
    view.showPhase(Phase::Kind::Playing);

    QElapsedTimer clock;
    clock.start();

    QPointer<QTimer> watch = new QTimer(&context.view);
    watch->setSingleShot(true);
    // A coarse timer may fire up to 5% early, showing "Playing" before the
    // early-exit limit has passed.
    watch->setTimerType(Qt::PreciseTimer);
    watch->setInterval(context.timing.startWatch);
    FlowView *target = &view;
    QObject::connect(watch, &QTimer::timeout, &view, [target] {
        if (target->phase().kind() == Phase::Kind::Playing)
            target->showStillStarting(false);
    });
    watch->start();

    auto process = std::make_shared<ManagedProcess>();
    context.runner.setProcess(process);
    int exitCode = 0;
    std::exception_ptr startError;
    try {
        const LogSink gameLog = context.gameLog;
        exitCode = co_await process->run(engine, arguments, gameLog);
    } catch (...) {
        startError = std::current_exception();
    }
    if (context.runner.process() == process)
        context.runner.setProcess(nullptr);
    // Stopped before anything is read, so it never changes stillStarting after the reading.
    delete watch.data();
    if (startError)
        std::rethrow_exception(startError);

    const qint64 elapsedNs = clock.nsecsElapsed();
    const qint64 limitNs = std::chrono::nanoseconds(context.timing.startWatch).count();
    view.showStillStarting(false);

    if (context.userStopped) {
        sink(QStringLiteral("Game stopped by you."));
        view.showGameEnded();
        co_return;
    }
    if (elapsedNs < limitNs) {
        Paths::removeQuietly(manager.markerFile());
        throw AppError(QStringLiteral("The game closed after ") + QString::number(elapsedNs / 1000000000)
                       + QStringLiteral(" seconds (") + ExitStatus::text(exitCode, process->endedBySignal())
                       + QStringLiteral("), so it did not start properly."));
    }
    if (exitCode == 0) {
        sink(QStringLiteral("Game closed normally."));
        view.showGameEnded();
        co_return;
    }
    throw AppError(QStringLiteral("The game stopped unexpectedly (")
                   + ExitStatus::text(exitCode, process->endedBySignal()) + QStringLiteral(")."));
}

} // namespace FlowSteps

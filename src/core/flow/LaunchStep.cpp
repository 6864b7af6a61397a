#include "core/flow/LaunchStep.h"

#include "core/CoreTexts.h"
#include "core/Settings.h"
#include "core/flow/DisplayCheck.h"
#include "core/flow/GameRunner.h"
#include "install/EngineManager.h"
#include "support/AppError.h"
#include "support/ExitStatus.h"
#include "support/Paths.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace FlowSteps {

QCoro::Task<> launch(FlowServices &services, FlowValues &values, const FlowStep &step)
{
    const LogSink sink = services.log;
    const QString engine = *values.engine;
    const EngineManager manager(values.info->usesCSharp);
    // A game that cannot open its window would end at once and cost the setup marker.
    co_await DisplayCheck::requireDisplay(engine);
    services.cancel.throwIfCancelled();
    FlowView &view = services.view;
    const bool fullscreen = services.settings && services.settings->fullscreen();
    const ResolutionChoice resolution =
        services.settings ? services.settings->resolution() : ResolutionChoice::GameDefault;
    const QStringList arguments = GameRunner::playArguments(*values.project, fullscreen, resolution);
    sink(step.line(QStringLiteral("Starting: Godot ")) + arguments.join(QLatin1Char(' ')));

    view.clearProgress();
    view.showStep(step.line(step.label));
    // stillStarting first, so no observer ever sees a "Playing" status at launch.
    view.showStillStarting(true);
    view.showPhase(Phase::Kind::Playing);

    QElapsedTimer clock;
    clock.start();

    QPointer<QTimer> watch = new QTimer(&services.view);
    watch->setSingleShot(true);
    // A coarse timer may fire up to 5% early, showing "Playing" before the
    // early-exit limit has passed.
    watch->setTimerType(Qt::PreciseTimer);
    watch->setInterval(services.timing.startWatch);
    FlowView *target = &view;
    QObject::connect(watch, &QTimer::timeout, &view, [target] {
        if (target->phase().kind() == Phase::Kind::Playing)
            target->showStillStarting(false);
    });
    watch->start();

    int exitCode = 0;
    bool bySignal = false;
    std::exception_ptr startError;
    try {
        const LogSink gameLog = services.gameLog;
        exitCode = co_await services.runner.runGame(engine, arguments, gameLog, &bySignal);
    } catch (...) {
        startError = std::current_exception();
    }
    // Stopped before anything is read, so it never changes stillStarting after the reading.
    delete watch.data();
    if (startError)
        std::rethrow_exception(startError);

    const qint64 elapsedNs = clock.nsecsElapsed();
    const qint64 limitNs = std::chrono::nanoseconds(services.timing.startWatch).count();
    view.showStillStarting(false);

    if (services.stoppedByUser()) {
        sink(QStringLiteral("Game stopped by you."));
        view.showGameEnded();
        co_return;
    }
    if (elapsedNs < limitNs) {
        Paths::removeQuietly(manager.markerFile());
        throw AppError(CoreTexts::gameClosedEarly(elapsedNs / 1000000000, ExitStatus::text(exitCode, bySignal)));
    }
    if (exitCode == 0) {
        sink(QStringLiteral("Game closed normally."));
        view.showGameEnded();
        co_return;
    }
    throw AppError(CoreTexts::gameStoppedUnexpectedly(ExitStatus::text(exitCode, bySignal)));
}

} // namespace FlowSteps

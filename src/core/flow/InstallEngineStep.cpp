/*
 * Reads the project the game step left in the shared values, refuses one the launcher cannot run,
 * and leaves an engine path in values.engine for the setup and launch steps. An engine already on
 * disk ends the step before anything is downloaded.
 */
#include "core/flow/InstallEngineStep.h"

#include "core/CoreTexts.h"
#include "core/flow/ProjectCheck.h"
#include "install/EngineManager.h"
#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "project/ProjectInspector.h"
#include "support/AppError.h"

namespace FlowSteps {

QCoro::Task<> installEngine(FlowServices &services, FlowValues &values, const FlowStep &step)
{
    const LogSink sink = services.log;
    // Null both when no project was set and when it cannot be read; past the check below,
    // values.project is therefore safe to dereference.
    const std::optional<ProjectInfo> info =
        values.project ? ProjectInspector::inspect(*values.project) : std::nullopt;
    if (!info)
        throw AppError(ProjectCheck::unreadableProject);
    values.info = info;
    services.view.showProject(info, ProjectInspector::facts(*values.project));
    ProjectCheck::logFacts(*info, sink);
    // The facts were logged just above, hence the true: the refusal must not log them twice.
    if (!values.projectChecked)
        ProjectCheck::refuseUnsupported(*info, sink, true);

    const EngineManager manager(info->usesCSharp);
    // Empty when nothing is installed, which also clears a path held from before.
    values.engine = manager.executable();
    if (values.engine) {
        sink(step.line(QStringLiteral("Engine already installed, skipping.")));
        co_return;
    }
    services.view.showPhase(Phase::Kind::Downloading);
    services.view.showStep(step.line(CoreTexts::downloadingEngine(manager.tag())));
    services.view.clearProgress();
    FileDownloader &downloader = values.newDownloader(services);
    services.cancel.throwIfCancelled();
    const CancelToken cancel = services.cancel;
    NetworkSession &session = services.session;
    const QString installed = co_await manager.install(session, downloader, sink, cancel);
    cancel.throwIfCancelled();
    if (installed.isEmpty())
        throw AppError(QStringLiteral("The Godot engine is missing."));
    values.engine = installed;
}

} // namespace FlowSteps

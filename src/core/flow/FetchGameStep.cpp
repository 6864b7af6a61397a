#include "core/flow/FetchGameStep.h"

#include "core/CoreTexts.h"
#include "core/flow/GameFolderSaves.h"
#include "core/flow/PendingGameDownload.h"
#include "core/flow/ProjectCheck.h"
#include "install/FileDownloader.h"
#include "install/RepoDownloader.h"
#include "project/ImportCarry.h"
#include "project/ProjectInspector.h"
#include "project/SavesFolder.h"
#include "support/AppError.h"
#include "support/Paths.h"

#include <QMetaObject>

namespace FlowSteps {

QCoro::Task<> fetchGame(FlowServices &services, FlowValues &values, const FlowStep &step)
{
    const LogSink sink = services.log;
    const std::optional<QString> project = ProjectInspector::findProject(Paths::gameFolder());
    if (project && !services.forceGameDownload && !PendingGameDownload::isPending()) {
        sink(step.line(QStringLiteral("Game already downloaded, skipping.")));
        values.project = project;
        co_return;
    }
    services.view.showPhase(Phase::Kind::Downloading);
    services.view.showStep(step.line(QStringLiteral("Downloading the game")));
    services.view.clearProgress();
    FileDownloader &downloader = values.newDownloader(services);

    const std::optional<ProjectInfo> installed = project ? ProjectInspector::inspect(*project) : std::nullopt;
    const std::optional<QString> keepFrom = installed && SavesFolder::isInsideGame(*installed) ? project : std::nullopt;
    // Everything that can refuse the new copy runs on it before it replaces the installed one.
    // Named, not made in the co_await expression: the g++ 12 note in Background.h.
    const bool firstInstall = !project;
    FlowView *view = &services.view;
    const std::optional<QString> installedProject = project;
    const RepoDownloader::StagedCheck check = [view, keepFrom, installedProject, sink,
                                               firstInstall](const QString &, const QString &stagedProject) {
        const std::optional<ProjectInfo> staged = ProjectInspector::inspect(stagedProject);
        if (!staged)
            throw AppError(ProjectCheck::unreadableProject);
        if (firstInstall) {
            // Nothing installed to show instead: the window names the game even when it is refused.
            const RepoFacts facts = ProjectInspector::facts(stagedProject);
            // Queued, not awaited: the fetch's end reaches the GUI thread after it, so the
            // project is shown before any refusal is.
            QMetaObject::invokeMethod(
                view, [view, staged, facts] { view->showProject(staged, facts); }, Qt::QueuedConnection);
        }
        ProjectCheck::refuseUnsupported(*staged, sink, false);
        if (keepFrom) {
            const std::optional<int> kept = GameFolderSaves::carry(Paths::gameFolder(), *keepFrom, stagedProject);
            if (kept)
                sink(CoreTexts::keptGameSaves(*kept));
            else
                sink(QStringLiteral("Nothing the game saved in its own folder was kept: the installed copy has no "
                                    "list of the files its download brought, so its saves cannot be told from them."));
        }
        // The engine keeps a checksum of every asset's source with its import:
        // given the installed copy's, it imports again only what changed.
        if (installedProject) {
            const ImportCarry::Carried carried = ImportCarry::carry(*installedProject, stagedProject);
            if (carried.kept > 0 || carried.dropped > 0)
                sink(CoreTexts::carriedImports(carried.kept, carried.dropped));
        }
    };
    const CancelToken cancel = services.cancel;
    values.project = co_await RepoDownloader::fetch(downloader, sink, check, cancel);
    // The new copy is in place: a reinstall's promise is kept.
    PendingGameDownload::clear();
    values.projectChecked = true;
}

} // namespace FlowSteps

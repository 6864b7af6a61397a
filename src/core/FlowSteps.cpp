// The first three steps of the install-and-play flow: the game, the engine, the first-time setup.

#include "core/GameFolderSaves.h"
#include "project/ImportCarry.h"
#include "core/GameRunner.h"
#include "core/InstallFlow.h"
#include "core/PendingGameDownload.h"
#include "install/EngineManager.h"
#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "project/SavesFolder.h"
#include "support/GodotEngine.h"
#include "install/RepoDownloader.h"
#include "project/ImportChecker.h"
#include "project/ProjectInspector.h"
#include "support/AppError.h"
#include "support/Background.h"
#include "support/DurableFile.h"
#include "support/ExitStatus.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "support/Unzipper.h"

#include <QFile>
#include <QLocale>
#include <QMetaObject>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString unreadableProject = QStringLiteral("The downloaded folder has no readable project.godot.");

// The assets still to import. A project that cannot be read is an error with
// the platform's text, never "nothing missing".
int countMissing(const QString &project)
{
    const QString file = project + QLatin1Char('/') + GodotEngine::projectFileName;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, file);
    ::close(fd);
    return ImportChecker::missingCount(project);
}

void logProject(const ProjectInfo &info, const LogSink &sink)
{
    const int generation = info.configVersion >= 5 ? 4 : 3;
    sink(QStringLiteral("project.godot: config_version=") + QString::number(info.configVersion)
         + QStringLiteral(" \u2192 Godot ") + QString::number(generation) + QStringLiteral(".x, C#: ")
         + (info.usesCSharp ? QStringLiteral("yes") : QStringLiteral("no")) + QStringLiteral(", main scene: ")
         + info.mainScene);
}

// Refuses a project this launcher cannot run, saying what it needs first.
void refuseUnsupported(const ProjectInfo &info, const LogSink &sink, bool logged)
{
    const int generation = info.configVersion >= 5 ? 4 : 3;
    if (info.configVersion > 4) {
        if (!logged)
            logProject(info, sink);
        throw AppError(QStringLiteral("This game is made for Godot ") + QString::number(generation)
                       + QStringLiteral(", but this app only knows how to install Godot 3."));
    }
}

// Less free space than this after the import means the engine ran out of room.
constexpr qint64 nearlyFullBytes = 1024 * 1024;

// What the import left, read once the engine is gone.
struct ImportOutcome
{
    int missing = 0;
    int empty = 0;
    qint64 free = -1;
};

ImportOutcome inspectImport(const QString &project)
{
    return {countMissing(project), ImportChecker::emptyCount(project), Unzipper::freeSpace(project)};
}

AppError diskFull(qint64 free)
{
    if (free < 0)
        return AppError(QStringLiteral("The disk ran full during the first-time setup, so the imported files could not "
                                       "be written. Free some space and press Play again."));
    return AppError(QStringLiteral("The disk ran full during the first-time setup (%1 free now), so the imported files "
                                   "could not be written. Free some space and press Play again.")
                        .arg(QLocale().formattedDataSize(free, 1, QLocale::DataSizeSIFormat)));
}

} // namespace

namespace FlowSteps {

QCoro::Task<> fetchGame(FlowContext &context)
{
    const LogSink sink = context.log;
    const std::optional<QString> project = ProjectInspector::findProject(Paths::gameFolder());
    if (project && !context.forceGameDownload && !PendingGameDownload::isPending()) {
        sink(InstallFlow::stepLine(&fetchGame, QStringLiteral("Game already downloaded, skipping.")));
        context.project = project;
        co_return;
    }
    context.view.showPhase(Phase::Kind::Downloading);
    context.view.showStep(InstallFlow::stepLine(&fetchGame, QStringLiteral("Downloading the game")));
    context.view.clearProgress();
    FileDownloader &downloader = context.newDownloader();

    const std::optional<ProjectInfo> installed = project ? ProjectInspector::inspect(*project) : std::nullopt;
    const std::optional<QString> keepFrom = installed && SavesFolder::isInsideGame(*installed) ? project : std::nullopt;
    // Everything that can refuse the new copy runs on it before it replaces the installed one.
    // Named, not made in the co_await expression: the g++ 12 note in Background.h.
    const bool firstInstall = !project;
    FlowView *view = &context.view;
    const std::optional<QString> installedProject = project;
    const RepoDownloader::StagedCheck check = [view, keepFrom, installedProject, sink,
                                               firstInstall](const QString &, const QString &stagedProject) {
        const std::optional<ProjectInfo> staged = ProjectInspector::inspect(stagedProject);
        if (!staged)
            throw AppError(unreadableProject);
        if (firstInstall) {
            // Nothing installed to show instead: the window names the game even when it is refused.
            const RepoFacts facts = ProjectInspector::facts(stagedProject);
            // Queued, not awaited: the fetch's end reaches the GUI thread after it, so the
            // project is shown before any refusal is.
            QMetaObject::invokeMethod(
                view, [view, staged, facts] { view->showProject(staged, facts); }, Qt::QueuedConnection);
        }
        refuseUnsupported(*staged, sink, false);
        if (keepFrom) {
            const std::optional<int> kept = GameFolderSaves::carry(Paths::gameFolder(), *keepFrom, stagedProject);
            if (kept)
                sink(QStringLiteral("Kept ") + QString::number(*kept)
                     + QStringLiteral(" files the game saved in its own folder."));
            else
                sink(QStringLiteral("Nothing the game saved in its own folder was kept: the installed copy has no "
                                    "list of the files its download brought, so its saves cannot be told from them."));
        }
        // The engine keeps a checksum of every asset's source with its import:
        // given the installed copy's, it imports again only what changed.
        if (installedProject) {
            const ImportCarry::Carried carried = ImportCarry::carry(*installedProject, stagedProject);
            if (carried.kept > 0 || carried.dropped > 0)
                sink(QStringLiteral("Carried over the engine's imported data of ") + QString::number(carried.kept)
                     + QStringLiteral(" unchanged assets (") + QString::number(carried.dropped)
                     + QStringLiteral(" changed or removed)."));
        }
    };
    const CancelToken cancel = context.cancel;
    context.project = co_await RepoDownloader::fetch(downloader, sink, check, cancel);
    // The new copy is in place: a reinstall's promise is kept.
    PendingGameDownload::clear();
    context.projectChecked = true;
}

QCoro::Task<> installEngine(FlowContext &context)
{
    const LogSink sink = context.log;
    const std::optional<ProjectInfo> info =
        context.project ? ProjectInspector::inspect(*context.project) : std::nullopt;
    if (!info)
        throw AppError(unreadableProject);
    context.info = info;
    context.view.showProject(info, ProjectInspector::facts(*context.project));
    logProject(*info, sink);
    if (!context.projectChecked)
        refuseUnsupported(*info, sink, true);

    const EngineManager manager(info->usesCSharp);
    context.engine = manager.executable();
    if (context.engine) {
        sink(InstallFlow::stepLine(&installEngine, QStringLiteral("Engine already installed, skipping.")));
        co_return;
    }
    context.view.showPhase(Phase::Kind::Downloading);
    context.view.showStep(InstallFlow::stepLine(&installEngine, QStringLiteral("Downloading the Godot engine (") + manager.tag()
                                                       + QStringLiteral(")")));
    context.view.clearProgress();
    FileDownloader &downloader = context.newDownloader();
    context.cancel.throwIfCancelled();
    const CancelToken cancel = context.cancel;
    NetworkSession &session = context.session;
    const QString installed = co_await manager.install(session, downloader, sink, cancel);
    cancel.throwIfCancelled();
    if (installed.isEmpty())
        throw AppError(QStringLiteral("The Godot engine is missing."));
    context.engine = installed;
}

QCoro::Task<> setUp(FlowContext &context)
{
    const LogSink sink = context.log;
    const CancelToken cancel = context.cancel;
    const QString projectFolder = *context.project;
    const QString engine = *context.engine;
    const EngineManager manager(context.info->usesCSharp);

    // Only pointers into this frame are captured: the g++ 12 note in Background.h.
    const QString *folder = &projectFolder;
    const std::function<void()> *hook = &context.countHook;
    const int missingBefore = co_await Background::run([folder, hook] {
        if (*hook)
            (*hook)();
        return countMissing(*folder);
    });
    // A cancel while counting must not go on to start the engine.
    cancel.throwIfCancelled();
    if (Paths::exists(manager.markerFile()) && missingBefore <= 0) {
        sink(InstallFlow::stepLine(&setUp, QStringLiteral("Already set up, skipping.")));
        co_return;
    }
    // Before the marker goes: without a display the import could not run, and nothing is wrong with the setup.
    co_await FlowSteps::requireDisplay(engine);
    cancel.throwIfCancelled();
    // Gone for good before the engine changes anything it vouched for.
    const QString marker = manager.markerFile();
    if (Paths::exists(marker)) {
        const QString *stale = &marker;
        co_await Background::run([stale] {
            Paths::remove(*stale);
            DurableFile::syncFolder(DurableFile::parentOf(*stale));
        });
        cancel.throwIfCancelled();
    }
    context.view.showPhase(Phase::Kind::SettingUp);
    context.view.clearProgress();
    context.view.showStep(InstallFlow::stepLine(&setUp, QStringLiteral("First-time setup, this can take a minute or more")));
    // The announcement names --quit, but the run is started without it: the
    // watcher closes the engine once every asset is imported.
    sink(QStringLiteral("Importing the game's assets (Godot 3 has no --headless flag; using --editor "
                        "--no-window --quit)."));
    cancel.throwIfCancelled();
    const LogSink engineOutput = context.importLog;
    bool bySignal = false;
    const int exitCode = co_await context.runner.runImport(engine, projectFolder, sink, cancel, engineOutput, &bySignal);
    cancel.throwIfCancelled();
    const ImportOutcome outcome = co_await Background::run([folder] { return inspectImport(*folder); });
    cancel.throwIfCancelled();
    // Empty imported files, or files missing with no room left: the engine's writes
    // failed, whatever it said. A whole import is a whole import, however full the disk.
    if (outcome.empty > 0 || (outcome.missing >= 1 && outcome.free >= 0 && outcome.free < nearlyFullBytes))
        throw diskFull(outcome.free);
    if (outcome.missing >= 1)
        throw AppError(QStringLiteral("The first-time setup did not finish: ") + QString::number(outcome.missing)
                       + QStringLiteral(" game assets were not imported (")
                       + ExitStatus::text(exitCode, bySignal, u"engine ") + QStringLiteral(")."));
    // The imported files are on the disk before the marker says so, and the marker with its folder.
    // Without the marker the game still plays; the next Play only sets up again.
    const QString *markerPath = &marker;
    const QString notRecorded = co_await Background::run([folder, markerPath] {
        try {
            DurableFile::syncFileSystem(*folder);
            DurableFile::write(*markerPath, {});
        } catch (const PlatformError &error) {
            // The platform's text names the path already.
            const QString named = *markerPath + QStringLiteral(": ");
            const QString why = error.message().startsWith(named) ? error.message().mid(named.size()) : error.message();
            return QStringLiteral("Could not record the finished setup in ") + named + why;
        }
        return QString();
    });
    if (!notRecorded.isEmpty())
        sink(notRecorded + QStringLiteral(". The next Play sets the game up again."));
}

} // namespace FlowSteps

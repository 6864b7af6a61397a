#include "core/flow/SetUpStep.h"

#include "core/CoreTexts.h"
#include "core/flow/DisplayCheck.h"
#include "core/flow/GameRunner.h"
#include "install/EngineManager.h"
#include "project/ImportChecker.h"
#include "support/AppError.h"
#include "support/Background.h"
#include "support/DurableFile.h"
#include "support/ExitStatus.h"
#include "support/GodotEngine.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "support/UniqueFd.h"
#include "support/Unzipper.h"

#include <QFile>
#include <QLocale>

#include <fcntl.h>

namespace {

// The assets still to import. A project that cannot be read is an error with
// the platform's text, never "nothing missing".
int countMissing(const QString &project)
{
    const QString file = project + QLatin1Char('/') + GodotEngine::projectFileName;
    const UniqueFd fd(::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.isOpen())
        throw PlatformError::fromErrno(errno, file);
    return ImportChecker::missingCount(project);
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
    return AppError(CoreTexts::setupDiskFull(QLocale().formattedDataSize(free, 1, QLocale::DataSizeSIFormat)));
}

} // namespace

namespace FlowSteps {

QCoro::Task<> setUp(FlowServices &services, FlowValues &values, const FlowStep &step)
{
    const LogSink sink = services.log;
    const CancelToken cancel = services.cancel;
    const QString projectFolder = *values.project;
    const QString engine = *values.engine;
    const EngineManager manager(values.info->usesCSharp);

    // Only pointers into this frame are captured: the g++ 12 note in Background.h.
    const QString *folder = &projectFolder;
    const std::function<void()> *hook = &services.countHook;
    const int missingBefore = co_await Background::run([folder, hook] {
        if (*hook)
            (*hook)();
        return countMissing(*folder);
    });
    // A cancel while counting must not go on to start the engine.
    cancel.throwIfCancelled();
    if (Paths::exists(manager.markerFile()) && missingBefore <= 0) {
        sink(step.line(QStringLiteral("Already set up, skipping.")));
        co_return;
    }
    // Before the marker goes: without a display the import could not run, and nothing is wrong with the setup.
    co_await DisplayCheck::requireDisplay(engine);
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
    services.view.showPhase(Phase::Kind::SettingUp);
    services.view.clearProgress();
    services.view.showStep(step.line(QStringLiteral("First-time setup, this can take a minute or more")));
    // The announcement names --quit, but the run is started without it: the
    // watcher closes the engine once every asset is imported.
    sink(QStringLiteral("Importing the game's assets (Godot 3 has no --headless flag; using --editor "
                        "--no-window --quit)."));
    cancel.throwIfCancelled();
    const LogSink engineOutput = services.importLog;
    bool bySignal = false;
    const int exitCode = co_await services.runner.runImport(engine, projectFolder, sink, cancel, engineOutput, &bySignal);
    cancel.throwIfCancelled();
    const ImportOutcome outcome = co_await Background::run([folder] { return inspectImport(*folder); });
    cancel.throwIfCancelled();
    // Empty imported files, or files missing with no room left: the engine's writes
    // failed, whatever it said. A whole import is a whole import, however full the disk.
    if (outcome.empty > 0 || (outcome.missing >= 1 && outcome.free >= 0 && outcome.free < nearlyFullBytes))
        throw diskFull(outcome.free);
    if (outcome.missing >= 1)
        throw AppError(CoreTexts::setupNotFinished(outcome.missing, ExitStatus::text(exitCode, bySignal, u"engine ")));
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
            return CoreTexts::setupNotRecorded(*markerPath, why);
        }
        return QString();
    });
    if (!notRecorded.isEmpty())
        sink(notRecorded);
}

} // namespace FlowSteps

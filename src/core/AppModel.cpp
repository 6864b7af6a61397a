#include "core/AppModel.h"

#include "core/DataLock.h"
#include "core/DesktopServices.h"
#include "core/GameFolderSaves.h"
#include "core/StartupRecovery.h"
#include "install/DownloadProgress.h"
#include "install/EngineManager.h"
#include "install/FileDownloader.h"
#include "install/NetworkSession.h"
#include "install/NetworkError.h"
#include "install/RepoDownloader.h"
#include "project/ImportChecker.h"
#include "project/ProjectInspector.h"
#include "support/AppError.h"
#include "support/GameRunner.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"
#include "support/PlatformError.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QMetaObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QtConcurrent>

#include <QCoroFuture>

#include <exception>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

DesktopServices *g_sharedServices = nullptr;

const QString fullscreenKey = QStringLiteral("fullscreen");
const QString resolutionKey = QStringLiteral("resolution");

QSettings settingsStore()
{
    return QSettings(QStringLiteral("Lanternvale"), QStringLiteral("Lanternvale Platformer"));
}

// A stored Boolean; anything else (absent, unreadable) is false.
bool storedBool(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // The INI backend hands every value back as text.
        const QString text = value.toString().trimmed().toLower();
        return text == u"true" || text == u"yes" || text == u"1";
    }
    default:
        return false;
    }
}

bool isCancellation(const std::exception &error)
{
    if (dynamic_cast<const CancellationError *>(&error) || dynamic_cast<const CancelledError *>(&error))
        return true;
    if (const auto *network = dynamic_cast<const NetworkError *>(&error))
        return network->isCancelled();
    return false;
}

QString messageOf(const std::exception &error)
{
    if (const auto *app = dynamic_cast<const AppError *>(&error))
        return app->message();
    if (const auto *platform = dynamic_cast<const PlatformError *>(&error))
        return platform->text();
    return QString::fromUtf8(error.what());
}

// The assets still to import. A project that cannot be read is an error with
// the platform's text, never "nothing missing".
int countMissing(const QString &project)
{
    const QString file = project + QStringLiteral("/project.godot");
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, file);
    ::close(fd);
    return ImportChecker::missingCount(project);
}

// A count's outcome from the worker thread, its exception kept with its own type.
struct Counted
{
    int count = 0;
    std::exception_ptr error;
};

template<typename F>
std::function<Counted()> catching(const F &count)
{
    return [count] {
        Counted result;
        try {
            result.count = count();
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    };
}

int takeCount(const Counted &counted)
{
    if (counted.error)
        std::rethrow_exception(counted.error);
    return counted.count;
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

const QString unreadableProject = QStringLiteral("The downloaded folder has no readable project.godot.");

// Without a name the engine keeps user:// in the project folder itself.
bool savesInGameFolder(const ProjectInfo &info)
{
    return info.name.trimmed().isEmpty();
}

void removeMarkers()
{
    Paths::removeQuietly(EngineManager(false).markerFile());
    Paths::removeQuietly(EngineManager(true).markerFile());
}

// Each engine is renamed aside before it is deleted, so one cut short is never
// taken for an installed engine; the next start removes what is left.
void removeEngines()
{
    for (const bool csharp : {false, true}) {
        const QString folder = EngineManager(csharp).folder();
        if (!Paths::exists(folder))
            continue;
        const QString aside = folder + QStringLiteral(".old-") + Paths::newUuidText();
        Paths::move(folder, aside);
        Paths::remove(aside);
    }
    Paths::remove(Paths::engineFolder());
}

QString signalName(int number)
{
    switch (number) {
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGHUP: return QStringLiteral("SIGHUP");
    default: return QStringLiteral("signal ") + QString::number(number);
    }
}

QString stepLine(int step, const QString &what)
{
    return QStringLiteral("Step ") + QString::number(step) + QStringLiteral(" of 4 \u00B7 ") + what;
}

} // namespace

AppModel &AppModel::shared()
{
    static AppModel *instance = [] {
        if (!g_sharedServices)
            qFatal("AppModel::shared() needs setSharedServices() first");
        return new AppModel(*g_sharedServices, {}, QCoreApplication::instance());
    }();
    return *instance;
}

void AppModel::setSharedServices(DesktopServices *services)
{
    g_sharedServices = services;
}

AppModel::AppModel(DesktopServices &services, Timing timing, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_timing(timing)
    , m_log(new LogStore(this))
    , m_runner(new GameRunner(this, ImportWatchTiming{timing.importPoll, timing.importSettle}))
{
    // Read once; nothing is written back until the user changes a setting.
    const QSettings settings = settingsStore();
    m_fullscreen = storedBool(settings.value(fullscreenKey));
    const QVariant stored = settings.value(resolutionKey);
    const QString raw = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    m_resolution = Resolution::fromRawValue(raw).value_or(ResolutionChoice::GameDefault);

    // What a killed launcher left is ours to put right only while no other one runs.
    if (DataLock::acquire())
        recoverAtStart();
    refreshState();
}

void AppModel::recoverAtStart()
{
    const LogSink sink = m_log->sink();
    StartupRecovery::restoreGame(sink);
    const QStringList leftovers = StartupRecovery::leftovers();
    if (!leftovers.isEmpty())
        m_cleanup = QtConcurrent::run([leftovers, sink] { StartupRecovery::removeLeftovers(leftovers, sink); });
}

bool AppModel::takeLock()
{
    if (DataLock::acquire())
        return true;
    const QString message = DataLock::busyMessage();
    m_log->append(QStringLiteral("Error: ") + message);
    fail(message);
    return false;
}

QString AppModel::dataFolder()
{
    // Behind a linked data folder: what the link points to is what we fill and free.
    const QString root = Paths::root();
    const QFileInfo info(root);
    if (info.isSymLink()) {
        const QString target = info.canonicalFilePath();
        return target.isEmpty() ? root : target;
    }
    return root;
}

AppModel::~AppModel()
{
    m_cleanup.waitForFinished();
    if (m_flowRunning) {
        // The flow's coroutine still refers to this model: stop everything it
        // waits on and let it run to its end before the members go away. A stop
        // by the user keeps the game's setup marker whatever the game's timing.
        m_cancelled = true;
        m_userStopped = true;
        if (m_downloader && m_downloader->hasTask())
            m_downloader->cancel();
        m_runner->terminate();
        if (QCoreApplication::instance() && m_flowRunning) {
            QEventLoop loop;
            connect(this, &AppModel::flowFinished, &loop, &QEventLoop::quit);
            QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    m_runner->terminate();
}

// ---- Published fields ------------------------------------------------------

namespace {

// Sets field and tells whether it changed; the setters notify only then.
template<typename T, typename U>
bool assign(T &field, U &&value)
{
    if (field == value)
        return false;
    field = std::forward<U>(value);
    return true;
}

} // namespace

void AppModel::setPhase(Phase phase)
{
    if (!assign(m_phase, std::move(phase)))
        return;
    Q_EMIT phaseChanged();
    Q_EMIT statusChanged();
}

void AppModel::setStepText(const QString &text)
{
    if (!assign(m_stepText, text))
        return;
    Q_EMIT stepTextChanged();
    Q_EMIT statusChanged();
}

void AppModel::setProgress(std::optional<double> progress)
{
    if (assign(m_progress, progress))
        Q_EMIT progressChanged();
}

void AppModel::setProgressText(const QString &text)
{
    if (assign(m_progressText, text))
        Q_EMIT progressTextChanged();
}

void AppModel::setFailureText(std::optional<QString> text)
{
    if (assign(m_failureText, std::move(text)))
        Q_EMIT failureTextChanged();
}

void AppModel::setInfo(std::optional<ProjectInfo> info)
{
    if (assign(m_info, std::move(info)))
        Q_EMIT infoChanged();
}

void AppModel::setFacts(const RepoFacts &facts)
{
    if (assign(m_facts, facts))
        Q_EMIT factsChanged();
}

void AppModel::setShowLog(bool show)
{
    if (assign(m_showLog, show))
        Q_EMIT showLogChanged();
}

void AppModel::setStillStarting(bool starting)
{
    if (!assign(m_stillStarting, starting))
        return;
    Q_EMIT stillStartingChanged();
    Q_EMIT statusChanged();
}

void AppModel::setInstalledSize(const QString &size)
{
    if (assign(m_installedSize, size))
        Q_EMIT installedSizeChanged();
}

void AppModel::setFullscreen(bool fullscreen)
{
    // Stored on every assignment, also when unchanged.
    QSettings settings = settingsStore();
    settings.setValue(fullscreenKey, fullscreen);
    settings.sync();
    if (m_fullscreen == fullscreen)
        return;
    m_fullscreen = fullscreen;
    Q_EMIT fullscreenChanged();
}

void AppModel::setResolution(ResolutionChoice resolution)
{
    QSettings settings = settingsStore();
    settings.setValue(resolutionKey, Resolution::rawValue(resolution));
    settings.sync();
    if (m_resolution == resolution)
        return;
    m_resolution = resolution;
    Q_EMIT resolutionChanged();
}

QString AppModel::statusTitle() const
{
    switch (m_phase.kind()) {
    case Phase::Kind::NotDownloaded: return QStringLiteral("Not downloaded");
    case Phase::Kind::Downloading: return QStringLiteral("Downloading");
    case Phase::Kind::SettingUp: return QStringLiteral("Setting up");
    case Phase::Kind::Ready: return QStringLiteral("Ready");
    case Phase::Kind::Playing: return m_stillStarting ? QStringLiteral("Starting\u2026") : QStringLiteral("Playing");
    case Phase::Kind::Needs: return QStringLiteral("Needs something");
    }
    return {};
}

QString AppModel::statusDetail() const
{
    switch (m_phase.kind()) {
    case Phase::Kind::NotDownloaded:
        return QStringLiteral("Downloads the game and the Godot engine once, about 40 MB for the engine plus the "
                              "game's files. Nothing to type.");
    case Phase::Kind::Downloading:
    case Phase::Kind::SettingUp:
        return m_stepText;
    case Phase::Kind::Ready: return QStringLiteral("Everything is installed. Press Play.");
    case Phase::Kind::Playing:
        return m_stillStarting
            ? QStringLiteral("The game was launched. Waiting 10 seconds to make sure it stays open.")
            : QStringLiteral("The game is running in its own window.");
    case Phase::Kind::Needs: return m_phase.message();
    }
    return {};
}

// ---- State from disk -------------------------------------------------------

void AppModel::refreshState()
{
    setProgress(std::nullopt);
    setProgressText({});
    setStepText({});
    setStillStarting(false);

    const std::optional<QString> project = ProjectInspector::findProject(Paths::gameFolder());
    const std::optional<ProjectInfo> info = project ? ProjectInspector::inspect(*project) : std::nullopt;
    if (!info) {
        setInfo(std::nullopt);
        setFacts(RepoFacts{});
        setPhase(Phase::Kind::NotDownloaded);
    } else {
        setInfo(info);
        setFacts(ProjectInspector::facts(*project));
        const EngineManager manager(info->usesCSharp);
        const bool ready = manager.executable().has_value() && Paths::exists(manager.markerFile());
        setPhase(ready ? Phase::Kind::Ready : Phase::Kind::NotDownloaded);
    }
    updateSize();
}

void AppModel::updateSize()
{
    // Each call measures on its own; the last to finish wins. The watcher is the
    // model's child, so no result lands on a model that is gone.
    auto *watcher = new QFutureWatcher<qint64>(this);
    connect(watcher, &QFutureWatcher<qint64>::finished, this, [this, watcher] {
        const qint64 bytes = watcher->result();
        watcher->deleteLater();
        setInstalledSize(bytes >= 1 ? QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat) : QString());
    });
    watcher->setFuture(QtConcurrent::run(&Paths::size, dataFolder()));
}

// ---- The flow --------------------------------------------------------------

void AppModel::play()
{
    // Also refused while an earlier flow is still counting assets in a phase
    // that is not busy, so two flows never run at once.
    if (m_phase.isBusy() || m_flowRunning)
        return;
    if (!takeLock())
        return;
    setFailureText(std::nullopt);
    m_userStopped = false;
    m_cancelled = false;
    m_cancel = CancelToken();
    m_flowRunning = true;
    m_flowTask.emplace(runFlow());
}

void AppModel::cancelSetup()
{
    m_cancelled = true;
    m_cancel.cancel();
    if (m_downloader && m_downloader->hasTask())
        m_downloader->cancel();
    m_runner->terminate();
}

void AppModel::stopGame()
{
    m_userStopped = true;
    m_runner->terminate();
}

void AppModel::checkCancelled() const
{
    m_cancel.throwIfCancelled();
}

QCoro::Task<> AppModel::runFlow()
{
    try {
        co_await runSteps();
    } catch (const std::exception &error) {
        // A real failure stays one even when a cancel came after it.
        if (isCancellation(error)) {
            m_log->append(QStringLiteral("Cancelled."));
            refreshState();
        } else {
            const QString message = messageOf(error);
            m_log->append(QStringLiteral("Error: ") + message);
            fail(message);
            updateSize();
        }
    }
    m_flowRunning = false;
    Q_EMIT flowFinished();
}

QCoro::Task<> AppModel::runSteps()
{
    const LogSink sink = m_log->sink();
    const CancelToken cancel = m_cancel;
    std::optional<QString> project = ProjectInspector::findProject(Paths::gameFolder());
    bool checked = false;

    // Step 1: the game.
    if (!project || m_forceGameDownload) {
        m_forceGameDownload = false;
        setPhase(Phase::Kind::Downloading);
        setStepText(stepLine(1, QStringLiteral("Downloading the game")));
        setProgress(std::nullopt);
        setProgressText({});
        m_downloader = makeDownloader();

        const std::optional<ProjectInfo> installed = project ? ProjectInspector::inspect(*project) : std::nullopt;
        const std::optional<QString> keepFrom =
            installed && savesInGameFolder(*installed) ? project : std::nullopt;
        // Everything that can refuse the new copy runs on it before it replaces the installed one.
        // A named function, not a temporary made in the awaiting expression: the
        // compiler would destroy such a temporary twice.
        const bool firstInstall = !project;
        const RepoDownloader::StagedCheck check = [this, keepFrom, sink, firstInstall](const QString &,
                                                                                     const QString &stagedProject) {
            const std::optional<ProjectInfo> staged = ProjectInspector::inspect(stagedProject);
            if (!staged)
                throw AppError(unreadableProject);
            if (firstInstall) {
                // Nothing installed to show instead: the window names the game even when it is refused.
                const RepoFacts facts = ProjectInspector::facts(stagedProject);
                QMetaObject::invokeMethod(
                    this,
                    [this, staged, facts] {
                        setInfo(staged);
                        setFacts(facts);
                    },
                    Qt::BlockingQueuedConnection);
            }
            refuseUnsupported(*staged, sink, false);
            if (keepFrom) {
                const int kept = GameFolderSaves::carry(Paths::gameFolder(), *keepFrom, stagedProject);
                sink(QStringLiteral("Kept ") + QString::number(kept)
                     + QStringLiteral(" files the game saved in its own folder."));
            }
        };
        project = co_await RepoDownloader::fetch(*m_downloader, sink, check, cancel);
        checked = true;
    } else {
        sink(stepLine(1, QStringLiteral("Game already downloaded, skipping.")));
    }
    checkCancelled();

    const std::optional<ProjectInfo> info = project ? ProjectInspector::inspect(*project) : std::nullopt;
    if (!info)
        throw AppError(unreadableProject);
    const QString projectFolder = *project;
    setInfo(info);
    setFacts(ProjectInspector::facts(projectFolder));
    logProject(*info, sink);
    if (!checked)
        refuseUnsupported(*info, sink, true);

    // Step 2: the engine.
    const EngineManager manager(info->usesCSharp);
    std::optional<QString> engine = manager.executable();
    if (!engine) {
        setPhase(Phase::Kind::Downloading);
        setStepText(stepLine(2, QStringLiteral("Downloading the Godot engine (") + manager.tag() + QStringLiteral(")")));
        setProgress(std::nullopt);
        setProgressText({});
        m_downloader = makeDownloader();
        checkCancelled();
        const QString installed = co_await manager.install(*m_network, *m_downloader, sink);
        if (!installed.isEmpty())
            engine = installed;
    } else {
        sink(stepLine(2, QStringLiteral("Engine already installed, skipping.")));
    }
    checkCancelled();
    if (!engine)
        throw AppError(QStringLiteral("The Godot engine is missing."));

    // Step 3: the first-time setup.
    // Named: GCC 12 destroys a lambda made inside a co_await expression twice.
    const auto countBefore = [projectFolder, hook = m_countHook] {
        if (hook)
            hook();
        return countMissing(projectFolder);
    };
    const int missingBefore = takeCount(co_await QtConcurrent::run(catching(countBefore)));
    // A cancel while counting must not go on to start the engine.
    checkCancelled();
    if (Paths::exists(manager.markerFile()) && missingBefore <= 0) {
        sink(stepLine(3, QStringLiteral("Already set up, skipping.")));
    } else {
        Paths::removeQuietly(manager.markerFile());
        setPhase(Phase::Kind::SettingUp);
        setProgress(std::nullopt);
        setProgressText({});
        setStepText(stepLine(3, QStringLiteral("First-time setup, this can take a minute or more")));
        sink(QStringLiteral("Importing the game's assets (Godot 3 has no --headless flag; using --editor "
                            "--no-window --quit)."));
        checkCancelled();
        const int exitCode = co_await m_runner->runImport(*engine, projectFolder, m_timing.importTimeoutSeconds, sink, cancel);
        checkCancelled();
        const auto countAfter = [projectFolder] { return countMissing(projectFolder); };
        const int missingAfter = takeCount(co_await QtConcurrent::run(catching(countAfter)));
        checkCancelled();
        if (missingAfter >= 1)
            throw AppError(QStringLiteral("The first-time setup did not finish: ") + QString::number(missingAfter)
                           + QStringLiteral(" game assets were not imported (engine exit code ")
                           + QString::number(exitCode) + QStringLiteral(")."));
        QFile marker(manager.markerFile());
        if (!marker.open(QIODevice::WriteOnly) || !marker.flush())
            throw PlatformError(QStringLiteral("Could not record the finished setup in ") + manager.markerFile()
                                + QStringLiteral(": ") + marker.errorString());
        marker.close();
    }

    // Step 4: the game.
    co_await launch(*engine, projectFolder, manager);
    updateSize();
}

QCoro::Task<> AppModel::launch(QString engine, QString project, EngineManager manager)
{
    const QStringList arguments = GameRunner::playArguments(project, m_fullscreen, m_resolution);
    m_log->append(stepLine(4, QStringLiteral("Starting: Godot ")) + arguments.join(QLatin1Char(' ')));

    setProgress(std::nullopt);
    setProgressText({});
    setStepText(stepLine(4, QStringLiteral("Play")));
    // stillStarting first, so no observer ever sees a "Playing" status at launch.
    setStillStarting(true);
    setPhase(Phase::Kind::Playing);

    QElapsedTimer clock;
    clock.start();

    QPointer<QTimer> watch = new QTimer(this);
    watch->setSingleShot(true);
    // A coarse timer may fire up to 5% early, showing "Playing" before the
    // early-exit limit has passed.
    watch->setTimerType(Qt::PreciseTimer);
    watch->setInterval(m_timing.startWatch);
    connect(watch, &QTimer::timeout, this, [this] {
        if (m_phase.kind() == Phase::Kind::Playing)
            setStillStarting(false);
    });
    watch->start();

    auto process = std::make_shared<ManagedProcess>();
    m_runner->setProcess(process);
    int exitCode = 0;
    std::exception_ptr startError;
    try {
        exitCode = co_await process->run(engine, arguments, m_log->sink());
    } catch (...) {
        startError = std::current_exception();
    }
    if (m_runner->process() == process)
        m_runner->setProcess(nullptr);
    // Stopped before anything is read, so it never changes stillStarting after the reading.
    delete watch.data();
    if (startError)
        std::rethrow_exception(startError);

    const qint64 elapsedNs = clock.nsecsElapsed();
    const qint64 limitNs = std::chrono::nanoseconds(m_timing.startWatch).count();
    setStillStarting(false);

    if (m_userStopped) {
        m_log->append(QStringLiteral("Game stopped by you."));
        refreshState();
        co_return;
    }
    if (elapsedNs < limitNs) {
        Paths::removeQuietly(manager.markerFile());
        throw AppError(QStringLiteral("The game closed after ") + QString::number(elapsedNs / 1000000000)
                       + QStringLiteral(" seconds (exit code ") + QString::number(exitCode)
                       + QStringLiteral("), so it did not start properly."));
    }
    if (exitCode == 0) {
        m_log->append(QStringLiteral("Game closed normally."));
        refreshState();
        co_return;
    }
    throw AppError(QStringLiteral("The game stopped unexpectedly (exit code ") + QString::number(exitCode)
                   + QStringLiteral(")."));
}

void AppModel::fail(const QString &message)
{
    const QStringList last = m_log->tail(failureReportLines);
    setFailureText(QStringLiteral("What happened: ") + message + QStringLiteral("\n\nLast log lines:\n")
                   + last.join(QLatin1Char('\n')));
    setProgress(std::nullopt);
    setProgressText({});
    setStillStarting(false);
    setPhase(Phase::needs(message));
}

std::unique_ptr<FileDownloader> AppModel::makeDownloader()
{
    // Progress may be reported from any thread; it is applied on the GUI thread,
    // and only while the model exists.
    QPointer<AppModel> self(this);
    auto downloader = std::make_unique<FileDownloader>(*m_network, [self](const DownloadProgress &report) {
        AppModel *model = self.data();
        if (!model)
            return;
        QMetaObject::invokeMethod(
            model,
            [self, report] {
                if (!self)
                    return;
                if (report.total >= 1)
                    self->setProgress(std::min(1.0, static_cast<double>(report.received)
                                                        / static_cast<double>(report.total)));
                else
                    self->setProgress(std::nullopt);
                self->setProgressText(report.text());
            },
            Qt::QueuedConnection);
    });
    downloader->setInactivityTimeout(m_timing.downloadInactivity);
    return downloader;
}

// ---- Maintenance -----------------------------------------------------------

void AppModel::updateGame()
{
    if (m_phase.isBusy())
        return;
    if (!takeLock())
        return;
    if (!m_services.confirm(QStringLiteral("Update the game?"),
                            QStringLiteral("The game is downloaded again from GitHub. Your save files are kept."),
                            QStringLiteral("Update")))
        return;
    // The installed copy and its setup marker stay until a checked new copy replaces both.
    m_forceGameDownload = true;
    play();
}

void AppModel::reinstall()
{
    if (m_phase.isBusy())
        return;
    if (!takeLock())
        return;
    if (!m_services.confirm(
            QStringLiteral("Reinstall everything?"),
            QStringLiteral("The game and the engine are deleted and downloaded again. Your save files are kept."),
            QStringLiteral("Reinstall")))
        return;
    // The markers go first, so a removal cut short reads as "needs setup". The
    // game is replaced by the download's swap, which keeps saves kept in its folder.
    removeMarkers();
    try {
        removeEngines();
    } catch (const std::exception &error) {
        fail(QStringLiteral("Could not remove the files: ") + messageOf(error));
        return;
    }
    m_forceGameDownload = true;
    refreshState();
    play();
}

void AppModel::removeEverything()
{
    if (m_phase.isBusy())
        return;
    if (!takeLock())
        return;
    const QString size = m_installedSize.isEmpty() ? QStringLiteral("all downloaded files") : m_installedSize;
    if (!m_services.confirm(QStringLiteral("Remove everything?"),
                            QStringLiteral("This deletes the downloaded game and engine and frees ") + size
                                + QStringLiteral(". Your save files in Godot's folder are not touched."),
                            QStringLiteral("Remove")))
        return;
    const QString root = Paths::root();
    const QString folder = dataFolder();
    try {
        // First, so a removal cut short never reads as installed.
        removeMarkers();
        if (folder == root) {
            Paths::remove(root);
        } else {
            // A linked data folder: remove what we put behind the link, nothing
            // else that lives there, and keep the link.
            const QRegularExpression ours(QStringLiteral(
                "^(Game|Engine)(\\.(new|old)-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})?$"));
            const QStringList names = QDir(folder).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &name : names) {
                if (ours.match(name).hasMatch())
                    Paths::remove(folder + QLatin1Char('/') + name);
            }
        }
    } catch (const std::exception &error) {
        fail(QStringLiteral("Could not remove the files: ") + messageOf(error));
        return;
    }
    m_log->clear();
    refreshState();
}

std::optional<QString> AppModel::savesFolder() const
{
    // The engine's own rules for user://; shown only once the engine made it.
    if (!m_info)
        return std::nullopt;
    const std::optional<QString> folder = SavesFolder::path(*m_info, m_info->folder);
    if (!folder || !Paths::exists(*folder))
        return std::nullopt;
    return folder;
}

void AppModel::showSaves()
{
    if (const auto folder = savesFolder())
        m_services.openFolder(*folder);
}

void AppModel::revealInFinder()
{
    const QString root = Paths::root();
    m_services.revealInFileManager(Paths::exists(root) ? root : QFileInfo(root).absolutePath());
}

void AppModel::copyFailure()
{
    if (m_failureText)
        m_services.setClipboardText(*m_failureText);
}

void AppModel::copyLog()
{
    m_services.setClipboardText(m_log->tail(LogStore::maxLines).join(QLatin1Char('\n')));
}

bool AppModel::confirmQuit()
{
    switch (m_phase.kind()) {
    case Phase::Kind::Playing:
        if (!m_services.confirm(QStringLiteral("Quit and close the game?"),
                                QStringLiteral("The game is still running. Quitting will close it."),
                                QStringLiteral("Quit")))
            return false;
        m_userStopped = true;
        m_runner->terminate();
        return true;
    case Phase::Kind::Downloading:
    case Phase::Kind::SettingUp:
        cancelSetup();
        return true;
    default:
        return true;
    }
}

void AppModel::quitForSignal(int number)
{
    if (m_flowRunning && m_phase.kind() == Phase::Kind::Playing) {
        m_log->append(QStringLiteral("Received ") + signalName(number) + QStringLiteral(", closing the game and quitting."));
        m_userStopped = true;
        m_runner->terminate();
    } else if (m_flowRunning) {
        m_log->append(QStringLiteral("Received ") + signalName(number) + QStringLiteral(", cancelling the setup and quitting."));
        cancelSetup();
    } else {
        m_log->append(QStringLiteral("Received ") + signalName(number) + QStringLiteral(", quitting."));
    }
}

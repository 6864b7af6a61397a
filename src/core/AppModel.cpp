#include "core/AppModel.h"

#include "core/DataLock.h"
#include "core/GameRunner.h"
#include "core/StartupRecovery.h"
#include "install/EngineManager.h"
#include "project/ProjectInspector.h"
#include "support/AppError.h"
#include "support/Failure.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/PlatformError.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QMetaObject>
#include <QEventLoop>
#include <QCoreApplication>
#include <QTimer>
#include <QtConcurrent>

#include <exception>

AppModel::AppModel(DesktopServices &services, NetworkSession &session, Timing timing, QObject *parent, Start start)
    : QObject(parent)
    , m_services(services)
    , m_session(session)
    , m_timing(timing)
    , m_log(new LogStore(this))
    , m_runner(new GameRunner(this, ImportWatchTiming{timing.importPoll, timing.importSettle, timing.importStall}))
{
    if (start == Start::Later) {
        m_startedUp = false;
        return;
    }
    // What a killed launcher left is ours to put right only while no other one runs.
    if (DataLock::acquire())
        recoverAtStart();
    refreshState();
}

void AppModel::recoverAtStart()
{
    StartupRecovery::restoreGame(m_log->sink());
    removeLeftovers(StartupRecovery::leftovers());
}

void AppModel::removeLeftovers(const QStringList &leftovers)
{
    const LogSink sink = m_log->sink();
    if (!leftovers.isEmpty())
        m_cleanup = QtConcurrent::run([leftovers, sink] { StartupRecovery::removeLeftovers(leftovers, sink); });
}

void AppModel::startUp()
{
    if (m_startedUp || m_startUp.isValid())
        return;
    const LogSink sink = m_log->sink();
    m_startUp = QtConcurrent::run([sink] {
        StartUpResult result;
        // What a killed launcher left is ours to put right only while no other one runs.
        if (DataLock::acquire()) {
            StartupRecovery::restoreGame(sink);
            result.leftovers = StartupRecovery::leftovers();
        }
        result.state = readDiskState();
        return result;
    });
    auto *watcher = new QFutureWatcher<StartUpResult>(this);
    connect(watcher, &QFutureWatcher<StartUpResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        finishStartUp();
    });
    watcher->setFuture(m_startUp);
}

void AppModel::takeStartUpIfDone()
{
    if (m_startUp.isValid() && m_startUp.isFinished())
        finishStartUp();
}

void AppModel::finishStartUp()
{
    if (m_startedUp)
        return;
    startUp();
    // Only an action that comes before the worker is done waits here: the
    // worker renames and reads a few small files.
    const StartUpResult result = m_startUp.result();
    m_startedUp = true;
    applyDiskState(result.state);
    if (m_backgroundAllowed) {
        removeLeftovers(result.leftovers);
        updateSize();
    } else {
        m_pendingLeftovers = result.leftovers;
    }
}

void AppModel::startBackgroundWork()
{
    if (m_backgroundAllowed)
        return;
    m_backgroundAllowed = true;
    if (!m_startedUp)
        return; // finishStartUp() starts it
    removeLeftovers(std::exchange(m_pendingLeftovers, {}));
    updateSize();
}

bool AppModel::takeLock()
{
    // The start-up recovery comes before anything that changes the data folder.
    finishStartUp();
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
    m_startUp.waitForFinished();
    m_cleanup.waitForFinished();
    if (m_flowRunning) {
        // The flow's coroutine still refers to this model: stop everything it
        // waits on and let it run to its end before the members go away. A stop
        // by the user keeps the game's setup marker whatever the game's timing.
        m_cancelled = true;
        m_userStopped = true;
        m_cancel.cancel();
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
    const bool changed = m_settings.fullscreen() != fullscreen;
    m_settings.setFullscreen(fullscreen);
    if (changed)
        Q_EMIT fullscreenChanged();
}

void AppModel::setResolution(ResolutionChoice resolution)
{
    const bool changed = m_settings.resolution() != resolution;
    m_settings.setResolution(resolution);
    if (changed)
        Q_EMIT resolutionChanged();
}

void AppModel::clearProgress()
{
    setProgress(std::nullopt);
    setProgressText({});
}

void AppModel::showProgress(std::optional<double> share, const QString &text)
{
    // Reported from any thread; applied on the GUI thread, and only while the model exists.
    QPointer<AppModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, share, text] {
            if (!self)
                return;
            self->setProgress(share);
            self->setProgressText(text);
        },
        Qt::QueuedConnection);
}

void AppModel::showProject(const std::optional<ProjectInfo> &info, const RepoFacts &facts)
{
    setInfo(info);
    setFacts(facts);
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

    applyDiskState(readDiskState());
    updateSize();
}

AppModel::DiskState AppModel::readDiskState()
{
    DiskState state;
    const std::optional<QString> project = ProjectInspector::findProject(Paths::gameFolder());
    state.info = project ? ProjectInspector::inspect(*project) : std::nullopt;
    if (state.info) {
        state.facts = ProjectInspector::facts(*project);
        const EngineManager manager(state.info->usesCSharp);
        state.ready = manager.executable().has_value() && Paths::exists(manager.markerFile());
    }
    return state;
}

void AppModel::applyDiskState(const DiskState &state)
{
    setInfo(state.info);
    setFacts(state.facts);
    setPhase(state.ready ? Phase::Kind::Ready : Phase::Kind::NotDownloaded);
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
    Q_EMIT flowRunningChanged();

    FlowContext context(*this, *this, m_session, *m_runner, m_timing);
    context.forceGameDownload = std::exchange(m_forceGameDownload, false);
    context.cancel = m_cancel;
    context.log = m_log->sink();
    context.importLog = m_log->sink(LogSource::Import);
    context.gameLog = m_log->sink(LogSource::Game);
    context.countHook = m_countHook;
    m_flow = std::make_unique<InstallFlow>(std::move(context));
    m_flowTask.emplace(runFlow());
}

void AppModel::cancelSetup()
{
    m_cancelled = true;
    m_cancel.cancel();
    m_runner->terminate();
}

void AppModel::stopGame()
{
    m_userStopped = true;
    m_runner->terminate();
}

QCoro::Task<> AppModel::runFlow()
{
    try {
        co_await m_flow->run();
        updateSize();
    } catch (const std::exception &) {
        const Failure failure = Failure::current();
        // Once the user cancelled, whatever ended the flow reads as the cancel:
        // a reply that failed just as Cancel was pressed is no failure to report.
        if (m_cancelled || failure.kind() == Failure::Kind::Cancelled) {
            m_log->append(QStringLiteral("Cancelled."));
            refreshState();
        } else {
            const QString message = failure.message();
            m_log->append(QStringLiteral("Error: ") + message);
            fail(message);
            updateSize();
        }
    }
    m_flowRunning = false;
    Q_EMIT flowRunningChanged();
    Q_EMIT flowFinished();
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

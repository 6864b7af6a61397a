#include "core/AppModel.h"

#include "core/DataLock.h"
#include "core/flow/GameRunner.h"
#include "core/StartupRecovery.h"
#include "install/EngineManager.h"
#include "support/Failure.h"
#include "support/LogStore.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <exception>
#include <malloc.h>

AppModel::AppModel(DesktopServices &services, NetworkSession &session, Timing timing, QObject *parent, Start start)
    : QObject(parent)
    , m_services(services)
    , m_session(session)
    , m_timing(timing)
    , m_log(new LogStore(this))
    , m_runner(new GameRunner(this, timing))
    , m_state(*m_log)
    , m_flows(*m_runner)
    , m_maintenance(services, m_state, m_flows, *m_log)
{
    connect(&m_settings, &Settings::changed, this, [this](const QString &key) {
        if (key == Settings::fullscreenKey)
            Q_EMIT fullscreenChanged();
        else if (key == Settings::resolutionKey)
            Q_EMIT resolutionChanged();
    });
    if (start == Start::Later) {
        m_startedUp = false;
        return;
    }
    // What a killed launcher left is ours to put right only while no other one runs.
    if (DataLock::acquire())
        recoverAtStart();
    m_state.refresh();
}

AppModel::~AppModel()
{
    m_startUp.waitForFinished();
    m_cleanup.waitForFinished();
    // The flow reports to members that go away with the model.
    m_flows.stopAndWait();
    m_runner->terminate();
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
        result.state = AppState::readDisk();
        return result;
    });
    auto *watcher = new QFutureWatcher<StartUpResult>(this);
    connect(watcher, &QFutureWatcher<StartUpResult>::finished, this, [this, watcher] {
        watcher->deleteLater();
        finishStartUp();
    });
    watcher->setFuture(m_startUp);
}

void AppModel::waitForStartUp()
{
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
    m_state.apply(result.state);
    if (m_backgroundAllowed) {
        removeLeftovers(result.leftovers);
        m_state.updateSize();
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
    m_state.updateSize();
}

void AppModel::setFullscreen(bool fullscreen)
{
    m_settings.setFullscreen(fullscreen);
}

void AppModel::setResolution(ResolutionChoice resolution)
{
    m_settings.setResolution(resolution);
}

// ---- The flow --------------------------------------------------------------

void AppModel::play()
{
    // Also refused while an earlier flow is still counting assets in a phase
    // that is not busy, so two flows never run at once.
    if (m_state.phase().isBusy() || m_flows.isRunning())
        return;
    // The start-up recovery comes before anything that changes the data folder.
    finishStartUp();
    if (!m_maintenance.takeLock())
        return;
    m_state.clearFailure();

    FlowServices services(m_state, m_session, *m_runner, m_timing, &m_settings);
    services.forceGameDownload = std::exchange(m_forceGameDownload, false);
    services.log = m_log->sink();
    services.importLog = m_log->sink(LogSource::Import);
    services.gameLog = m_log->sink(LogSource::Game);
    services.countHook = m_countHook;
    m_flows.startFlow(std::move(services),
                  [this](FlowSession::Outcome outcome, const std::exception_ptr &error) { flowEnded(outcome, error); });
}

void AppModel::flowEnded(FlowSession::Outcome outcome, const std::exception_ptr &error)
{
    // A flow's downloads, unpacking and counts leave freed heap behind that the
    // allocator would keep for good; the launcher sits idle now. Queued, so the
    // flow's own frames are gone first.
    QMetaObject::invokeMethod(
        this,
        [] {
            EngineManager::releaseCrypto();
            ::malloc_trim(0);
        },
        Qt::QueuedConnection);
    switch (outcome) {
    case FlowSession::Outcome::Done:
        m_state.updateSize();
        return;
    case FlowSession::Outcome::Cancelled:
        // A cancel cuts a step short, so no step reports where the data folder stands.
        m_log->append(QStringLiteral("Cancelled."));
        m_state.refresh();
        return;
    case FlowSession::Outcome::Failed:
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &) {
            m_state.showError(Failure::current().message());
        }
        m_state.updateSize();
        return;
    }
}

// ---- Maintenance -----------------------------------------------------------

void AppModel::updateGame()
{
    finishStartUp();
    if (!m_maintenance.updateGame())
        return;
    m_forceGameDownload = true;
    play();
}

void AppModel::reinstall()
{
    finishStartUp();
    if (m_maintenance.reinstall())
        play();
}

void AppModel::removeEverything()
{
    finishStartUp();
    m_maintenance.removeEverything();
}

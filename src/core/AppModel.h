#pragma once

#include "core/AppState.h"
#include "core/flow/FlowSession.h"
#include "core/flow/InstallFlow.h"
#include "core/Maintenance.h"
#include "core/Phase.h"
#include "core/ResolutionChoice.h"
#include "core/Settings.h"
#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"
#include "support/LogStore.h" // the log the views show

#include <QFuture>

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class DesktopServices;
class GameRunner;
class NetworkSession;

// The one object the views act through: play, cancel, stop, the maintenance
// actions (Maintenance) and the settings. What they show they read from the
// published state (appState()) and its own signals; the install-and-play flow
// (FlowSession) likewise. The start-up reads the data folder first.
// Made by main after the desktop services and the network session it uses, and
// destroyed before them. GUI thread only.
// No Q_PROPERTY, here or in the state: nothing reads a property by name (no QML,
// no property system), so plain getters and change signals.
class AppModel : public QObject
{
    Q_OBJECT

public:
    static constexpr int failureReportLines = AppState::failureReportLines;

    // Now: the constructor takes the data-folder lock, puts right what a killed
    // launcher left and reads the data folder before it returns. Later: that
    // waits for startUp(), which does it off the GUI thread, so the program can
    // build its window meanwhile.
    enum class Start { Now, Later };

    AppModel(DesktopServices &services, NetworkSession &session, Timing timing = {}, QObject *parent = nullptr,
             Start start = Start::Now);
    ~AppModel() override;

    // Start::Later only. startUp() takes the lock, restores the game and reads
    // the data folder on a worker thread; the state is published once it is
    // done. Play and the maintenance actions wait for it if they
    // come first. waitForStartUp() waits for the worker and publishes its
    // outcome, so a window about to be shown never shows a phase the disk
    // does not hold (the worker runs while the window is built).
    // startBackgroundWork() lets the slow rest begin, once the window is up:
    // the removal of leftovers and the size of the data folder.
    void startUp();
    void waitForStartUp();
    void startBackgroundWork();

    // What the views show, with its change signals.
    [[nodiscard]] const AppState &appState() const { return m_state; }
    // The flow that runs or ran last: isRunning() and runningChanged.
    [[nodiscard]] const FlowSession &flow() const { return m_flows; }
    [[nodiscard]] LogStore &log() const { return *m_log; }

    void setShowLog(bool show) { m_state.setShowLog(show); }
    [[nodiscard]] bool fullscreen() const { return m_settings.fullscreen(); }
    void setFullscreen(bool fullscreen); // stored on every assignment
    [[nodiscard]] ResolutionChoice resolution() const { return m_settings.resolution(); }
    void setResolution(ResolutionChoice resolution); // stored on every assignment

    // Lets a running flow unwind (a quit cancelled it) while an event loop still turns.
    void waitForFlowEnd() { m_flows.waitForEnd(); }

    void updateSize() { m_state.updateSize(); }

    void play();
    void cancelSetup() { m_flows.cancelFlow(); }
    // The Stop button: userStopped, then terminate the runner's process.
    void stopGame() { m_flows.stopGame(); }

    // Maintenance.
    void updateGame();
    void reinstall();
    void removeEverything();
    [[nodiscard]] std::optional<QString> savesFolder() const { return m_maintenance.savesFolder(); }
    void showSaves() { m_maintenance.showSaves(); }
    void showInFileManager() { m_maintenance.showInFileManager(); }
    void copyFailure() { m_maintenance.copyFailure(); }
    void copyLog() { m_maintenance.copyLog(); }
    [[nodiscard]] bool confirmQuit() { return m_maintenance.confirmQuit(); }
    // A quit asked for by a signal (number): a setup is cancelled, a running game
    // stopped, and the log says why.
    void quitForSignal(int number) { m_maintenance.quitForSignal(number); }

Q_SIGNALS:
    void fullscreenChanged();
    void resolutionChanged();

private:
    struct StartUpResult
    {
        QStringList leftovers; // empty unless the lock was taken
        AppState::DiskState state;
    };
    // Publishes the start-up's result, waiting for it if it is still running.
    void finishStartUp();
    void removeLeftovers(const QStringList &leftovers);
    void recoverAtStart();
    void flowEnded(FlowSession::Outcome outcome, const std::exception_ptr &error);

    DesktopServices &m_services;
    NetworkSession &m_session;
    Timing m_timing;
    Settings m_settings;
    LogStore *m_log;
    GameRunner *m_runner;
    AppState m_state;
    // After the state: a running flow reports to it until the session is gone.
    FlowSession m_flows;
    Maintenance m_maintenance;

    QFuture<void> m_cleanup;
    QFuture<StartUpResult> m_startUp;
    bool m_startedUp = true; // false from a Start::Later construction until finishStartUp()
    bool m_backgroundAllowed = false;
    QStringList m_pendingLeftovers; // found by the start-up, removed once the background work may begin
    // Runs on the worker thread right before the asset count that precedes the setup; tests set it.
    std::function<void()> m_countHook;
    bool m_forceGameDownload = false;

    friend struct ModelTestAccess; // the tests' kit, defined in tests/ only
};

#pragma once

#include "core/AppState.h"
#include "core/FlowSession.h"
#include "core/InstallFlow.h"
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

// The one object the views see: the published state (AppState), the settings,
// the maintenance actions (Maintenance) and the install-and-play flow
// (FlowSession), with the start-up that reads the data folder first.
// Made by main after the desktop services and the network session it uses, and
// destroyed before them. GUI thread only.
class AppModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY statusChanged)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY statusChanged)
    Q_PROPERTY(QString stepText READ stepText NOTIFY stepTextChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged)
    Q_PROPERTY(bool showLog READ showLog WRITE setShowLog NOTIFY showLogChanged)
    Q_PROPERTY(bool stillStarting READ stillStarting NOTIFY stillStartingChanged)
    Q_PROPERTY(QString installedSize READ installedSize NOTIFY installedSizeChanged)
    Q_PROPERTY(bool fullscreen READ fullscreen WRITE setFullscreen NOTIFY fullscreenChanged)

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
    // done (isStartedUp()). Play and the maintenance actions wait for it if they
    // come first. waitForStartUp() waits for the worker and publishes its
    // outcome, so a window about to be shown never shows a phase the disk
    // does not hold (the worker runs while the window is built).
    // startBackgroundWork() lets the slow rest begin, once the window is up:
    // the removal of leftovers and the size of the data folder.
    void startUp();
    void waitForStartUp();
    void startBackgroundWork();
    [[nodiscard]] bool isStartedUp() const { return m_startedUp; }

    // Published fields.
    [[nodiscard]] const Phase &phase() const { return m_state.phase(); }
    [[nodiscard]] const QString &stepText() const { return m_state.stepText(); }
    [[nodiscard]] std::optional<double> progress() const { return m_state.progress(); }
    [[nodiscard]] const QString &progressText() const { return m_state.progressText(); }
    [[nodiscard]] const std::optional<QString> &failureText() const { return m_state.failureText(); }
    [[nodiscard]] const std::optional<ProjectInfo> &info() const { return m_state.info(); }
    [[nodiscard]] const RepoFacts &facts() const { return m_state.facts(); }
    [[nodiscard]] bool showLog() const { return m_state.showLog(); }
    void setShowLog(bool show) { m_state.setShowLog(show); }
    [[nodiscard]] bool stillStarting() const { return m_state.stillStarting(); }
    [[nodiscard]] const QString &installedSize() const { return m_state.installedSize(); }
    [[nodiscard]] bool fullscreen() const { return m_settings.fullscreen(); }
    void setFullscreen(bool fullscreen); // stored on every assignment
    [[nodiscard]] ResolutionChoice resolution() const { return m_settings.resolution(); }
    void setResolution(ResolutionChoice resolution); // stored on every assignment

    [[nodiscard]] LogStore &log() const { return *m_log; }
    [[nodiscard]] GameRunner &runner() const { return *m_runner; }

    [[nodiscard]] QString statusTitle() const { return m_state.statusTitle(); }
    [[nodiscard]] QString statusDetail() const { return m_state.statusDetail(); }

    // True while a flow started by play() has not finished.
    [[nodiscard]] bool isFlowRunning() const { return m_flows.isRunning(); }
    [[nodiscard]] bool userStopped() const { return m_flows.userStopped(); }
    [[nodiscard]] bool cancelled() const { return m_flows.cancelled(); }
    [[nodiscard]] bool forceGameDownload() const { return m_forceGameDownload; }
    // Lets a running flow unwind (a quit cancelled it) while an event loop still turns.
    void waitForFlowEnd() { m_flows.waitForEnd(); }

    void refreshState() { m_state.refresh(); }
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

    // Test hook: puts the published state in place without running a flow.
    void setStateForTesting(const Phase &phase, const QString &stepText = {},
                            std::optional<double> progress = std::nullopt, const QString &progressText = {},
                            std::optional<QString> failureText = std::nullopt, bool stillStarting = false)
    {
        m_state.setForTesting(phase, stepText, progress, progressText, std::move(failureText), stillStarting);
    }
    void setInstalledSizeForTesting(const QString &size) { m_state.setInstalledSizeForTesting(size); }
    // Test hook: runs on the worker thread right before the asset count that precedes the setup.
    void setCountHookForTesting(std::function<void()> hook) { m_countHook = std::move(hook); }

Q_SIGNALS:
    void phaseChanged();
    void statusChanged(); // statusTitle or statusDetail may have changed
    void stepTextChanged();
    void progressChanged();
    void progressTextChanged();
    void failureTextChanged();
    void infoChanged();
    void factsChanged();
    void showLogChanged();
    void stillStartingChanged();
    void installedSizeChanged();
    void fullscreenChanged();
    void resolutionChanged();
    void flowRunningChanged();
    void flowFinished();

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
    std::function<void()> m_countHook;
    bool m_forceGameDownload = false;
};

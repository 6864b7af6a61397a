#pragma once

#include "core/InstallFlow.h"
#include "core/Phase.h"
#include "core/ResolutionChoice.h"
#include "core/Settings.h"
#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"
#include "support/CancelToken.h"
#include "support/LogStore.h" // the log the views show

#include <QFuture>

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class DesktopServices;
class GameRunner;
class NetworkSession;

// The one object that knows where the launcher stands: the published state, the
// settings, the maintenance actions; starts and stops the install-and-play flow.
// Made by main after the desktop services and the network session it uses, and
// destroyed before them. GUI thread only.
class AppModel : public QObject, private FlowView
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
    using Timing = AppTiming;

    static constexpr int failureReportLines = 30;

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
    // come first. takeStartUpIfDone() publishes it at once if the worker has
    // finished, so a window about to be shown shows it from its first frame.
    // startBackgroundWork() lets the slow rest begin, once the window is up:
    // the removal of leftovers and the size of the data folder.
    void startUp();
    void takeStartUpIfDone();
    void startBackgroundWork();
    [[nodiscard]] bool isStartedUp() const { return m_startedUp; }

    // Published fields.
    [[nodiscard]] const Phase &phase() const override { return m_phase; }
    [[nodiscard]] const QString &stepText() const { return m_stepText; }
    [[nodiscard]] std::optional<double> progress() const { return m_progress; }
    [[nodiscard]] const QString &progressText() const { return m_progressText; }
    [[nodiscard]] const std::optional<QString> &failureText() const { return m_failureText; }
    [[nodiscard]] const std::optional<ProjectInfo> &info() const { return m_info; }
    [[nodiscard]] const RepoFacts &facts() const { return m_facts; }
    [[nodiscard]] bool showLog() const { return m_showLog; }
    void setShowLog(bool show);
    [[nodiscard]] bool stillStarting() const { return m_stillStarting; }
    [[nodiscard]] const QString &installedSize() const { return m_installedSize; }
    [[nodiscard]] bool fullscreen() const override { return m_settings.fullscreen(); }
    void setFullscreen(bool fullscreen); // stored on every assignment
    [[nodiscard]] ResolutionChoice resolution() const override { return m_settings.resolution(); }
    void setResolution(ResolutionChoice resolution); // stored on every assignment

    [[nodiscard]] LogStore &log() const { return *m_log; }
    [[nodiscard]] GameRunner &runner() const { return *m_runner; }

    [[nodiscard]] QString statusTitle() const;
    [[nodiscard]] QString statusDetail() const;

    // True while a flow started by play() has not finished.
    [[nodiscard]] bool isFlowRunning() const { return m_flowRunning; }
    [[nodiscard]] bool userStopped() const override { return m_userStopped; }
    [[nodiscard]] bool cancelled() const { return m_cancelled; }
    [[nodiscard]] bool forceGameDownload() const { return m_forceGameDownload; }

    void refreshState() override;
    void updateSize();

    void play();
    void cancelSetup();
    // The Stop button: userStopped, then terminate the runner's process.
    void stopGame();

    // Maintenance.
    void updateGame();
    void reinstall();
    void removeEverything();
    [[nodiscard]] std::optional<QString> savesFolder() const;
    void showSaves();
    void showInFileManager();
    void copyFailure();
    void copyLog();
    [[nodiscard]] bool confirmQuit();
    // A quit asked for by a signal (number): a setup is cancelled, a running game
    // stopped, and the log says why.
    void quitForSignal(int number);

    // Test hook: puts the published state in place without running a flow.
    void setStateForTesting(const Phase &phase, const QString &stepText = {},
                            std::optional<double> progress = std::nullopt, const QString &progressText = {},
                            std::optional<QString> failureText = std::nullopt, bool stillStarting = false);
    void setInstalledSizeForTesting(const QString &size);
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
    // What refreshState() reads from the disk; any thread.
    struct DiskState
    {
        std::optional<ProjectInfo> info;
        RepoFacts facts;
        bool ready = false;
    };
    struct StartUpResult
    {
        QStringList leftovers; // empty unless the lock was taken
        DiskState state;
    };
    [[nodiscard]] static DiskState readDiskState();
    void applyDiskState(const DiskState &state);
    // Publishes the start-up's result, waiting for it if it is still running.
    void finishStartUp();
    void removeLeftovers(const QStringList &leftovers);

    QCoro::Task<> runFlow();
    // Update, Reinstall and Remove everything do nothing now.
    [[nodiscard]] bool maintenanceRefused() const;
    void fail(const QString &message);
    // False, with the reason shown, while another launcher holds the data folder.
    bool takeLock();
    void recoverAtStart();
    [[nodiscard]] static QString dataFolder();

    void setPhase(Phase phase);
    void setStepText(const QString &text);
    void setProgress(std::optional<double> progress);
    void setProgressText(const QString &text);
    void setFailureText(std::optional<QString> text);
    void setInfo(std::optional<ProjectInfo> info);
    void setFacts(const RepoFacts &facts);
    void setStillStarting(bool starting);
    void setInstalledSize(const QString &size);

    // What the flow shows.
    void showPhase(Phase phase) override { setPhase(std::move(phase)); }
    void showStep(const QString &text) override { setStepText(text); }
    void clearProgress() override;
    void showProgress(std::optional<double> share, const QString &text) override;
    void showProject(const std::optional<ProjectInfo> &info, const RepoFacts &facts) override;
    void showStillStarting(bool starting) override { setStillStarting(starting); }

    DesktopServices &m_services;
    NetworkSession &m_session;
    Timing m_timing;
    Settings m_settings;

    Phase m_phase;
    QString m_stepText;
    std::optional<double> m_progress;
    QString m_progressText;
    std::optional<QString> m_failureText;
    std::optional<ProjectInfo> m_info;
    RepoFacts m_facts;
    bool m_showLog = false;
    bool m_stillStarting = false;
    QString m_installedSize;
    LogStore *m_log = nullptr;

    GameRunner *m_runner = nullptr;
    std::unique_ptr<InstallFlow> m_flow;
    std::optional<QCoro::Task<>> m_flowTask;
    bool m_flowRunning = false;
    bool m_userStopped = false;
    bool m_quitBySignal = false;
    bool m_cancelled = false;
    CancelToken m_cancel; // the running flow's, made new by play()
    QFuture<void> m_cleanup;
    QFuture<StartUpResult> m_startUp;
    bool m_startedUp = true; // false from a Start::Later construction until finishStartUp()
    bool m_backgroundAllowed = false;
    QStringList m_pendingLeftovers; // found by the start-up, removed once the background work may begin
    std::function<void()> m_countHook;
    bool m_forceGameDownload = false;
};

inline void AppModel::setStateForTesting(const Phase &phase, const QString &stepText, std::optional<double> progress,
                                         const QString &progressText, std::optional<QString> failureText,
                                         bool stillStarting)
{
    setStepText(stepText);
    setProgress(progress);
    setProgressText(progressText);
    setFailureText(std::move(failureText));
    setStillStarting(stillStarting);
    setPhase(phase);
}

inline void AppModel::setInstalledSizeForTesting(const QString &size)
{
    setInstalledSize(size);
}

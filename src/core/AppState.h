#pragma once

#include "core/flow/FlowView.h"
#include "core/Phase.h"
#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"

#include <QObject>
#include <QString>

#include <optional>

class LogStore;

// The state the views show, and its one writer: the flow's steps report to it,
// the model clears and fails it, and only a disk read (at the start, after a
// maintenance action, after a cancel) works the phase out from the data folder.
// GUI thread only, but for showProgress.
class AppState : public FlowView
{
    Q_OBJECT

public:
    static constexpr int failureReportLines = 30;

    // What refresh() reads from the disk; any thread.
    struct DiskState
    {
        std::optional<ProjectInfo> info;
        RepoFacts facts;
        bool ready = false;
    };

    explicit AppState(LogStore &log, QObject *parent = nullptr);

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

    [[nodiscard]] QString statusTitle() const;
    [[nodiscard]] QString statusDetail() const;

    // The flow's reports.
    void showPhase(Phase phase) override { setPhase(std::move(phase)); }
    void showStep(const QString &text) override { setStepText(text); }
    void clearProgress() override;
    void showProgress(std::optional<double> share, const QString &text) override;
    void showProject(const std::optional<ProjectInfo> &info, const RepoFacts &facts) override;
    void showStillStarting(bool starting) override { setStillStarting(starting); }
    void showGameEnded() override;

    // The phase needs, with the failure report of message and the log's last lines.
    void showFailure(const QString &message);
    // The same, with the message in the log first.
    void showError(const QString &message);
    void clearFailure() { setFailureText(std::nullopt); }

    // Reads the installed state from the disk again, and the data folder's size.
    void refresh();
    [[nodiscard]] static DiskState readDisk();
    void apply(const DiskState &state);
    void updateSize();
    // The folder the launcher fills and frees: behind a linked data folder, what the link points to.
    [[nodiscard]] static QString dataFolder();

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

private:
    void setPhase(Phase phase);
    void setStepText(const QString &text);
    void setProgress(std::optional<double> progress);
    void setProgressText(const QString &text);
    void setFailureText(std::optional<QString> text);
    void setInfo(std::optional<ProjectInfo> info);
    void setFacts(const RepoFacts &facts);
    void setStillStarting(bool starting);
    void setInstalledSize(const QString &size);
    // Progress, step and the starting watch cleared.
    void clearActivity();

    LogStore &m_log;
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

    friend struct ModelTestAccess; // the tests' kit, defined in tests/ only
};

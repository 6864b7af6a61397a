#pragma once

#include "core/Phase.h"
#include "core/ResolutionChoice.h"
#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"
#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FileDownloader;
class GameRunner;
class NetworkSession;

// The fixed limits; tests shorten them.
struct AppTiming
{
    std::chrono::milliseconds startWatch{10000}; // shown as starting, and the early-exit limit
    std::chrono::milliseconds importPoll{2000};
    std::chrono::milliseconds importSettle{4000};
    double importTimeoutSeconds = 900;
    std::chrono::milliseconds importStall{120000}; // no count or output change this long closes the engine
    std::chrono::milliseconds downloadInactivity{60000};
};

// What the flow shows while it runs: the model's published state. GUI thread only.
class FlowView
{
public:
    virtual ~FlowView() = default;

    [[nodiscard]] virtual const Phase &phase() const = 0;
    virtual void showPhase(Phase phase) = 0;
    virtual void showStep(const QString &text) = 0;
    // Clears the progress bar and its text.
    virtual void clearProgress() = 0;
    // A download's share done (nothing while unknown) and its text; any thread.
    virtual void showProgress(std::optional<double> share, const QString &text) = 0;
    virtual void showProject(const std::optional<ProjectInfo> &info, const RepoFacts &facts) = 0;
    virtual void showStillStarting(bool starting) = 0;
    // Reads the installed state from disk again.
    virtual void refreshState() = 0;
    // True once the player stopped the game (the Stop button, a quit).
    [[nodiscard]] virtual bool userStopped() const = 0;
    // The window settings as they are now: the launch reads them when it starts
    // the game, so a change made during the download or the setup counts.
    [[nodiscard]] virtual bool fullscreen() const = 0;
    [[nodiscard]] virtual ResolutionChoice resolution() const = 0;
};

// Everything the steps share: what they use, and what one step hands on to the next.
struct FlowContext
{
    FlowContext(FlowView &view, QObject &owner, NetworkSession &session, GameRunner &runner, AppTiming timing);
    FlowContext(FlowContext &&) noexcept;
    ~FlowContext();

    FlowView &view;
    QObject &owner; // the view's object: lands work on the GUI thread and parents the flow's timers
    NetworkSession &session;
    GameRunner &runner;
    AppTiming timing;
    bool forceGameDownload = false;
    CancelToken cancel;
    LogSink log;       // the launcher's own lines
    LogSink importLog; // the engine's output during the import run
    LogSink gameLog;   // the game's output
    // Runs on the worker thread right before the asset count that precedes the setup.
    std::function<void()> countHook;

    // Handed on from step to step.
    std::optional<QString> project;   // the project folder
    bool projectChecked = false;      // refused already if unsupported
    std::optional<ProjectInfo> info;
    std::optional<QString> engine;    // the engine program
    std::unique_ptr<FileDownloader> downloader;

    // A downloader whose progress goes to the view.
    [[nodiscard]] FileDownloader &newDownloader();
};

// One named step of the install-and-play flow.
struct FlowStep
{
    int number;
    QString label;
    QCoro::Task<> (*run)(FlowContext &context);
};

// The install-and-play flow: its steps, run in order from one table.
class InstallFlow
{
public:
    explicit InstallFlow(FlowContext context);
    ~InstallFlow();

    // The four steps: the game, the engine, the first-time setup, the launch and its watch.
    static const QList<FlowStep> &steps();
    // "Step N of 4 · what"; N and 4 from the table.
    [[nodiscard]] static QString stepLine(int number, const QString &what);

    // Runs every step; throws AppError, PlatformError, NetworkError, or
    // CancelledError once the context's token is cancelled.
    QCoro::Task<> run();

    [[nodiscard]] FlowContext &context() { return m_context; }

private:
    FlowContext m_context;
};

// The steps, each in its own unit.
namespace FlowSteps {
QCoro::Task<> fetchGame(FlowContext &context);
QCoro::Task<> installEngine(FlowContext &context);
QCoro::Task<> setUp(FlowContext &context);
QCoro::Task<> launch(FlowContext &context);

// Throws AppError noDisplayMessage at once when engine is an X11 program and
// DISPLAY names no X server that answers: it would end at once with exit code 255.
QCoro::Task<> requireDisplay(QString engine);
inline const QString noDisplayMessage = QStringLiteral("The game needs an X11 display. On a Wayland desktop, install Xwayland.");
} // namespace FlowSteps

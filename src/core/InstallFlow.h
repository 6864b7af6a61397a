#pragma once

#include "core/FlowView.h"
#include "core/Timing.h"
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
class Settings;

// Everything the steps share: what they use, and what one step hands on to the next.
struct FlowContext
{
    FlowContext(FlowView &view, NetworkSession &session, GameRunner &runner, Timing timing,
                const Settings *settings = nullptr);
    FlowContext(FlowContext &&) noexcept;
    ~FlowContext();

    FlowView &view;
    // The window settings as they are now: the launch reads them when it starts
    // the game, so a change made during the download or the setup counts. None: the defaults.
    const Settings *settings;
    NetworkSession &session;
    GameRunner &runner;
    Timing timing;
    bool forceGameDownload = false;
    CancelToken cancel;
    bool userStopped = false; // the player stopped the game (the Stop button, a quit)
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
    // The same, numbered by the table's entry of the step that run runs.
    [[nodiscard]] static QString stepLine(QCoro::Task<> (*run)(FlowContext &), const QString &what);
    // The table's label of the step that run runs.
    [[nodiscard]] static const QString &label(QCoro::Task<> (*run)(FlowContext &));

    // Runs every step; throws AppError, PlatformError, NetworkError, or
    // CancelledError once the context's token is cancelled.
    QCoro::Task<> runSteps();

    // What the steps share, while they run.
    [[nodiscard]] FlowContext &sharedContext() { return m_context; }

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

#pragma once

#include "core/Timing.h"
#include "core/flow/FlowView.h"
#include "project/ProjectInfo.h"
#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class FileDownloader;
class GameRunner;
class NetworkSession;
class Settings;

// What every step uses, fixed while the flow runs.
struct FlowServices
{
    FlowServices(FlowView &view, NetworkSession &session, GameRunner &runner, Timing timing,
                 const Settings *settings = nullptr);

    FlowView &view;
    // The window settings as they are now: the launch reads them when it starts
    // the game, so a change made during the download or the setup counts. None: the defaults.
    const Settings *settings;
    NetworkSession &session;
    GameRunner &runner;
    Timing timing;
    bool forceGameDownload = false;
    CancelToken cancel;
    // The session's switch: the player stopped the game (the Stop button, a quit). None: never.
    const bool *userStopped = nullptr;
    LogSink log;       // the launcher's own lines
    LogSink importLog; // the engine's output during the import run
    LogSink gameLog;   // the game's output
    // Runs on the worker thread right before the asset count that precedes the setup.
    std::function<void()> countHook;

    [[nodiscard]] bool stoppedByUser() const { return userStopped && *userStopped; }
};

// What one step hands on to the next.
struct FlowValues
{
    FlowValues();
    FlowValues(FlowValues &&) noexcept;
    ~FlowValues();

    std::optional<QString> project;   // the project folder
    bool projectChecked = false;      // refused already if unsupported
    std::optional<ProjectInfo> info;
    std::optional<QString> engine;    // the engine program
    std::unique_ptr<FileDownloader> downloader;

    // A downloader whose progress goes to the services' view.
    [[nodiscard]] FileDownloader &newDownloader(const FlowServices &services);
};

// One named step of the install-and-play flow, as the flow's table numbers it.
struct FlowStep
{
    using Run = QCoro::Task<> (*)(FlowServices &services, FlowValues &values, const FlowStep &step);

    int number;
    int count; // of the table's steps
    QString label;
    Run run;

    // "Step N of 4 · what".
    [[nodiscard]] QString line(const QString &what) const;
};

#pragma once

#include <QString>

#include <optional>

class AppState;
class DesktopServices;
class FlowSession;
class LogStore;

// The maintenance actions: update, reinstall, remove, the folders, the
// clipboard, the quit. Those that change the data folder pass one guard first:
// nothing busy and no flow running, the data-folder lock, the player's yes.
// GUI thread only.
class Maintenance
{
public:
    Maintenance(DesktopServices &services, AppState &state, FlowSession &flows, LogStore &log);

    // False, with the reason shown, while another launcher holds the data folder.
    bool takeLock();

    // True once the player confirmed: the model then starts the flow that
    // downloads the game again.
    [[nodiscard]] bool updateGame();
    // True once the engines and markers are gone: the model then starts the flow.
    [[nodiscard]] bool reinstall();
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

private:
    // Update, Reinstall and Remove everything do nothing now.
    [[nodiscard]] bool refused() const;
    // The guard of the actions that change the data folder: true once they may go on.
    [[nodiscard]] bool allowed(const QString &title, const QString &text, const QString &button);

    DesktopServices &m_services;
    AppState &m_state;
    FlowSession &m_flows;
    LogStore &m_log;
    bool m_quitBySignal = false;
};

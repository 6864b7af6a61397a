#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>

#include <chrono>

class AppModel;
class DesktopNotifications;
class QWidget;

// Tells the desktop when a long setup ends while the user looks elsewhere: a
// setup (downloading or setting up, from its first such phase to the phase
// after) that took longer than the threshold and ended in the game starting
// or in a failure, while the window was not active. A click on the
// notification brings the window back. A cancel is the user's own doing and
// says nothing.
class SetupNotifier : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds longSetup{30000};

    SetupNotifier(AppModel &model, QWidget &window, std::chrono::milliseconds threshold = longSetup,
                  QDBusConnection bus = QDBusConnection::sessionBus());

    [[nodiscard]] DesktopNotifications &notifications() const { return *m_notifications; }

private:
    void followPhase();
    void raiseWindow();

    AppModel &m_model;
    QWidget &m_window;
    std::chrono::milliseconds m_threshold;
    DesktopNotifications *m_notifications;
    bool m_inSetup = false;
    QElapsedTimer m_clock;
};

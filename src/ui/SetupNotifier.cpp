/*
 * Watches the model's phase and sends a desktop notification when a long setup ends behind the
 * user's back. followPhase() starts a clock on entering a setup and decides on leaving it, with
 * m_inSetup remembering which side it is on. A click on the notification leads to raiseWindow().
 */
#include "ui/SetupNotifier.h"

#include "core/AppModel.h"
#include "ui/DesktopNotifications.h"

#include <QWidget>

namespace {

bool isSetup(const Phase &phase)
{
    return phase.kind() == Phase::Kind::Downloading || phase.kind() == Phase::Kind::SettingUp;
}

} // namespace

SetupNotifier::SetupNotifier(AppModel &model, QWidget &window, std::chrono::milliseconds threshold, QDBusConnection bus)
    : QObject(&window), m_model(model), m_window(window), m_threshold(threshold),
      m_notifications(new DesktopNotifications(std::move(bus), this))
{
    connect(&m_model.appState(), &AppState::phaseChanged, this, &SetupNotifier::followPhase);
    connect(m_notifications, &DesktopNotifications::clicked, this, &SetupNotifier::raiseWindow);
    // Catches a setup already under way, whose phase change came before the connection.
    followPhase();
}

void SetupNotifier::followPhase()
{
    const Phase &phase = m_model.appState().phase();
    if (isSetup(phase)) {
        // Step 1 and step 2 both download: the clock runs from the first.
        if (!m_inSetup)
            m_clock.start();
        m_inSetup = true;
        return;
    }
    if (!m_inSetup)
        return;
    // Cleared before the tests below, so one setup is judged once, whatever they decide.
    m_inSetup = false;
    // Strictly longer: exactly 30 s at the default threshold stays silent.
    const bool tookLong = m_clock.nsecsElapsed() > std::chrono::nanoseconds(m_threshold).count();
    if (!tookLong || m_window.isActiveWindow())
        return;
    if (phase.kind() == Phase::Kind::Playing)
        m_notifications->show(QStringLiteral("The game is ready"), QStringLiteral("The setup has finished; the game is starting."));
    else if (phase.kind() == Phase::Kind::Needs)
        m_notifications->show(QStringLiteral("The setup failed"), phase.message());
}

void SetupNotifier::raiseWindow()
{
    // Clears only the minimized flag, so a maximized window comes back maximized.
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

// The desktop's notification service (org.freedesktop.Notifications) on a bus.
// Every call is asynchronous: a missing or slow service costs nothing and is
// never reported, since a notification is only a courtesy.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *service = "org.freedesktop.Notifications";
    static constexpr const char *path = "/org/freedesktop/Notifications";
    static constexpr const char *interface = "org.freedesktop.Notifications";
    // The action a click on the notification's body invokes.
    static constexpr const char *clickAction = "default";

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Shows summary and body, in place of the notification this object showed last.
    void show(const QString &summary, const QString &body);

    // The id of the last notification the service took, 0 before.
    [[nodiscard]] uint shownId() const { return m_shownId; }

Q_SIGNALS:
    // The user clicked one of our notifications.
    void clicked();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onActivationToken(uint id, const QString &token);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    uint m_shownId = 0;
    // Ids still on screen, with the activation token the service sent for each (Wayland).
    QHash<uint, QString> m_open;
};

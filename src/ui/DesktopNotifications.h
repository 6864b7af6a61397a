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
    // The service name (GetServerInformation) of a server that, for a notification
    // without a click action, brings the sender's window to the front itself.
    static constexpr const char *raisingServer = "gnome-shell";

    explicit DesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // Shows summary and body, in place of the notification this object showed last.
    // A click on it brings the window back: where the server raises the sender's
    // window itself, through the server; elsewhere through clicked().
    void show(const QString &summary, const QString &body);

    // The actions a notification offers on the server of that name.
    [[nodiscard]] static QStringList actionsFor(const QString &serverName);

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
    void notify(const QString &summary, const QString &body, const QString &serverName);

    QDBusConnection m_bus;
    uint m_shownId = 0;
    // Ids still on screen, with the activation token the service sent for each (Wayland).
    QHash<uint, QString> m_open;
};

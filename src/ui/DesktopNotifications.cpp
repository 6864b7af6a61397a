#include "ui/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace {
const QString serviceName = QString::fromLatin1(DesktopNotifications::service);
const QString objectPath = QString::fromLatin1(DesktopNotifications::path);
const QString interfaceName = QString::fromLatin1(DesktopNotifications::interface);
} // namespace

DesktopNotifications::DesktopNotifications(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Signals are matched to the name's current owner, so another client's
    // notifications never reach us by name alone; the ids sort out the rest.
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("ActivationToken"), this,
                  SLOT(onActivationToken(uint, QString)));
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

QStringList DesktopNotifications::actionsFor(const QString &serverName)
{
    // GNOME Shell raises the window only for a notification without a click
    // action, and sends no token that would let the window raise itself.
    if (serverName == QLatin1String(raisingServer))
        return {};
    return {QString::fromLatin1(clickAction), QStringLiteral("Show")};
}

void DesktopNotifications::show(const QString &summary, const QString &body)
{
    if (!m_bus.isConnected())
        return;
    // Asked each time: another server may have taken the name since.
    const QDBusMessage ask = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                            QStringLiteral("GetServerInformation"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, summary, body](QDBusPendingCallWatcher *finished) {
        const QDBusPendingReply<QString, QString, QString, QString> reply = *finished;
        finished->deleteLater();
        // A server that cannot tell still gets the notification.
        notify(summary, body, reply.isError() ? QString() : reply.argumentAt<0>());
    });
}

void DesktopNotifications::notify(const QString &summary, const QString &body, const QString &serverName)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, QStringLiteral("Notify"));
    const QString desktopEntry = QGuiApplication::desktopFileName();
    QVariantMap hints;
    if (!desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    call << QStringLiteral("Lanternvale Platformer") << uint(m_open.contains(m_shownId) ? m_shownId : 0)
         << QStringLiteral("lanternvale-platformer") << summary << body
         << actionsFor(serverName) << hints << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        const QDBusPendingReply<uint> reply = *finished;
        if (!reply.isError()) {
            m_shownId = reply.value();
            m_open.insert(m_shownId, QString());
        }
        finished->deleteLater();
    });
}

void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    if (!m_open.contains(id) || action != QLatin1String(clickAction))
        return;
    const QString token = m_open.value(id);
    // On Wayland the compositor lets a window take the focus only with the token
    // the service handed over; Qt reads it from here when the window asks.
    if (!token.isEmpty() && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    Q_EMIT clicked();
}

// The service sends the token ahead of the action, so it is kept here until onActionInvoked()
// picks it up.
void DesktopNotifications::onActivationToken(uint id, const QString &token)
{
    if (m_open.contains(id))
        m_open.insert(id, token);
}

void DesktopNotifications::onClosed(uint id, uint)
{
    m_open.remove(id);
}

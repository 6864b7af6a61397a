#pragma once

#include "testlib/TestKit.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>

// A bus of our own: a dbus-daemon started for one test, with no service files,
// so nothing answers on it that the test did not put there.
class PrivateBus
{
public:
    // Blocks until the daemon has printed its address or has exited. A failed start doesn't throw:
    // it leaves the address empty.
    PrivateBus()
    {
        const QString folder = TestSupport::scratchDir();
        // The config names only a directory to listen in, and the daemon picks the socket name
        // itself. That is why the address has to be read from its output.
        const QString config = TestSupport::writeFile(
            folder + QStringLiteral("/bus.conf"),
            QByteArrayLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n  <type>session</type>\n  <listen>unix:dir=")
                + folder.toUtf8()
                + QByteArrayLiteral("</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                    "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n"));
        // With --nofork the daemon stays the direct child of m_daemon, so terminate() in the
        // destructor reaches it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address"), QStringLiteral("--config-file=") + config});
        // Waiting for a whole line avoids reading half an address; the state check ends the wait
        // early if the daemon quits.
        if (m_daemon.waitForStarted(30000))
            TestSupport::waitFor([this] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; });
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        // Qt keeps a connection open while a QDBusConnection copy still refers to it. Destroy a
        // service that uses this bus first, for example by declaring it after the bus.
        for (const QString &name : std::as_const(m_connections))
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(30000);
    }

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    [[nodiscard]] const QString &address() const { return m_address; }

    // A new client connection of this process to the bus.
    QDBusConnection connect(const QString &name)
    {
        // Remembered for the destructor. Qt keeps connections by name for the whole process, so a
        // name already in use gives back the existing connection instead of a new one.
        m_connections << name;
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

// Plays the desktop's notification service on a bus: records every call and
// sends the signals a real one sends when the user clicks or closes.
class FakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One recorded Notify call. Notify fills it by position, so the field order must match the
    // list there.
    struct Notification
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
    };

    explicit FakeNotificationService(QDBusConnection bus) : m_bus(std::move(bus))
    {
        // The object goes on the bus before the name, so a client that sees the name finds
        // something answering. If the first step fails, the name is not requested. Only the slots
        // are exported; sendSignal and invoke stay local to the test.
        m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
                       && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    [[nodiscard]] bool registered() const { return m_registered; }

    void sendSignal(const QString &name, const QVariantList &arguments)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(arguments);
        m_bus.send(signal);
    }
    // The argument types matter: a uint and a QString go out as D-Bus types u and s.
    void invoke(uint id, const QString &action) { sendSignal(QStringLiteral("ActionInvoked"), {id, action}); }

    QList<Notification> notifications;
    QStringList calls;  // method names, in the order they came
    bool stall = false; // take Notify calls and never answer them
    QString serverName = QStringLiteral("test-notifications");

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout,
                const QDBusMessage &message)
    {
        calls << QStringLiteral("Notify");
        // A replacement keeps its id, otherwise the counter moves on. From 40, two new
        // notifications get 41 and 42; replacing 41 then returns 41 and leaves the counter at 42.
        // A replacement is still recorded as an entry of its own.
        const uint id = replacesId ? replacesId : ++m_lastId;
        notifications.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        if (stall) {
            // A delayed reply tells Qt not to send the return value, so the caller is left waiting
            // although the call has been recorded.
            message.setDelayedReply(true);
            m_unanswered << message;
        }
        return id;
    }
    // The name the server gives; empty: it does not answer the question.
    QString GetServerInformation(const QDBusMessage &message, QString &vendor, QString &version, QString &specVersion)
    {
        calls << QStringLiteral("GetServerInformation");
        if (serverName.isEmpty()) {
            // Turns off the automatic reply so that the error is the only answer; the values
            // returned below are then dropped.
            message.setDelayedReply(true);
            m_bus.send(message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method")));
        }
        // The reference parameters after the message become further reply values, following the
        // returned name.
        vendor = QStringLiteral("Test");
        version = QStringLiteral("1.0");
        specVersion = QStringLiteral("1.2");
        return serverName;
    }
    QStringList GetCapabilities()
    {
        calls << QStringLiteral("GetCapabilities");
        return {QStringLiteral("actions"), QStringLiteral("body")};
    }
    void CloseNotification(uint id)
    {
        calls << QStringLiteral("CloseNotification");
        // The signal is sent from inside the slot, so it leaves before the reply to the call. The
        // id isn't checked against the recorded notifications.
        sendSignal(QStringLiteral("NotificationClosed"), {id, 3u});
    }

private:
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_lastId = 40;
    QList<QDBusMessage> m_unanswered;
};

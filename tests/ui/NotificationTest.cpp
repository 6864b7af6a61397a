// The desktop notification at the end of a long setup, against a fake
// notification service on a private bus, with the real model and window.
#include "FakeNotificationService.h"
#include "UiTestKit.h"

#include "ui/DesktopNotifications.h"
#include "ui/MainWindow.h"
#include "ui/SetupNotifier.h"

#include <QDBusPendingCallWatcher>
#include <QSignalSpy>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString ready = QStringLiteral("The game is ready");
const QString failed = QStringLiteral("The setup failed");

class NotificationTest : public UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon gave no address";
        ASSERT_TRUE(launcherBus.isConnected()) << launcherBus.lastError().message().toStdString();
    }

    void TearDown() override
    {
        other.reset();
        UiTest::TearDown();
    }

    // The fake service, on a connection of its own.
    FakeNotificationService &startService()
    {
        service = std::make_unique<FakeNotificationService>(bus.connect(QStringLiteral("service")));
        EXPECT_TRUE(service->registered());
        return *service;
    }

    SetupNotifier &notifier(std::chrono::milliseconds threshold)
    {
        return *new SetupNotifier(*model, *view, threshold, launcherBus);
    }

    // Another window takes the focus, as when the user works elsewhere.
    void lookAway()
    {
        other = std::make_unique<QWidget>();
        other->resize(200, 100);
        other->show();
        other->activateWindow();
        ASSERT_TRUE(TestSupport::waitFor([this] { return other->isActiveWindow() && !view->isActiveWindow(); }));
    }

    void lookBack()
    {
        view->activateWindow();
        ASSERT_TRUE(TestSupport::waitFor([this] { return view->isActiveWindow(); }));
    }

    // A round trip to the bus itself on the launcher's connection: what the
    // launcher sent before has reached the bus, and any service, by then.
    void settle()
    {
        const QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("ListNames"));
        QDBusPendingCallWatcher watcher(launcherBus.asyncCall(call));
        ASSERT_TRUE(TestSupport::waitFor([&] { return watcher.isFinished(); }));
        if (service) {
            // And the service has handled it: its own calls come in order. The
            // notification follows the answer to the question for the server's
            // name, so a second round trip waits for it too.
            auto probe = [this] {
                const qsizetype before = service->calls.size();
                QDBusPendingCallWatcher watcher(launcherBus.asyncCall(QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
                    QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"))));
                return TestSupport::waitFor([&] { return service->calls.size() > before && service->calls.last() == u"GetCapabilities"; });
            };
            ASSERT_TRUE(probe());
            ASSERT_TRUE(TestSupport::waitFor([this] {
                return service->calls.count(QStringLiteral("GetServerInformation")) == service->calls.count(QStringLiteral("Notify"));
            }));
            ASSERT_TRUE(probe());
        }
    }

    void runFailingFlow()
    {
        model->play();
        ASSERT_TRUE(TestSupport::waitFor([this] { return !model->flow().isRunning(); }));
        ASSERT_EQ(model->appState().phase().kind(), Phase::Kind::Needs);
    }

    PrivateBus bus;
    QDBusConnection launcherBus = bus.connect(QStringLiteral("launcher"));
    std::unique_ptr<FakeNotificationService> service;
    std::unique_ptr<QWidget> other;
};

// A real Play that fails at the download, with the window in the background.
TEST_F(NotificationTest, AFailedSetupTellsTheDesktopWhyAndAClickBringsTheWindowBack)
{
    FakeNotificationService &fake = startService();
    SetupNotifier &setup = notifier(0ms);
    lookAway();
    runFailingFlow();

    ASSERT_TRUE(TestSupport::waitFor([&] { return fake.notifications.size() == 1; }));
    const FakeNotificationService::Notification shown = fake.notifications.first();
    EXPECT_EQ(shown.summary, failed);
    EXPECT_EQ(shown.body, model->appState().phase().message());
    EXPECT_FALSE(shown.body.isEmpty());
    EXPECT_EQ(shown.appName, QStringLiteral("Lanternvale Platformer"));
    EXPECT_EQ(shown.appIcon, QStringLiteral("lanternvale-platformer"));
    EXPECT_EQ(shown.replacesId, 0u);
    EXPECT_EQ(shown.actions.value(0), QStringLiteral("default"));
    EXPECT_EQ(shown.actions.size(), 2);
    EXPECT_EQ(shown.expireTimeout, -1);
    ASSERT_TRUE(TestSupport::waitFor([&] { return setup.notifications().shownId() == shown.id; }));
    EXPECT_FALSE(view->isActiveWindow());

    // Another notification's click, and another action of ours, leave the window where it is.
    QSignalSpy clicks(&setup.notifications(), &DesktopNotifications::clicked);
    fake.invoke(shown.id + 1, QStringLiteral("default"));
    fake.invoke(shown.id, QStringLiteral("settings"));
    fake.invoke(shown.id, QStringLiteral("default"));
    ASSERT_TRUE(TestSupport::waitFor([&] { return clicks.size() >= 1 && view->isActiveWindow(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.size(), 1);

    // A second long setup replaces the first notification while it is still shown.
    lookAway();
    runFailingFlow();
    ASSERT_TRUE(TestSupport::waitFor([&] { return fake.notifications.size() == 2; }));
    EXPECT_EQ(fake.notifications.last().replacesId, shown.id);

    // Once closed, a click on it is no longer ours, and the next one is new.
    fake.sendSignal(QStringLiteral("NotificationClosed"), {shown.id, 2u});
    fake.invoke(shown.id, QStringLiteral("default"));
    settle();
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks.size(), 1);
    runFailingFlow();
    ASSERT_TRUE(TestSupport::waitFor([&] { return fake.notifications.size() == 3; }));
    EXPECT_EQ(fake.notifications.last().replacesId, 0u);

    // A window put away minimised comes back as well.
    ASSERT_TRUE(TestSupport::waitFor([&] { return setup.notifications().shownId() == fake.notifications.last().id; }));
    lookAway();
    view->showMinimized();
    ASSERT_TRUE(TestSupport::waitFor([&] { return view->isMinimized(); }));
    fake.invoke(fake.notifications.last().id, QStringLiteral("default"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return !view->isMinimized() && view->isActiveWindow(); }))
        << "the window stayed minimised";
}

// Which ends of a setup are told, through the model's published phase.
TEST_F(NotificationTest, OnlyALongSetupThatEndsUnseenInTheGameOrAFailureIsTold)
{
    struct Row
    {
        const char *name;
        QList<Phase> phases; // after NotDownloaded
        bool unseen;
        std::chrono::milliseconds threshold;
        std::chrono::milliseconds firstPhaseLasts;
        QString expected; // the summary, or empty for none
    };
    const Phase needs = Phase::needs(QStringLiteral("The engine archive does not match its checksum."));
    const QList<Row> rows = {
        {"download and setup, then the game", {Phase::Kind::Downloading, Phase::Kind::SettingUp, Phase::Kind::Playing}, true, 0ms, 0ms, ready},
        {"only the setup, then a failure", {Phase::Kind::SettingUp, needs}, true, 0ms, 0ms, failed},
        // The clock runs from the first download, not from the last phase change.
        {"long download, quick setup", {Phase::Kind::Downloading, Phase::Kind::SettingUp, Phase::Kind::Downloading, Phase::Kind::Playing}, true, 300ms, 350ms, ready},
        {"shorter than the threshold", {Phase::Kind::Downloading, needs}, true, 1h, 0ms, {}},
        {"the window is active", {Phase::Kind::Downloading, Phase::Kind::Playing}, false, 0ms, 0ms, {}},
        {"cancelled before anything was installed", {Phase::Kind::Downloading, Phase::Kind::NotDownloaded}, true, 0ms, 0ms, {}},
        {"cancelled with the game installed", {Phase::Kind::SettingUp, Phase::Kind::Ready}, true, 0ms, 0ms, {}},
        {"no setup, the game starts at once", {Phase::Kind::Ready, Phase::Kind::Playing, needs}, true, 0ms, 0ms, {}},
    };
    FakeNotificationService &fake = startService();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ModelTestAccess::setState(*model, Phase::Kind::NotDownloaded);
        std::unique_ptr<SetupNotifier> setup(&notifier(row.threshold));
        if (row.unseen)
            lookAway();
        else
            lookBack();
        fake.notifications.clear();
        for (qsizetype i = 0; i < row.phases.size(); ++i) {
            ModelTestAccess::setState(*model, row.phases.at(i));
            if (i == 0 && row.firstPhaseLasts > 0ms)
                QTest::qWait(static_cast<int>(row.firstPhaseLasts.count()));
        }
        settle();
        if (row.expected.isEmpty()) {
            EXPECT_TRUE(fake.notifications.isEmpty());
        } else {
            ASSERT_EQ(fake.notifications.size(), 1);
            EXPECT_EQ(fake.notifications.first().summary, row.expected);
            if (row.expected == failed)
                EXPECT_EQ(fake.notifications.first().body, needs.message());
            else
                EXPECT_EQ(fake.notifications.first().body, QStringLiteral("The setup has finished; the game is starting."));
        }
    }
}

// Where the server raises the sender's window for a notification without a click
// action (GNOME Shell), a click action would keep it from doing so.
TEST_F(NotificationTest, TheClickActionIsLeftOutWhereTheServerRaisesTheWindowItself)
{
    struct Row
    {
        const char *serverName;
        QStringList actions;
    };
    const QStringList click{QStringLiteral("default"), QStringLiteral("Show")};
    const QList<Row> rows = {
        {"gnome-shell", {}},
        {"dunst", click},
        {"Plasma", click},
        {"", click}, // a server that does not say
    };
    FakeNotificationService &fake = startService();
    SetupNotifier &setup = notifier(0ms);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.serverName);
        fake.serverName = QString::fromLatin1(row.serverName);
        fake.notifications.clear();
        lookAway();
        runFailingFlow();
        ASSERT_TRUE(TestSupport::waitFor([&] { return fake.notifications.size() == 1; }));
        EXPECT_EQ(fake.notifications.first().actions, row.actions);
        EXPECT_EQ(fake.notifications.first().summary, failed);
        ASSERT_TRUE(TestSupport::waitFor([&] { return setup.notifications().shownId() == fake.notifications.first().id; }));
    }
}

// No service, a service that never answers, no bus at all: the launcher goes on as if nothing were asked.
TEST_F(NotificationTest, WithoutAWorkingServiceNothingFailsAndNothingWaits)
{
    SetupNotifier &setup = notifier(0ms);
    lookAway();
    runFailingFlow();
    settle(); // the bus has refused the call by now
    EXPECT_EQ(setup.notifications().shownId(), 0u);
    EXPECT_FALSE(view->isActiveWindow());

    // A service that takes the call and never answers holds nothing up.
    FakeNotificationService &fake = startService();
    fake.stall = true;
    runFailingFlow();
    ASSERT_TRUE(TestSupport::waitFor([&] { return fake.notifications.size() == 1; }));
    runFailingFlow();
    ASSERT_TRUE(TestSupport::waitFor([&] { return fake.notifications.size() == 2; }));
    EXPECT_EQ(fake.notifications.last().replacesId, 0u);
    EXPECT_EQ(model->appState().phase().kind(), Phase::Kind::Needs);

    // No bus to talk to.
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none"));
    ASSERT_FALSE(none.isConnected());
    DesktopNotifications nowhere(none);
    nowhere.show(failed, QStringLiteral("body"));
    EXPECT_EQ(nowhere.shownId(), 0u);
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));
}

TEST_F(NotificationTest, TheMainWindowWatchesItsSetupsOnceItIsUp)
{
    // The bus is connected after the first frame, off the GUI thread.
    MainWindow window(*model);
    EXPECT_EQ(window.findChild<SetupNotifier *>(), nullptr);
    window.show();
    EXPECT_TRUE(TestSupport::waitFor([&window] { return window.findChild<SetupNotifier *>() != nullptr; }));
}

} // namespace

// The desktop's dark preference, from a stand-in settings portal on a private bus.
#include "FakeNotificationService.h"

#include "ui/ColorSchemePortal.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusVariant>

#include <memory>

namespace {

using Scheme = ColorSchemePortal::Scheme;

// Plays xdg-desktop-portal's Settings interface: ReadOne (version 2) and Read
// (every version), and the change signal.
class FakeSettingsPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The object is registered before the service name, so whoever sees the name on the bus finds
    // the object behind it. If the object fails, the name is not claimed, and registered() is
    // false in both cases.
    FakeSettingsPortal(QDBusConnection bus, uint value) : scheme(value), m_bus(std::move(bus))
    {
        m_registered = m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this, QDBusConnection::ExportAllSlots)
                       && m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    [[nodiscard]] bool registered() const { return m_registered; }

    // Only sends the signal and leaves scheme as it was. A follower that asked again instead of
    // taking the value from the signal would get the old answer.
    void change(const QString &group, const QString &key, uint value)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        // The extra QDBusVariant makes the argument travel as a D-Bus variant, not as a bare
        // number.
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

    uint scheme;
    // The methods called, in order, so a test can tell which one the client used.
    QStringList calls;

public Q_SLOTS:
    // Qt fills in the trailing QDBusMessage itself; callers on the bus pass only group and key. It
    // is needed to address the error reply.
    QDBusVariant Read(const QString &group, const QString &key, const QDBusMessage &message)
    {
        calls << QStringLiteral("Read");
        if (!known(group, key, message))
            return {};
        // Read wraps the value in one more variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }

protected:
    // Not a slot, so ExportAllSlots does not put it on the bus. When it returns false the error
    // reply has already been sent.
    bool known(const QString &group, const QString &key, const QDBusMessage &message)
    {
        if (group == u"org.freedesktop.appearance" && key == u"color-scheme")
            return true;
        m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found")));
        return false;
    }

    QDBusConnection m_bus;
    bool m_registered = false;
};

// The interface name is given again because Qt takes it class by class; without it ReadOne would
// be exported under a generated name. Read is inherited and stays on offer, as in a real version 2
// portal.
class FakeSettingsPortalV2 : public FakeSettingsPortal
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    using FakeSettingsPortal::FakeSettingsPortal;

public Q_SLOTS:
    QDBusVariant ReadOne(const QString &group, const QString &key, const QDBusMessage &message)
    {
        calls << QStringLiteral("ReadOne");
        if (!known(group, key, message))
            return {};
        // Wrapped once, where Read wraps twice, so a client has to unwrap the two answers
        // differently.
        return QDBusVariant(scheme);
    }
};

class ColorSchemePortalTest : public ::testing::Test
{
protected:
    // The application palette is global to the process, so each test begins by resetting it. The
    // check that it is light gives dark() its meaning: a dark result later has to come from the
    // follower.
    void SetUp() override
    {
        QApplication::setPalette(QPalette());
        ASSERT_FALSE(ColorSchemePortal::isDark(QApplication::palette())) << "the offscreen platform's palette is light";
        ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon gave no address";
    }

    void TearDown() override
    {
        // The follower goes first, so it cannot change the palette again after the reset.
        follower.reset();
        QApplication::setPalette(QPalette());
    }

    // The fixture owns the portal, and the reference holds until service is reset. A second portal
    // cannot register while the first still has the path and name, so a test that starts several
    // resets service in between.
    template<typename Portal>
    Portal &startPortal(Scheme scheme)
    {
        auto *portal = new Portal(bus.connect(QStringLiteral("portal")), uint(scheme));
        service.reset(portal);
        EXPECT_TRUE(portal->registered());
        return *portal;
    }

    // Returns only once the follower has settled, so tests can check its scheme and the palette
    // without waiting themselves.
    ColorSchemePortal &follow()
    {
        follower = std::make_unique<ColorSchemePortal>(bus.connect(QStringLiteral("launcher")));
        EXPECT_TRUE(TestSupport::waitFor([this] { return follower->settled(); }));
        return *follower;
    }

    static bool dark() { return ColorSchemePortal::isDark(QApplication::palette()); }

    // Declared first and so destroyed last: the portal and the follower are gone before their bus
    // is.
    PrivateBus bus;
    std::unique_ptr<FakeSettingsPortal> service;
    std::unique_ptr<ColorSchemePortal> follower;
};

TEST_F(ColorSchemePortalTest, ADarkDesktopTurnsTheWindowDarkAndItsChangesAreFollowed)
{
    FakeSettingsPortal &portal = startPortal<FakeSettingsPortalV2>(Scheme::Dark);
    ColorSchemePortal &scheme = follow();
    // Exactly one call: a portal that answers ReadOne must not be asked with Read as well.
    EXPECT_EQ(portal.calls, QStringList{QStringLiteral("ReadOne")});
    EXPECT_EQ(scheme.scheme(), Scheme::Dark);
    EXPECT_TRUE(dark());

    // The rows run in order on one follower. The two in the middle name another key or group and
    // expect Dark, which is what "dark again" left behind.
    const struct
    {
        const char *name;
        QString group;
        QString key;
        Scheme value;
        Scheme expected;
    } changes[] = {
        {"light", QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), Scheme::Light, Scheme::Light},
        {"dark again", QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), Scheme::Dark, Scheme::Dark},
        {"another key", QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), Scheme::Light, Scheme::Dark},
        {"another group", QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), Scheme::Light, Scheme::Dark},
        {"no preference", QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), Scheme::NoPreference, Scheme::NoPreference},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        // A change that counts is seen; one that does not is followed by one that does, as a marker.
        portal.change(change.group, change.key, uint(change.value));
        if (change.expected != change.value) {
            portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(Scheme::Light));
            ASSERT_TRUE(TestSupport::waitFor([&] { return scheme.scheme() == Scheme::Light; }));
            EXPECT_FALSE(dark());
            portal.change(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), uint(change.expected));
        }
        ASSERT_TRUE(TestSupport::waitFor([&] { return scheme.scheme() == change.expected; }));
        EXPECT_EQ(dark(), change.expected == Scheme::Dark);
    }
    // No preference: the platform theme's own palette, which keeps following the theme;
    // at most the faint secondary text of Qt's built-in one is made readable.
    QPalette secondaryOnly;
    // Built only for its resolve mask, the record of which colours were set explicitly; the black
    // itself is not compared.
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        secondaryOnly.setColor(group, QPalette::PlaceholderText, Qt::black);
    // Fails only if the application set a palette of its own that fixes more than the placeholder
    // text. For example, an explicit Window colour would leave a bit over after the masking.
    EXPECT_FALSE(QGuiApplication::testAttribute(Qt::AA_SetPalette)
                 && (QApplication::palette().resolveMask() & ~secondaryOnly.resolveMask()) != 0);
}

TEST_F(ColorSchemePortalTest, AnOlderPortalIsReadWithRead)
{
    FakeSettingsPortal &portal = startPortal<FakeSettingsPortal>(Scheme::Dark);
    ColorSchemePortal &scheme = follow();
    // This portal has no ReadOne slot, so an attempt at it would be refused by Qt and leave no
    // entry here.
    EXPECT_EQ(portal.calls, QStringList{QStringLiteral("Read")});
    EXPECT_EQ(scheme.scheme(), Scheme::Dark);
    EXPECT_TRUE(dark());
}

TEST_F(ColorSchemePortalTest, WithoutAPortalOrAPreferenceThePlatformsPaletteStays)
{
    // Taken before any follower exists, as the reference for all three cases.
    const QPalette before = QApplication::palette();
    {
        SCOPED_TRACE("no portal on the bus");
        ColorSchemePortal &scheme = follow();
        EXPECT_EQ(scheme.scheme(), Scheme::NoPreference);
        EXPECT_EQ(QApplication::palette(), before);
    }
    // Light counts here too, because the palette SetUp() checked is already light and needs no
    // change.
    for (const Scheme value : {Scheme::NoPreference, Scheme::Light}) {
        SCOPED_TRACE(int(value));
        startPortal<FakeSettingsPortalV2>(value);
        ColorSchemePortal &scheme = follow();
        EXPECT_EQ(scheme.scheme(), value);
        EXPECT_EQ(QApplication::palette(), before);
        // The follower is dropped before the portal, so it does not outlive the service it reads
        // from, and the next round can register its own.
        follower.reset();
        service.reset();
    }
    {
        SCOPED_TRACE("no bus at all");
        // This name belongs to no open connection. The scheme has to be settled straight after
        // construction, as no event loop runs before the check.
        ColorSchemePortal scheme(QDBusConnection(QStringLiteral("not connected")));
        EXPECT_TRUE(scheme.settled());
        EXPECT_EQ(QApplication::palette(), before);
    }
}

} // namespace

#include "ColorSchemePortalTest.moc"

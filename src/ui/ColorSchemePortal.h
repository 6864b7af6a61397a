#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPalette>

// The desktop's light or dark preference, read from the settings portal
// (org.freedesktop.portal.Settings, org.freedesktop.appearance color-scheme) and
// followed while the launcher runs: Qt 6.4 does not ask. Without a portal, or with
// no preference, the platform theme's palette stays. Calls are asynchronous.
class ColorSchemePortal : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *service = "org.freedesktop.portal.Desktop";
    static constexpr const char *path = "/org/freedesktop/portal/desktop";
    static constexpr const char *interface = "org.freedesktop.portal.Settings";
    static constexpr const char *group = "org.freedesktop.appearance";
    static constexpr const char *key = "color-scheme";

    // The portal's values.
    enum class Scheme : uint { NoPreference = 0, Dark = 1, Light = 2 };

    explicit ColorSchemePortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    [[nodiscard]] Scheme scheme() const { return m_scheme; }
    // True once the portal has answered, or told it has none.
    [[nodiscard]] bool settled() const { return m_settled; }

    // The palette for a dark preference under a light platform theme.
    [[nodiscard]] static QPalette darkPalette();
    // palette, made readable where it is Qt's own built-in one: its secondary text
    // is too faint for small text. A desktop's own palette is left as it is.
    [[nodiscard]] static QPalette readable(const QPalette &palette);
    // Makes the application's palette readable; the window calls it before it shows.
    static void useReadablePalette();
    [[nodiscard]] static bool isDark(const QPalette &palette);

Q_SIGNALS:
    void schemeChanged();

private Q_SLOTS:
    void onSettingChanged(const QDBusMessage &change);

private:
    void read(const QString &method);
    void take(const QVariant &value);
    void apply();

    QDBusConnection m_bus;
    QPalette m_platform;
    Scheme m_scheme = Scheme::NoPreference;
    bool m_settled = false;
    bool m_heard = false;   // a change signal came; a late first answer is older
    bool m_applied = false; // the application palette is ours
};

/*
 * Keeps the application's palette in step with the desktop's light or dark preference, read over
 * D-Bus. The constructor subscribes to changes and then asks for the current value without
 * blocking; replies and signals both pass through take, which stores the scheme, and apply, which
 * sets a palette or hands control back to the platform theme. m_heard lets a signal win over a
 * late reply, and m_settled records that the first question is over, answered or not. The object
 * needs a running QApplication, whose palette it remembers as the platform's.
 */
#include "ui/ColorSchemePortal.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QStyle>
#include <QWindow>

namespace {

const QString serviceName = QString::fromLatin1(ColorSchemePortal::service);
const QString objectPath = QString::fromLatin1(ColorSchemePortal::path);
const QString interfaceName = QString::fromLatin1(ColorSchemePortal::interface);
const QString groupName = QString::fromLatin1(ColorSchemePortal::group);
const QString keyName = QString::fromLatin1(ColorSchemePortal::key);

// Read answers a variant inside a variant; ReadOne and the signal one level less.
QVariant unwrapped(QVariant value)
{
    // Peels until a plain value is left, so one function serves each of these shapes; the depth
    // limit bounds the work on a deeply nested value.
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

// Qt's own title bar on Wayland (where the compositor draws none) takes its colours
// from the palette once, when it is made: made again, it follows the new palette.
void redrawClientDecorations()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        // A top margin above zero shows that Qt draws the title bar itself. Frameless windows have
        // no bar to make again.
        if (!window->isVisible() || window->frameMargins().top() <= 0 || (window->flags() & Qt::FramelessWindowHint))
            continue;
        const Qt::WindowFlags flags = window->flags();
        // Noted before the flags change, since the change itself can cost the window its
        // activation.
        const bool active = window->isActive();
        // Setting the same flags again would do nothing, so the frame is taken off and put back to
        // have the title bar rebuilt.
        window->setFlags(flags | Qt::FramelessWindowHint);
        window->setFlags(flags);
        // The compositor may take the keyboard away while the frame changes.
        if (active)
            window->requestActivate();
    }
}

} // namespace

// m_platform is taken before this object sets any palette; apply later compares against it to
// learn what the theme looks like by itself.
ColorSchemePortal::ColorSchemePortal(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_platform(QGuiApplication::palette())
{
    if (!m_bus.isConnected()) {
        // Without a bus there is nothing to wait for; this path settles without emitting
        // schemeChanged.
        m_settled = true;
        return;
    }
    // Subscribing before reading means a change made while the question is under way is not
    // missed.
    m_bus.connect(serviceName, objectPath, interfaceName, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
    read(QStringLiteral("ReadOne"));
}

void ColorSchemePortal::read(const QString &method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName, method);
    call << groupName << keyName;
    // As a child of this object the watcher goes with it, so no reply reaches a destroyed
    // instance.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusMessage reply = finished->reply();
        // Portals before version 2 have only Read.
        if (reply.type() == QDBusMessage::ErrorMessage && method == u"ReadOne"
            && reply.errorName() == u"org.freedesktop.DBus.Error.UnknownMethod") {
            // Happens at most once, because the retry carries a different method name. m_settled
            // stays untouched until the second answer.
            read(QStringLiteral("Read"));
            return;
        }
        // A signal that arrived during the call carries the newer value, which this reply must not
        // overwrite.
        if (!m_heard && reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            take(reply.arguments().constFirst());
        // Reached after an error too, so whoever waits for the first answer is released even when
        // there is no portal.
        m_settled = true;
        Q_EMIT schemeChanged();
    });
}

void ColorSchemePortal::onSettingChanged(const QDBusMessage &change)
{
    // (namespace, key, value)
    const QVariantList arguments = change.arguments();
    // The signal is shared by all of the portal's settings, so other keys are dropped here; the
    // size check also guards the indexing.
    if (arguments.size() != 3 || arguments[0].toString() != groupName || arguments[1].toString() != keyName)
        return;
    m_heard = true;
    take(arguments[2]);
    Q_EMIT schemeChanged();
}

void ColorSchemePortal::take(const QVariant &value)
{
    const QVariant plain = unwrapped(value);
    bool ok = false;
    const uint number = plain.toUInt(&ok);
    // The range is checked before the cast. An unknown number or a value that is no number resets
    // the scheme to NoPreference instead of keeping the earlier one.
    m_scheme = ok && number <= uint(Scheme::Light) ? Scheme(number) : Scheme::NoPreference;
    apply();
}

void ColorSchemePortal::apply()
{
    const bool wantDark = m_scheme == Scheme::Dark;
    // Compared with m_platform, not the current palette, which may be one set below. On a light
    // theme, Dark installs the dark palette; a later Light matches the theme again and undoes it.
    if (m_scheme == Scheme::NoPreference || wantDark == isDark(m_platform)) {
        // The platform theme's own, which keeps following the theme.
        if (m_applied) {
            // An empty palette withdraws the application's own colours. That also drops the
            // readable placeholder colour, so it has to be put back afterwards.
            QApplication::setPalette(QPalette());
            useReadablePalette();
            redrawClientDecorations();
        }
        m_applied = false;
        return;
    }
    QApplication::setPalette(wantDark ? darkPalette() : readable(QApplication::style()->standardPalette()));
    redrawClientDecorations();
    m_applied = true;
}

// Judges by contrast, not by a fixed threshold: the window colour of darkPalette has lightness 46
// against 252 for its text, so it is dark. Equal values count as light.
bool ColorSchemePortal::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QPalette ColorSchemePortal::readable(const QPalette &palette)
{
    const QPalette builtIn = QApplication::style()->standardPalette();
    // One differing role is enough to show that the theme brings its own colours, and those are
    // left alone.
    for (const auto role : {QPalette::Window, QPalette::WindowText, QPalette::PlaceholderText, QPalette::Highlight}) {
        if (palette.color(QPalette::Active, role) != builtIn.color(QPalette::Active, role))
            return palette;
    }
    // Qt's is the text colour at half opacity, 3.9:1 on the window; this is 5.6:1,
    // and over 4.5:1 on the play panel's tint too.
    QPalette result = palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        result.setColor(group, QPalette::PlaceholderText, QColor(0x5E, 0x5E, 0x5E));
    return result;
}

// Calling this again is harmless: once the placeholder differs from the style's own, readable
// returns the palette unchanged and nothing is set.
void ColorSchemePortal::useReadablePalette()
{
    const QPalette current = QApplication::palette();
    const QPalette wanted = readable(current);
    if (wanted == current)
        return;
    // Only the roles that change are set: the rest keeps following the platform theme.
    QPalette changes;
    for (const auto group : {QPalette::Active, QPalette::Inactive})
        changes.setColor(group, QPalette::PlaceholderText, wanted.color(group, QPalette::PlaceholderText));
    QApplication::setPalette(changes);
}

QPalette ColorSchemePortal::darkPalette()
{
    // The colours of the dark palettes Plasma and GNOME hand to Qt programs.
    QPalette palette;
    const QColor window(0x2A, 0x2E, 0x32), text(0xFC, 0xFC, 0xFC), base(0x1B, 0x1E, 0x20);
    // Active and inactive windows get the same colours, so nothing shifts when a window loses
    // focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, QColor(0xA1, 0xA9, 0xB1));
        palette.setColor(group, QPalette::Button, QColor(0x31, 0x36, 0x3B));
        palette.setColor(group, QPalette::ButtonText, text);
        // Dark text on the light blue: 6.7:1 on Play and on chosen text; white would be 2.4:1.
        palette.setColor(group, QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
        palette.setColor(group, QPalette::HighlightedText, base);
        palette.setColor(group, QPalette::Link, QColor(0x1D, 0x99, 0xF3));
        palette.setColor(group, QPalette::ToolTipBase, window);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Light, QColor(0x40, 0x46, 0x4C));
        palette.setColor(group, QPalette::Midlight, QColor(0x36, 0x3B, 0x40));
        palette.setColor(group, QPalette::Mid, QColor(0x24, 0x27, 0x2A));
        palette.setColor(group, QPalette::Dark, QColor(0x14, 0x16, 0x18));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Disabled controls keep the window, button and base colours of the other groups; only their
    // text fades.
    const QColor disabledText(0x6E, 0x71, 0x75);
    palette.setColor(QPalette::Disabled, QPalette::Window, window);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x31, 0x36, 0x3B));
    palette.setColor(QPalette::Disabled, QPalette::Base, base);
    return palette;
}

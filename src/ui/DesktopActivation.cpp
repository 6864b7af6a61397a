#include "ui/DesktopActivation.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

bool onX11()
{
    return QGuiApplication::platformName() == u"xcb";
}

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

xcb_connection_t *x11Connection()
{
    if (!onX11())
        return nullptr;
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, false, std::strlen(name), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(xcb_intern_atom_reply(connection, cookie, nullptr),
                                                                               &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    return screen ? screen->root : xcb_window_t(XCB_WINDOW_NONE);
}

} // namespace

QByteArray DesktopActivation::removeMessage(const QString &startupId)
{
    // Values with spaces, quotes or backslashes are escaped with a backslash.
    QByteArray value;
    for (const char c : startupId.toUtf8()) {
        if (c == ' ' || c == '"' || c == '\\')
            value += '\\';
        value += c;
    }
    return QByteArrayLiteral("remove: ID=") + value;
}

void DesktopActivation::finishStartup(const QString &startupId)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || startupId.isEmpty())
        return;
    const xcb_window_t root = rootWindow(connection);
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    if (root == XCB_WINDOW_NONE || begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;

    // The message, with its terminating zero, goes to the root window in pieces of
    // 20 bytes: the first marked as the beginning, the rest as its continuation.
    QByteArray message = removeMessage(startupId);
    message.append('\0');
    for (qsizetype sent = 0; sent < message.size(); sent += 20) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = root;
        event.type = sent == 0 ? begin : more;
        const qsizetype size = std::min<qsizetype>(20, message.size() - sent);
        std::memcpy(event.data.data8, message.constData() + sent, size_t(size));
        xcb_send_event(connection, false, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char *>(&event));
    }
    xcb_flush(connection);
}

void DesktopActivation::bringToFront(QWidget &window, const QString &startupId, const QString &token)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    if (xcb_connection_t *connection = x11Connection(); connection && !startupId.isEmpty()) {
        // The window manager matches the activation to the start that asked for it
        // (and its time stamp) through the window's startup id.
        const QByteArray id = startupId.toUtf8();
        const xcb_atom_t property = atom(connection, "_NET_STARTUP_ID");
        const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
        if (property != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE)
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), property, utf8, 8,
                                uint32_t(id.size()), id.constData());
    }
    // On Wayland the compositor grants the focus only with the token; Qt's
    // activation request reads it from the environment and uses it up.
    if (const QString wayland = waylandToken(startupId, token); !wayland.isEmpty() && onWayland())
        qputenv("XDG_ACTIVATION_TOKEN", wayland.toUtf8());
    window.activateWindow();
    finishStartup(startupId);
}

QString DesktopActivation::waylandToken(const QString &startupId, const QString &token)
{
    return token.isEmpty() ? startupId : token;
}

void DesktopActivation::prepareFirstActivation(const QString &startupId, const QString &token)
{
    if (!onWayland())
        return;
    if (const QString wayland = waylandToken(startupId, token); !wayland.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", wayland.toUtf8());
    // Qt's xcb plugin takes it out of the environment; here nobody else would.
    qunsetenv("DESKTOP_STARTUP_ID");
}

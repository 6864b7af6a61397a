#pragma once

#include <QByteArray>
#include <QString>

class QWidget;

// Taking the focus the way the desktop allows it. A start from a menu or a launcher
// comes with a startup-notification id (X11) or an activation token (Wayland); the
// window that answers the start uses it, and on X11 the start's busy cursor lasts
// until someone says the start is over.
namespace DesktopActivation {

// Brings window to the front for a start that handed over startupId or token (either
// may be empty), and ends that start's startup sequence on X11.
void bringToFront(QWidget &window, const QString &startupId, const QString &token);

// The token a Wayland window activates with: token, or else startupId. GLib before
// 2.76 passes the token it got from the compositor only as DESKTOP_STARTUP_ID.
[[nodiscard]] QString waylandToken(const QString &startupId, const QString &token);

// Before the first window asks for the focus: on Wayland, hands Qt the token this
// start came with (see waylandToken) and keeps the used startup id from the children.
void prepareFirstActivation(const QString &startupId, const QString &token);

// Sends "remove: ID=startupId" to the X11 desktop: the start is over. Does nothing
// off X11 or for an empty id.
void finishStartup(const QString &startupId);

// The message finishStartup sends, with the id quoted as the startup-notification
// protocol wants it.
[[nodiscard]] QByteArray removeMessage(const QString &startupId);

} // namespace DesktopActivation

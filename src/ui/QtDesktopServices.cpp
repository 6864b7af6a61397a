#include "ui/QtDesktopServices.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

// Opens the folder that holds path, for /a/b/c.txt the folder /a/b, without selecting the file.
void openContainingFolder(const QString &path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

} // namespace

QtDesktopServices::QtDesktopServices(QObject *parent) : QObject(parent) {}

namespace {

// The window the question belongs over: the active one, else the main window, so
// that the desktop opens it on top of that window also while the game has the focus.
QWidget *owner()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (top->inherits("QMainWindow") && top->isVisible())
            return top;
    }
    return nullptr;
}

} // namespace

bool QtDesktopServices::confirm(const QString &title, const QString &message, const QString &button)
{
    QMessageBox box(owner());
    // A title of its own, short enough for a narrow dialog's title bar.
    box.setWindowTitle(button);
    box.setIcon(QMessageBox::NoIcon);
    box.setText(title);
    box.setInformativeText(message);
    QPushButton *action = box.addButton(button, QMessageBox::AcceptRole);
    QPushButton *cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(action);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == action;
}

void QtDesktopServices::setClipboardText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

void QtDesktopServices::openFolder(const QString &folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void QtDesktopServices::revealInFileManager(const QString &path)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openContainingFolder(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous, so a slow or absent file manager never freezes the window.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, fileManagerTimeoutMs), this);
    // path is captured by value, since this runs after the function has returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [path](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            openContainingFolder(path);
        // Not a plain delete: the watcher is still emitting this signal.
        finished->deleteLater();
    });
}

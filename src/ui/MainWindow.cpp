#include "ui/MainWindow.h"

#include "core/AppModel.h"
#include "ui/ColorSchemePortal.h"
#include "ui/ContentView.h"
#include "ui/DesktopActivation.h"
#include "ui/FirstFrame.h"
#include "ui/SetupNotifier.h"
#include "ui/UiProbe.h"
#include "ui/WindowMemory.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QDBusConnection>
#include <QFutureWatcher>
#include <QtConcurrent>

MainWindow::MainWindow(AppModel &model, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_content(new ContentView(model))
{
    setObjectName(QStringLiteral("mainWindow"));
    ColorSchemePortal::useReadablePalette();
    setWindowTitle(QStringLiteral("Lanternvale Platformer"));
    setCentralWidget(m_content);
    WindowMemory::restore(*this);

    auto *quit = new QAction(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("quitAction"));
    // One binding only: on X11 the platform's Quit key is Ctrl+Q too, and two equal
    // bindings make Qt call the key ambiguous and drop it.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // Quitting is closing the one window; closeEvent asks the model.
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
    // A window-modal sheet blocks the window's own shortcuts: the content view
    // gives its sheets the window's actions, so Ctrl+Q quits from them as well.

    // Looking the icon up in the icon theme and reading its pictures takes
    // longer than the rest of the window: the frame comes first. Connecting to
    // the session bus blocks: it is done on a worker, once the window is on the
    // screen.
    FirstFrame::after(*this, [this, &model] {
        setWindowIcon(icon());
        auto *bus = new QFutureWatcher<QDBusConnection>(this);
        connect(bus, &QFutureWatcher<QDBusConnection>::finished, this, [this, &model, bus] {
            bus->deleteLater();
            new SetupNotifier(model, *this, SetupNotifier::longSetup, bus->result());
            new ColorSchemePortal(bus->result(), this);
        });
        bus->setFuture(QtConcurrent::run([] { return QDBusConnection::sessionBus(); }));
    });
    UiProbe::startIfAsked(this);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_model.confirmQuit()) {
        WindowMemory::save(*this);
        event->accept();
    } else
        event->ignore();
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // With the focus on no control at all, the window itself gets the key.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QCoreApplication::sendEvent(m_content, event);
        if (event->isAccepted())
            return;
    }
    QMainWindow::keyPressEvent(event);
}

QIcon MainWindow::icon()
{
    static const QIcon builtIn = [] {
        QIcon icon;
        for (const int size : {48, 64, 128, 256})
            icon.addFile(QStringLiteral(":/icons/%1/lanternvale-platformer.png").arg(size), QSize(size, size));
        return icon;
    }();
    return QIcon::fromTheme(QStringLiteral("lanternvale-platformer"), builtIn);
}

void MainWindow::bringToFront(const QString &startupId, const QString &token)
{
    DesktopActivation::bringToFront(*this, startupId, token);
}

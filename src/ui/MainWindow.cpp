#include "ui/MainWindow.h"

#include "core/AppModel.h"
#include "ui/ContentView.h"
#include "ui/FirstFrame.h"
#include "ui/SetupNotifier.h"
#include "ui/UiProbe.h"

#include <QAction>
#include <QDialog>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QFutureWatcher>
#include <QtConcurrent>

MainWindow::MainWindow(AppModel &model, QWidget *parent)
    : QMainWindow(parent), m_model(model), m_content(new ContentView(model))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Lanternvale Platformer"));
    setCentralWidget(m_content);

    auto *quit = new QAction(QStringLiteral("Quit"), this);
    quit->setObjectName(QStringLiteral("quitAction"));
    // One binding only: on X11 the platform's Quit key is Ctrl+Q too, and two equal
    // bindings make Qt call the key ambiguous and drop it.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    // Quitting is closing the one window; closeEvent asks the model.
    connect(quit, &QAction::triggered, this, &QWidget::close);
    addAction(quit);
    // A window-modal sheet blocks the window's own shortcuts: the sheets carry the
    // action too, so Ctrl+Q quits from them as well.
    for (QDialog *sheet : findChildren<QDialog *>())
        sheet->addAction(quit);

    // Connecting to the session bus blocks: it is done on a worker, once the
    // window is on the screen.
    FirstFrame::after(*this, [this, &model] {
        auto *bus = new QFutureWatcher<QDBusConnection>(this);
        connect(bus, &QFutureWatcher<QDBusConnection>::finished, this, [this, &model, bus] {
            bus->deleteLater();
            new SetupNotifier(model, *this, SetupNotifier::longSetup, bus->result());
        });
        bus->setFuture(QtConcurrent::run([] { return QDBusConnection::sessionBus(); }));
    });
    UiProbe::startIfAsked(this);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_model.confirmQuit())
        event->accept();
    else
        event->ignore();
}

#include "core/AppModel.h"
#include "ui/MainWindow.h"
#include "ui/QtDesktopServices.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lanternvale Platformer"));
    QApplication::setOrganizationName(QStringLiteral("Lanternvale"));
    QApplication::setDesktopFileName(QStringLiteral("lanternvale-platformer"));
    QApplication::setQuitOnLastWindowClosed(true);

    QtDesktopServices services;
    AppModel::setSharedServices(&services);

    MainWindow window(AppModel::shared());
    window.show();
    window.raise();
    window.activateWindow();

    return QApplication::exec();
}

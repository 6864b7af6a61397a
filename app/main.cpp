#include "core/AppModel.h"
#include "core/QuitSignals.h"
#include "core/StartupRecovery.h"
#include "ui/MainWindow.h"
#include "ui/QtDesktopServices.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lanternvale Platformer"));
    QApplication::setOrganizationName(QStringLiteral("Lanternvale"));
    QApplication::setDesktopFileName(QStringLiteral("lanternvale-platformer"));
    QApplication::setQuitOnLastWindowClosed(true);

    if (const auto problem = StartupRecovery::dataFolderProblem()) {
        std::fprintf(stderr, "%s\n", problem->toLocal8Bit().constData());
        // Nobody could answer a box on the offscreen platform.
        if (QGuiApplication::platformName() != u"offscreen")
            QMessageBox::critical(nullptr, QStringLiteral("Lanternvale Platformer"), *problem);
        return 1;
    }

    QtDesktopServices services;
    AppModel::setSharedServices(&services);
    AppModel &model = AppModel::shared();
    QuitSignals::install(model);

    MainWindow window(model);
    window.show();
    window.raise();
    window.activateWindow();

    const int status = QApplication::exec();

    // Quitting during a setup cancels it; let the flow unwind (scratch folders
    // removed) while an event loop still exists.
    if (model.isFlowRunning()) {
        QEventLoop loop;
        QObject::connect(&model, &AppModel::flowFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(10), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return status;
}

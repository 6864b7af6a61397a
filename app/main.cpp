#include "AppTexts.h"
#include "CommandLine.h"
#include "core/AppModel.h"
#include "QuitSignals.h"
#include "SingleInstance.h"
#include "install/NetworkSession.h"
#include "support/AppError.h"
#include "support/Paths.h"
#include "support/ProcessKeeper.h"
#include "ui/DesktopActivation.h"
#include "ui/FirstFrame.h"
#include "ui/FontConfigWarmUp.h"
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
    // A copy started as the keeper of a child's process tree becomes that and nothing else.
    ProcessKeeper::runIfAsked(argc, argv);
    // Before QApplication, so that --help and --version need no display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = CommandLine::parse(arguments);
    if (const int status = answerCommandLine(commandLine); status >= 0)
        return status;

    // First: Qt, the settings, the scratch folders and every child follow the
    // XDG folders and TMPDIR.
    QStringList folderNotes = Paths::settleXdgFolders();
    folderNotes += Paths::settleTempFolder();

    const SingleInstance::Activation activation = SingleInstance::Activation::fromEnvironment();
    FontConfigWarmUp fonts;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lanternvale Platformer"));
    QApplication::setOrganizationName(QStringLiteral("Lanternvale"));
    QApplication::setDesktopFileName(QStringLiteral("lanternvale-platformer"));
    QApplication::setQuitOnLastWindowClosed(true);

    if (const auto problem = Paths::rootProblem()) {
        std::fprintf(stderr, "%s\n", problem->message().toLocal8Bit().constData());
        // Nobody could answer a box on the offscreen platform.
        if (QGuiApplication::platformName() != u"offscreen")
            QMessageBox::critical(nullptr, QStringLiteral("Lanternvale Platformer"), problem->message());
        return 1;
    }

    // A launcher already running for this data folder takes the command line over.
    SingleInstance instance(Paths::root());
    const SingleInstance::Role role = instance.start(arguments, activation);
    if (role == SingleInstance::Role::Forwarded) {
        // This start shows no window, so Qt does not end its startup sequence.
        DesktopActivation::finishStartup(activation.startupId);
        return 0;
    }
    if (role == SingleInstance::Role::Alone)
        qWarning("Cannot tell whether another launcher is running: %s", qPrintable(instance.problem()));

    // The model uses both and goes before them.
    QtDesktopServices services;
    NetworkSession session;
    AppModel model(services, session, {}, nullptr, AppModel::Start::Later);
    for (const QString &note : folderNotes)
        model.log().append(note);
    if (const auto note = SingleInstance::socketNote(Paths::root()))
        model.log().append(*note);
    if (role == SingleInstance::Role::Alone)
        model.log().append(AppTexts::otherLauncherUnknown(instance.problem()));
    QuitSignals::install(model);
    // The lock, the recovery and the first read of the data folder run on a
    // worker while the window is built; the window waits for their outcome, so
    // its first frame shows where the data folder stands, even on a slow disk.
    model.startUp();

    fonts.wait();
    MainWindow window(model);
    model.waitForStartUp();
    DesktopActivation::prepareFirstActivation(activation.startupId, activation.token);
    window.show();
    window.raise();
    window.activateWindow();
    FirstFrame::after(window, [&model, play = commandLine.play] {
        model.startBackgroundWork();
        if (play)
            model.play(); // waits for the start-up, if it is still running
    });
    QObject::connect(&instance, &SingleInstance::received, &window,
                     [&window, &model](const QStringList &later, const SingleInstance::Activation &activation) {
        window.bringToFront(activation.startupId, activation.token);
        if (CommandLine::parse(later).play)
            model.play();
    });

    const int status = QApplication::exec();

    // Quitting during a setup cancels it; let the flow unwind (scratch folders
    // removed) while an event loop still exists.
    model.waitForFlowEnd();
    return status;
}

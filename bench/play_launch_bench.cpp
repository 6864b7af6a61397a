// Play-to-launch time with everything installed on a 20,000-asset project:
// AppModel::play() until the phase is playing and until the game's first line
// reaches the log, against starting the same fake engine script directly with
// QProcess until its first line arrives. The difference is the flow's own checks
// (finding and reading the project, the asset count before step 3).
// Usage: play_launch_bench SCRATCH_DIR [ROUNDS]. Prints both times over the bare start.
#include "BenchKit.h"

#include "core/AppModel.h"
#include "install/EngineManager.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/ProcessKeeper.h"
#include "testlib/FakeDesktopServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <functional>

using BenchKit::seconds;
using BenchKit::spinUntil;

namespace {

// The echo is the line both measurements wait for. With exec, sleep takes over the shell's
// process, so killing that one process leaves no sleep behind, and the game stays up until it is
// stopped.
const QByteArray engineScript = "#!/bin/sh\necho \"Fake game: running\"\nexec sleep 60\n";

} // namespace

// Lays out an installed project and engine, then in each round times play() and after it a bare
// start of the same script. One AppModel serves all rounds, so a round has to end with its flow
// finished before the next play().
int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: play_launch_bench SCRATCH_DIR [ROUNDS]\n");
        return 2;
    }
    const QByteArray home = QByteArray(argv[1]) + "/play-home";
    BenchKit::useOwnHome(home);

    QCoreApplication app(argc, argv);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    constexpr int folders = 200;
    constexpr int perFolder = 100;

    const EngineManager manager(false);
    const QString project = Paths::gameFolder() + QStringLiteral("/cliffline-demo-master");
    BenchKit::writeImportedProject(project, folders, perFolder);
    const QString engine = manager.folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64");
    QDir().mkpath(manager.folder());
    BenchKit::writeFile(engine, engineScript);
    // The script is started directly as a program through its #! line, which needs the execute
    // bit.
    QFile::setPermissions(engine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    BenchKit::writeFile(manager.markerFile(), "");

    FakeDesktopServices services;
    NetworkSession session;
    AppModel model(services, session);
    // The model is built after the files are in place and has to find them complete, or the rounds
    // would time something other than a launch.
    if (model.appState().phase() != Phase(Phase::Kind::Ready)) {
        std::fprintf(stderr, "play-to-launch: the generated install is not ready\n");
        return 1;
    }

    std::vector<double> toPlaying;
    std::vector<double> toFirstLine;
    std::vector<double> bareStart;
    const QString firstLine = QStringLiteral("Fake game: running");
    for (int round = 0; round < rounds; ++round) {
        // The wait below looks at the log's last line. A line left from the round before would end
        // it at once.
        model.log().clear();
        QElapsedTimer timer;
        double playingAt = -1;
        // Keeps the first moment of playing only; -1 means the phase was never reached and fails
        // the round. The lambda refers to this round's timer and playingAt, so it is disconnected
        // before they go out of scope.
        const QMetaObject::Connection watch = QObject::connect(&model.appState(), &AppState::phaseChanged, [&] {
            if (model.appState().phase().kind() == Phase::Kind::Playing && playingAt < 0)
                playingAt = seconds(timer);
        });
        timer.start();
        model.play();
        // An empty log yields an empty string here, which does not match, so the wait goes on.
        const bool started = spinUntil([&] { return model.log().tail(1).value(0) == firstLine; });
        const double lineAt = seconds(timer);
        QObject::disconnect(watch);
        model.stopGame();
        // The flow's end is awaited only if the game started. It keeps the bare start below from
        // running beside a flow that is still stopping.
        if (!started || playingAt < 0 || !spinUntil([&] { return !model.flow().isRunning(); })) {
            std::fprintf(stderr, "play-to-launch: the game did not start\n%s\n",
                         qPrintable(model.log().tail(30).join(QLatin1Char('\n'))));
            return 1;
        }
        toPlaying.push_back(playingAt);
        toFirstLine.push_back(lineAt);

        QProcess bare;
        bare.setProcessChannelMode(QProcess::MergedChannels);
        timer.restart();
        bare.start(engine, {QStringLiteral("--path"), project, QStringLiteral("--windowed")});
        // Output may arrive in pieces shorter than a line, hence the loop. It also ends when the
        // script exits or stays silent for 60 seconds.
        while (!bare.canReadLine() && bare.waitForReadyRead(60000)) {
        }
        bareStart.push_back(seconds(timer));
        bare.kill();
        bare.waitForFinished(-1);
    }
    Paths::removeQuietly(QFile::decodeName(home));

    // Medians keep one slow round from shifting the result. Both ratios are times over the bare
    // start: 120 ms against 40 ms prints 3.00, and 1.00 would mean the flow adds nothing.
    const double playing = BenchKit::median(toPlaying);
    const double line = BenchKit::median(toFirstLine);
    const double bare = BenchKit::median(bareStart);
    std::printf("play-to-launch: play() to playing %.1f ms, to the game's first line %.1f ms; bare QProcess start "
                "to first line %.1f ms; ratio %.2f to playing, %.2f to first line (%d assets, median of %d)\n",
                playing * 1e3, line * 1e3, bare * 1e3, playing / bare, line / bare, folders * perFolder, rounds);
    return 0;
}

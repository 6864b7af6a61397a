// A first Play of the demo game, from nothing installed until the game runs:
// the download from tools/mirror.py on 127.0.0.1 (the game and Debian's headless
// engine), the checksum, both unpacks, the real engine's asset import and the
// launch. Rounds with the launcher's flushes to the disk (syncfs, fsync) alternate
// with rounds where those calls return at once, on the same data folder's disk.
// The difference is what durable installs cost.
// Usage: first_play_bench SCRATCH_DIR [ROUNDS]. Prints both times and the ratio.
#include "BenchKit.h"

#include "core/AppModel.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/ProcessKeeper.h"
#include "testlib/FakeDesktopServices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <dlfcn.h>
#include <functional>

using BenchKit::seconds;
using BenchKit::spinUntil;

namespace {

bool flushesSkipped = false;
double flushSeconds = 0; // spent in the launcher's flushes, this round

int timedFlush(const char *name, int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, name));
    if (flushesSkipped)
        return 0;
    QElapsedTimer timer;
    timer.start();
    const int result = real(fd);
    flushSeconds += seconds(timer);
    return result;
}

} // namespace

// Stand-ins for the C library's calls, for this program only: the launcher's code
// is linked in, so its calls come here.
extern "C" int syncfs(int fd)
{
    return timedFlush("syncfs", fd);
}

extern "C" int fsync(int fd)
{
    return timedFlush("fsync", fd);
}

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_play_bench SCRATCH_DIR [ROUNDS]\n");
        return 2;
    }
    const QByteArray home = QByteArray(argv[1]) + "/first-play-home";
    BenchKit::useOwnHome(home);

    QCoreApplication app(argc, argv);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

    QProcess mirror;
    mirror.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mirror.start(QStringLiteral("python3"),
                 {QStringLiteral(LV_SOURCE_DIR "/tools/mirror.py"), QStringLiteral("--project"),
                  QStringLiteral(LV_SOURCE_DIR "/tests/fixtures/demo-game"), QStringLiteral("--engine"),
                  QStringLiteral("/usr/bin/godot3-server"), QStringLiteral("--port"), QStringLiteral("0"),
                  QStringLiteral("--quiet")});
    QByteArray output;
    spinUntil([&] {
        output += mirror.readAllStandardOutput();
        return output.contains('\n') || mirror.state() == QProcess::NotRunning;
    }, 120000);
    const QByteArray prefix = "Mirror ready at ";
    if (!output.contains(prefix)) {
        std::fprintf(stderr, "first-play: the mirror did not start: %s\n", output.constData());
        return 1;
    }
    qputenv("LANTERNVALE_CODE_HOST", output.mid(output.indexOf(prefix) + prefix.size()).split('\n').first().trimmed());

    FakeDesktopServices services;
    NetworkSession session;
    std::vector<double> durable, unflushed, flushing;
    for (int round = 0; round < 2 * rounds; ++round) {
        flushesSkipped = round % 2 == 1;
        Paths::removeQuietly(Paths::root());
        ::sync(); // every round starts with nothing of another pending
        flushSeconds = 0;
        AppModel model(services, session);
        QElapsedTimer timer;
        timer.start();
        model.play();
        const bool playing = spinUntil([&] { return model.appState().phase().kind() == Phase::Kind::Playing || !model.flow().isRunning(); }, 600000)
            && model.appState().phase().kind() == Phase::Kind::Playing;
        const double took = seconds(timer);
        model.stopGame();
        spinUntil([&] { return !model.flow().isRunning(); }, 60000);
        if (!playing) {
            std::fprintf(stderr, "first-play: the game did not start\n%s\n",
                         qPrintable(model.log().tail(30).join(QLatin1Char('\n'))));
            return 1;
        }
        (flushesSkipped ? unflushed : durable).push_back(took);
        if (!flushesSkipped)
            flushing.push_back(flushSeconds);
    }
    mirror.terminate();
    mirror.waitForFinished(15000);
    Paths::removeQuietly(QFile::decodeName(home));

    const double with = BenchKit::median(durable);
    const double without = BenchKit::median(unflushed);
    std::printf("first-play: first Play of the demo game %.0f ms durable, %.0f ms without flushes (%.0f ms of them "
                "in syncfs/fsync); ratio %.3f (median of %d each)\n",
                with * 1e3, without * 1e3, BenchKit::median(flushing) * 1e3, with / without, rounds);
    return 0;
}

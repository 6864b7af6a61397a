// The launcher's resident memory once a flow is over: after a first Play (the
// download of the demo game and Debian's headless engine from tools/mirror.py,
// the checksum, the unpacks and the import) and Stop, against after a Play and
// Stop of the game thus installed, in the same process.
// Usage: flow_memory_bench SCRATCH_DIR. Prints both, their difference and whether libcrypto is still mapped.
#include "BenchKit.h"

#include "core/AppModel.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/ProcessKeeper.h"
#include "testlib/FakeDesktopServices.h"

#include <cstring>

namespace {

int cryptoMappings()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return static_cast<int>(maps.readAll().count("libcrypto"));
}

// Play until the game runs, Stop, and let the launcher settle; the RSS in kB then.
qint64 playAndStop(AppModel &model)
{
    model.play();
    const bool playing = BenchKit::spinUntil(
        [&] { return model.appState().phase().kind() == Phase::Kind::Playing || !model.flow().isRunning(); }, 600000);
    model.stopGame();
    BenchKit::spinUntil([&] { return !model.flow().isRunning(); }, 60000);
    if (!playing) {
        std::fprintf(stderr, "flow-memory: the game did not start\n%s\n",
                     qPrintable(model.log().tail(30).join(QLatin1Char('\n'))));
        std::exit(1);
    }
    // What the end of the flow queued (the heap given back) runs now.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    return BenchKit::statusKb("VmRSS");
}

} // namespace

// One launcher's flow: "first" from nothing installed, "installed" with everything in place.
int measure(int argc, char **argv, bool first)
{
    QCoreApplication app(argc, argv);
    QProcess mirror;
    if (first && !BenchKit::startMirror(mirror, QStringLiteral(LV_SOURCE_DIR "/tests/fixtures/demo-game")))
        return 1;
    FakeDesktopServices services;
    NetworkSession session;
    if (first)
        Paths::removeQuietly(Paths::root());
    AppModel model(services, session);
    const qint64 rss = playAndStop(model);
    const int mapped = cryptoMappings();
    if (first)
        BenchKit::stopMirror(mirror);
    std::fprintf(stderr, "flow-memory: %s launcher: RssAnon %lld kB, RssFile %lld kB\n", first ? "first" : "second",
                 static_cast<long long>(BenchKit::statusKb("RssAnon")), static_cast<long long>(BenchKit::statusKb("RssFile")));
    std::printf("%lld %d\n", static_cast<long long>(rss), mapped);
    return 0;
}

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: flow_memory_bench SCRATCH_DIR\n");
        return 2;
    }
    const QByteArray home = QByteArray(argv[1]) + "/flow-memory-home";
    BenchKit::useOwnHome(home);
    if (argc > 2)
        return measure(argc, argv, std::strcmp(argv[2], "first") == 0);

    // Each in a launcher of its own, as a player meets them: the first Play, then a later one.
    qint64 rss[2] = {0, 0};
    int mapped[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.start(QStringLiteral("/proc/self/exe"),
                       {QFile::decodeName(argv[1]), i == 0 ? QStringLiteral("first") : QStringLiteral("installed")});
        if (!launcher.waitForFinished(900000) || launcher.exitCode() != 0) {
            std::fprintf(stderr, "flow-memory: the %s launcher failed\n", i == 0 ? "first" : "second");
            return 1;
        }
        const QList<QByteArray> fields = launcher.readAllStandardOutput().trimmed().split('\n').last().split(' ');
        rss[i] = fields.value(0).toLongLong();
        mapped[i] = fields.value(1).toInt();
    }
    QDir(QFile::decodeName(home)).removeRecursively();
    std::printf("flow-memory: RSS after a first Play and Stop %.1f MB, after a Play and Stop of the installed game "
                "%.1f MB; difference %.1f MB (target 5 MB or less); libcrypto mappings after each: %d, %d\n",
                rss[0] / 1024.0, rss[1] / 1024.0, (rss[0] - rss[1]) / 1024.0, mapped[0], mapped[1]);
    return 0;
}

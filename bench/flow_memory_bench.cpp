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
#include "testlib/FakeDesktopServices.h"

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
        [&] { return model.phase().kind() == Phase::Kind::Playing || !model.isFlowRunning(); }, 600000);
    model.stopGame();
    BenchKit::spinUntil([&] { return !model.isFlowRunning(); }, 60000);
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

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: flow_memory_bench SCRATCH_DIR\n");
        return 2;
    }
    const QByteArray home = QByteArray(argv[1]) + "/flow-memory-home";
    BenchKit::useOwnHome(home);
    QCoreApplication app(argc, argv);
    QProcess mirror;
    if (!BenchKit::startMirror(mirror, QStringLiteral(LV_SOURCE_DIR "/tests/fixtures/demo-game")))
        return 1;
    FakeDesktopServices services;
    NetworkSession session;
    Paths::removeQuietly(Paths::root());
    AppModel model(services, session);
    const qint64 afterFirst = playAndStop(model);
    const int mappedAfterFirst = cryptoMappings();
    const qint64 afterInstalled = playAndStop(model);
    BenchKit::stopMirror(mirror);
    Paths::removeQuietly(Paths::root());
    Paths::removeQuietly(QFile::decodeName(home));
    std::printf("flow-memory: RSS after a first Play and Stop %.1f MB, after a Play and Stop of the installed game "
                "%.1f MB; difference %.1f MB (target 5 MB or less); libcrypto mappings after the first flow: %d\n",
                afterFirst / 1024.0, afterInstalled / 1024.0, (afterFirst - afterInstalled) / 1024.0, mappedAfterFirst);
    return 0;
}

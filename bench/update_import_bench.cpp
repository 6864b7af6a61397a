// The import step of an Update after one changed script, against the import
// step of the first install of the same project, in the same run: a project of
// a few thousand real PNG images served by tools/mirror.py, imported by Debian's
// headless engine with the model's real limits (2 s polls, 4 s settle).
// Usage: update_import_bench SCRATCH_DIR [IMAGES]. Prints both steps, the
// engine's own share of each (until the first count of nothing missing) and the ratios.
#include "BenchKit.h"

#include "core/AppModel.h"
#include "install/NetworkSession.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/ProcessKeeper.h"
#include "testlib/FakeDesktopServices.h"

#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>

using BenchKit::seconds;

namespace {

QByteArray image(int index)
{
    QImage picture(64, 64, QImage::Format_RGBA8888);
    picture.fill(QColor::fromHsv(index % 360, 128 + index % 128, 255));
    for (int y = 0; y < 64; y += 8)
        for (int x = (index + y) % 64; x < 64; x += 9)
            picture.setPixelColor(x, y, QColor(index % 256, (index / 256) % 256, y * 4));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

void writeProject(const QString &project, int images)
{
    for (int f = 0; f * 100 < images; ++f)
        QDir().mkpath(project + QStringLiteral("/assets/set%1").arg(f));
    BenchKit::writeFile(project + QStringLiteral("/project.godot"),
                        "config_version=4\n\n[application]\n\nconfig/name=\"Update Bench\"\n"
                        "run/main_scene=\"res://Main.tscn\"\n");
    BenchKit::writeFile(project + QStringLiteral("/Main.tscn"),
                        "[gd_scene load_steps=2 format=2]\n\n[ext_resource path=\"res://Main.gd\" type=\"Script\" id=1]\n\n"
                        "[node name=\"Main\" type=\"Node2D\"]\nscript = ExtResource( 1 )\n");
    BenchKit::writeFile(project + QStringLiteral("/Main.gd"), "extends Node2D\n\nfunc _ready():\n\tprint(\"BENCH_READY\")\n");
    for (int i = 0; i < images; ++i)
        BenchKit::writeFile(project + QStringLiteral("/assets/set%1/image%2.png").arg(i / 100).arg(i), image(i));
}

struct Step
{
    double whole = -1;  // the import line to the game's start
    double engine = -1; // the import line to the first count of nothing missing
};

// Plays until the game runs, stops it; the import step's times from the log's arrival times.
Step playAndMeasure(AppModel &model, const std::function<void()> &start)
{
    QElapsedTimer clock;
    clock.start();
    double importAt = -1;
    double zeroAt = -1;
    qsizetype seen = model.log().tail(LogStore::maxLines).size();
    const QMetaObject::Connection watch = QObject::connect(&model.log(), &LogStore::linesChanged, &model, [&] {
        const QStringList lines = model.log().tail(LogStore::maxLines);
        for (qsizetype i = seen; i < lines.size(); ++i) {
            if (lines[i].startsWith(QStringLiteral("Importing the game's assets")) && importAt < 0)
                importAt = seconds(clock);
            if (lines[i] == QStringLiteral("Import progress: 0 assets still to import") && zeroAt < 0)
                zeroAt = seconds(clock);
        }
        seen = lines.size();
    });
    start();
    const bool playing = BenchKit::spinUntil(
        [&] { return model.appState().phase().kind() == Phase::Kind::Playing || !model.flow().isRunning(); }, 3600 * 1000);
    const double startedAt = seconds(clock);
    model.stopGame();
    BenchKit::spinUntil([&] { return !model.flow().isRunning(); }, 60000);
    QObject::disconnect(watch);
    if (!playing || model.appState().phase().kind() == Phase::Kind::Needs || importAt < 0) {
        std::fprintf(stderr, "update-import: the game did not start after an import\n%s\n",
                     qPrintable(model.log().tail(40).join(QLatin1Char('\n'))));
        std::exit(1);
    }
    return {startedAt - importAt, zeroAt < 0 ? -1 : zeroAt - importAt};
}

} // namespace

int main(int argc, char **argv)
{
    ProcessKeeper::runIfAsked(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: update_import_bench SCRATCH_DIR [IMAGES]\n");
        return 2;
    }
    const QByteArray home = QByteArray(argv[1]) + "/update-import-home";
    BenchKit::useOwnHome(home);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // QImage's PNG writer
    const int images = argc > 2 ? std::atoi(argv[2]) : 3000;
    const QString source = QFile::decodeName(home) + QStringLiteral("/source");
    writeProject(source, images);

    QProcess mirror;
    if (!BenchKit::startMirror(mirror, source))
        return 1;
    FakeDesktopServices services; // answers yes to the Update's question
    NetworkSession session;
    Paths::removeQuietly(Paths::root());
    AppModel model(services, session);
    const Step first = playAndMeasure(model, [&] { model.play(); });

    // Upstream changes one line of the script.
    BenchKit::writeFile(source + QStringLiteral("/Main.gd"),
                        "extends Node2D\n\nfunc _ready():\n\tprint(\"BENCH_READY\")\n\tprint(\"changed\")\n");
    BenchKit::stopMirror(mirror);
    if (!BenchKit::startMirror(mirror, source))
        return 1;
    const Step update = playAndMeasure(model, [&] { model.updateGame(); });
    BenchKit::stopMirror(mirror);
    Paths::removeQuietly(Paths::root());
    Paths::removeQuietly(QFile::decodeName(home));

    std::printf("update-import: import step of a first install of %d images %.1f s (engine until nothing missing "
                "%.1f s), of an Update after one changed script %.1f s (%.1f s); ratio %.3f (engine's own %.3f)\n",
                images, first.whole, first.engine, update.whole, update.engine, update.whole / first.whole,
                first.engine > 0 ? update.engine / first.engine : -1.0);
    return 0;
}

// With the real engine: an Update imports only what changed, and a game's own
// helpers outlive the game when it ends by itself but not when it is stopped.

#include "E2eTestKit.h"

#include "project/ImportChecker.h"
#include "project/ProjectInspector.h"
#include "testlib/ProjectShapes.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>

#include <sys/stat.h>

namespace E2e {
namespace {

using UpdateImport = EngineTest;
using GameHelpers = EngineTest;

const QString shapeReadyLine = QStringLiteral("SHAPE_READY");

// The imported file an asset's sidecar names, with its inode and modification time:
// an import writes a new file and renames it over the old one.
struct Stamp
{
    ino_t inode = 0;
    qint64 modifiedNs = 0;
    QByteArray bytes;
    bool operator==(const Stamp &) const = default;
};

std::optional<Stamp> importedStamp(const QString &project, const QString &asset)
{
    QFile sidecar(project + QLatin1Char('/') + asset + QStringLiteral(".import"));
    if (!sidecar.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QString &target : ImportChecker::sidecarTargets(QString::fromUtf8(sidecar.readAll()), project)) {
        struct stat info{};
        if (::stat(QFile::encodeName(target).constData(), &info) != 0)
            continue;
        QFile data(target);
        if (!data.open(QIODevice::ReadOnly))
            continue;
        return Stamp{info.st_ino, info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec, data.readAll()};
    }
    return std::nullopt;
}

QByteArray otherPng()
{
    QImage image(16, 8, QImage::Format_RGBA8888);
    image.fill(QColor(200, 40, 90));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QString findProject()
{
    return ProjectInspector::findProject(Paths::gameFolder()).value_or(QString());
}

TEST_F(UpdateImport, AnUpdateImportsOnlyWhatChanged)
{
    const QString folder = TestSupport::scratchDir();
    ProjectShapes::Shape shape;
    shape.assets = 6;
    shape.mainScript = "extends Node2D\n\nfunc _ready():\n\tprint(\"" + shapeReadyLine.toUtf8() + "\")\n";
    const QString source = ProjectShapes::write(folder + QStringLiteral("/project"), shape);
    ASSERT_TRUE(startMirror(source));
    makeModel();
    model->play();
    ASSERT_TRUE(waitForLine(shapeReadyLine)) << logText();
    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logText();
    const QString project = findProject();
    ASSERT_FALSE(project.isEmpty());
    const std::optional<Stamp> keptBefore = importedStamp(project, QStringLiteral("assets/sprite0.png"));
    const std::optional<Stamp> changedBefore = importedStamp(project, QStringLiteral("assets/sprite1.png"));
    ASSERT_TRUE(keptBefore && changedBefore) << "the first import left no data for the sprites";

    // Upstream: one script line, one image changed, one image gone.
    TestSupport::writeFile(source + QStringLiteral("/Main.gd"),
                           shape.mainScript + "\tprint(\"one more line\")\n");
    TestSupport::writeFile(source + QStringLiteral("/assets/sprite1.png"), otherPng());
    QFile::remove(source + QStringLiteral("/assets/sprite2.png"));
    mirror.terminate();
    ASSERT_TRUE(mirror.waitForFinished(15000));
    ASSERT_TRUE(startMirror(source));

    const qsizetype from = logLines().size();
    model->updateGame();
    ASSERT_TRUE(waitForLine(shapeReadyLine, from)) << logText();
    EXPECT_TRUE(inOrder(logLines().mid(from),
                        {QStringLiteral("Carried over the engine's imported data of 4 unchanged assets (2 changed or removed)."),
                         QStringLiteral("Game ready at "), QStringLiteral("Importing the game's assets"),
                         QStringLiteral("All assets imported, closing the setup run."), shapeReadyLine}));
    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logText();
    EXPECT_TRUE(Paths::exists(marker()));
    EXPECT_EQ(ImportChecker::missingCount(project), 0);

    // The unchanged image kept its imported file as it was; the changed one has new data.
    EXPECT_EQ(importedStamp(project, QStringLiteral("assets/sprite0.png")), keptBefore)
        << "an unchanged image was imported again";
    const std::optional<Stamp> changedAfter = importedStamp(project, QStringLiteral("assets/sprite1.png"));
    ASSERT_TRUE(changedAfter);
    EXPECT_NE(changedAfter->bytes, changedBefore->bytes) << "the changed image kept its old imported data";
    EXPECT_FALSE(Paths::exists(project + QStringLiteral("/assets/sprite2.png")));
}

// A game whose script starts a helper (OS.execute in the background, and a
// `setsid -f` one), both a sleep named marker, then quits by itself once the
// file quitFile appears.
QString writeHelperGame(const QString &marker, const QString &quitFile)
{
    const QString folder = TestSupport::scratchDir();
    const QByteArray sleep = TestSupport::markedSleep(folder + QStringLiteral("/bin"), marker).toUtf8();
    ProjectShapes::Shape shape;
    shape.name = QStringLiteral("Helper Demo");
    shape.mainScript = "extends Node2D\n\nfunc _ready():\n"
                       "\tOS.execute(\"" + sleep + "\", [\"1000\"], false)\n"
                       "\tOS.execute(\"setsid\", [\"-f\", \"" + sleep + "\", \"1000\"], false)\n"
                       "\tprint(\"" + shapeReadyLine.toUtf8() + "\")\n\n"
                       "func _process(_delta):\n"
                       "\tif File.new().file_exists(\"" + quitFile.toUtf8() + "\"):\n"
                       "\t\tget_tree().quit()\n";
    return ProjectShapes::write(folder + QStringLiteral("/project"), shape);
}

TEST_F(GameHelpers, AGameThatEndsByItselfKeepsItsHelpersAndAStoppedOneLosesThem)
{
    const QString marker = TestSupport::uniqueMarker();
    const QString quitFile = TestSupport::scratchDir() + QStringLiteral("/quit-now");
    ASSERT_TRUE(startMirror(writeHelperGame(marker, quitFile)));
    Timing timing;
    timing.startWatch = std::chrono::seconds(1); // so the end by itself is a normal one
    makeModel(timing);

    // Its own end: the helpers stay.
    model->play();
    ASSERT_TRUE(waitForLine(shapeReadyLine)) << logText();
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).size() == 2; }))
        << "the game did not start both helpers; log:\n" << logText();
    ASSERT_TRUE(TestSupport::waitFor([&] { return !model->appState().stillStarting(); }));
    TestSupport::writeFile(quitFile, {});
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), QStringLiteral("Game closed normally.")) << logText();
    EXPECT_EQ(TestSupport::processesWith(marker).size(), 2) << "a helper the game left running was ended";
    TestSupport::killProcessesWith(marker);
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).isEmpty(); }));

    // Stop: the helpers go with the game.
    QFile::remove(quitFile);
    const qsizetype from = logLines().size();
    model->play();
    ASSERT_TRUE(waitForLine(shapeReadyLine, from)) << logText();
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).size() == 2; }));
    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), stoppedLine);
    EXPECT_EQ(TestSupport::processesWith(marker), QList<qint64>());
    TestSupport::killProcessesWith(marker);
}

} // namespace
} // namespace E2e

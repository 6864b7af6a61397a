// First Plays of projects in the shapes real repositories have, against the real
// engine behind the local mirror: a project holding another project, a
// project.godot with CR LF line ends, and an unnamed project whose save file
// (kept by the engine inside the game folder) must live through an Update.
#include "E2eTestKit.h"

#include "project/SavesFolder.h"
#include "testlib/ProjectShapes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace E2e {
namespace {

const QString runningDetail = QStringLiteral("The game is running in its own window.");
const QString projectLine = QStringLiteral("project.godot: config_version=4 \u2192 Godot 3.x, C#: no, main scene: ");
const QString savedLine = QStringLiteral("SHAPE_SAVED");
const QString foundLine = QStringLiteral("SHAPE_FOUND level 3");

// A main scene whose script keeps a save in user://: written on the first run,
// read back and printed on every later one.
const QByteArray savingScene = "[gd_scene load_steps=2 format=2]\n\n"
                               "[ext_resource path=\"res://Main.gd\" type=\"Script\" id=1]\n\n"
                               "[node name=\"Main\" type=\"Node2D\"]\nscript = ExtResource( 1 )\n";
const QByteArray savingScript = "extends Node2D\n\n"
                                "func _ready():\n"
                                "\tvar file = File.new()\n"
                                "\tif file.file_exists(\"user://savegame.save\"):\n"
                                "\t\tfile.open(\"user://savegame.save\", File.READ)\n"
                                "\t\tprint(\"SHAPE_FOUND \" + file.get_as_text())\n"
                                "\telse:\n"
                                "\t\tfile.open(\"user://savegame.save\", File.WRITE)\n"
                                "\t\tfile.store_string(\"level 3\")\n"
                                "\t\tprint(\"SHAPE_SAVED\")\n"
                                "\tfile.close()\n";

class RealShapes : public EngineTest
{
protected:
    // Serves shape (and whatever extra files) through the mirror; returns the installed project folder.
    QString serveShape(const ProjectShapes::Shape &shape, const QList<QPair<QString, QByteArray>> &extra = {})
    {
        const QString folder = TestSupport::scratchDir() + QStringLiteral("/repository");
        const QString project = ProjectShapes::write(folder, shape);
        for (const auto &[name, bytes] : extra)
            TestSupport::writeFile(project + u'/' + name, bytes);
        // The mirror takes a folder below the fixtures.
        EXPECT_TRUE(startMirror(QDir(TestSupport::fixturesDir()).relativeFilePath(folder)));
        const QString installed = Paths::gameFolder() + QStringLiteral("/cliffline-demo-master");
        return shape.nestedIn.isEmpty() ? installed : installed + u'/' + shape.nestedIn;
    }

    [[nodiscard]] bool waitForRunning() const
    {
        TestSupport::waitFor([this] { return model->appState().statusDetail() == runningDetail || !model->flow().isRunning(); },
                             flowDeadline);
        return model->appState().statusDetail() == runningDetail;
    }

    void stopAndWait()
    {
        model->stopGame();
        ASSERT_TRUE(waitForFlowEnd());
        EXPECT_EQ(logLines().last(), stoppedLine);
    }
};

TEST_F(RealShapes, FirstPlayOfANestedOrCrLfProjectReachesTheRunningGame)
{
    struct Case
    {
        const char *name;
        ProjectShapes::Shape shape;
    };
    ProjectShapes::Shape nested;
    nested.innerProject = QStringLiteral("tools/inner demo");
    nested.assets = 2;
    ProjectShapes::Shape crlf;
    crlf.crlf = true;
    crlf.nestedIn = QStringLiteral("game");
    crlf.copyrightFirst = true;
    for (const Case &c : {Case{"nested project", nested}, Case{"CR LF project.godot", crlf}}) {
        SCOPED_TRACE(c.name);
        const QString project = serveShape(c.shape);
        makeModel();

        model->play();
        ASSERT_TRUE(waitForRunning()) << "status " << model->appState().statusTitle().toStdString() << "; log:\n" << logText();
        EXPECT_TRUE(Paths::exists(marker()));
        EXPECT_TRUE(inOrder(logLines(), {QStringLiteral("Game ready at ") + project, projectLine,
                                         QStringLiteral("All assets imported, closing the setup run."),
                                         QStringLiteral("Step 4 of 4 \u00B7 Starting: Godot --path ") + project}));
        if (!c.shape.innerProject.isEmpty()) {
            // The engine skipped the inner project, and so did the launcher's count.
            EXPECT_FALSE(QFileInfo::exists(project + u'/' + c.shape.innerProject + QStringLiteral("/assets/sprite0.png.import")));
            EXPECT_TRUE(QFileInfo::exists(project + QStringLiteral("/assets/sprite1.png.import")));
        }
        stopAndWait();

        // Set up once: the next Play goes straight to the game.
        const qsizetype from = logLines().size();
        model->play();
        ASSERT_TRUE(waitForRunning()) << logText();
        EXPECT_GE(logLines().mid(from).indexOf(QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping.")), 0)
            << logText();
        stopAndWait();

        model.reset();
        TearDown();
        SetUp();
    }
}

// A project.godot without any config/name line is unnamed for the engine, though
// the window calls it "Game": its saves live in the folder that the Update replaces.
TEST_F(RealShapes, AnUnnamedProjectKeepsItsSaveThroughAnUpdate)
{
    ProjectShapes::Shape unnamed;
    unnamed.name.reset();
    const QString project = serveShape(unnamed, {{QStringLiteral("Main.tscn"), savingScene},
                                                 {QStringLiteral("Main.gd"), savingScript}});
    makeModel();

    model->play();
    ASSERT_TRUE(waitForRunning()) << "status " << model->appState().statusTitle().toStdString() << "; log:\n" << logText();
    EXPECT_GE(logLines().indexOf(savedLine), 0) << logText();
    stopAndWait();
    // With no name the engine keeps user:// in the project folder itself.
    const QString save = project + QStringLiteral("/savegame.save");
    ASSERT_TRUE(QFileInfo::exists(save)) << "the game saved nowhere the launcher looks";

    const qsizetype from = logLines().size();
    model->updateGame();
    ASSERT_TRUE(model->flow().isRunning()) << logText();
    ASSERT_TRUE(waitForRunning()) << "status " << model->appState().statusTitle().toStdString() << "; log:\n" << logText();
    const QStringList update = logLines().mid(from);
    EXPECT_TRUE(inOrder(update, {QStringLiteral("Downloading the game source from GitHub (branch master)\u2026"),
                                 QStringLiteral("Kept "), QStringLiteral("Game ready at ") + project,
                                 QStringLiteral("All assets imported, closing the setup run."), foundLine}));
    EXPECT_EQ(update.indexOf(savedLine), -1) << "the game started over without its save";
    stopAndWait();
    QFile file(save);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("level 3"));
}

// A name with escapes, written as the editor writes it: the engine reads
// Cliff "Line" \ 2 and keeps the saves under its safe form; the launcher finds them there.
TEST_F(RealShapes, ANameWithEscapesFindsTheSavesTheEngineWrote)
{
    ProjectShapes::Shape named;
    named.name = QStringLiteral("Cliff \"Line\" \\ 2");
    serveShape(named, {{QStringLiteral("Main.tscn"), savingScene}, {QStringLiteral("Main.gd"), savingScript}});
    makeModel();

    model->play();
    ASSERT_TRUE(waitForRunning()) << "status " << model->appState().statusTitle().toStdString() << "; log:\n" << logText();
    ASSERT_TRUE(TestSupport::waitFor([this] { return logLines().contains(savedLine); }, flowDeadline)) << logText();
    stopAndWait();

    ASSERT_TRUE(model->appState().info().has_value());
    EXPECT_EQ(model->appState().info()->name, named.name);
    const QString saves = SavesFolder::dataHome() + QStringLiteral("/godot/app_userdata/Cliff -Line- - 2");
    ASSERT_TRUE(QFileInfo::exists(saves + QStringLiteral("/savegame.save"))) << "the engine saved elsewhere";
    EXPECT_EQ(model->savesFolder(), std::optional<QString>(saves));
}

} // namespace
} // namespace E2e

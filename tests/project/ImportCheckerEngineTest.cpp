// The import checker against sidecars written by the real engine.
#include "project/ImportChecker.h"

#include "support/GodotEngine.h"
#include "testlib/ProjectShapes.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

#include <chrono>

using namespace TestSupport;
using namespace std::chrono_literals;

namespace {

const QString engine = QStringLiteral("/usr/bin/godot3-server");

// A valid 1x1 RGBA PNG.
const unsigned char onePixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99, 0x3d,
    0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Runs the engine's import on project and waits until nothing counts as missing.
// The engine may keep running after the import or abort once done; either way
// the count is what tells the import has finished.
void importWithTheEngine(const QString &project)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(engine, GodotEngine::importArguments(project) << QStringLiteral("--quit"));
    ASSERT_TRUE(process.waitForStarted(30000)) << qPrintable(process.errorString());

    const bool imported = waitFor([&] { return ImportChecker::missingCount(project) == 0; }, 120s);
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(30000))
            process.kill();
        process.waitForFinished(30000);
    }
    const QByteArray output = process.readAll();
    EXPECT_TRUE(imported) << "engine output:\n" << output.constData();
}

TEST(ImportCheckerEngine, CountDropsToZeroOnceTheEngineHasImported)
{
    if (!QFileInfo(engine).isExecutable())
        GTEST_SKIP() << qPrintable(engine) << " is not installed; the real-engine import check needs it";

    const QString project = scratchDir();
    writeFile(project + "/project.godot", "config_version=4\n\n[application]\n\nconfig/name=\"Fixture\"\n");
    writeFile(project + "/icon.png", QByteArray(reinterpret_cast<const char *>(onePixelPng), sizeof onePixelPng));
    // The engine must not import this one, and it must not count either.
    writeFile(project + "/docs/.gdignore", "");
    writeFile(project + "/docs/shot.png", QByteArray(reinterpret_cast<const char *>(onePixelPng), sizeof onePixelPng));
    ASSERT_EQ(ImportChecker::missingCount(project), 1);

    importWithTheEngine(project);
    EXPECT_TRUE(QFileInfo::exists(project + "/icon.png.import"));
    EXPECT_FALSE(QFileInfo::exists(project + "/docs/shot.png.import"));
    EXPECT_EQ(ImportChecker::missingCount(project), 0);
}

TEST(ImportCheckerEngine, RealWorldShapesReachZero)
{
    if (!QFileInfo(engine).isExecutable())
        GTEST_SKIP() << qPrintable(engine) << " is not installed; the real-engine import check needs it";

    // CR LF files, no name, and a second project inside that the engine leaves alone.
    ProjectShapes::Shape shape;
    shape.crlf = true;
    shape.name.reset();
    shape.assets = 2;
    shape.innerProject = "demos/inner";
    const QString project = ProjectShapes::write(scratchDir(), shape);
    ASSERT_EQ(ImportChecker::missingCount(project), 2);

    importWithTheEngine(project);
    EXPECT_TRUE(QFileInfo::exists(project + "/assets/sprite1.png.import"));
    EXPECT_FALSE(QFileInfo::exists(project + "/demos/inner/assets/sprite0.png.import"));
    EXPECT_EQ(ImportChecker::missingCount(project), 0);
}

} // namespace

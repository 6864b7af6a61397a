#pragma once

// Shared pieces of the launcher-core tests: a fake Godot program steered by
// files, game and engine archives built with the real zip tool, installs
// written straight to the data folder, and a fixture that records what the
// model publishes.

#include "core/AppModel.h"
#include "core/ModelTestAccess.h"
#include "install/NetworkSession.h"
#include "testlib/FakeDesktopServices.h"
#include "testlib/TestHttpServer.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace CoreKit {

using namespace std::chrono_literals;

inline const QString gamePath = QStringLiteral("/brightforge-demos/cliffline-demo/archive/refs/heads/master.zip");
inline const QString releasePath = QStringLiteral("/godotengine/godot/releases/download/3.5.3-stable/");
inline const QString plainArchiveName = QStringLiteral("Godot_v3.5.3-stable_x11.64.zip");
inline const QString monoArchiveName = QStringLiteral("Godot_v3.5.3-stable_mono_x11_64.zip");
inline const QString archiveTop = QStringLiteral("cliffline-demo-master");

struct TestGame
{
    int configVersion = 4;
    bool csharp = false;
    int assets = 1; // PNG files in assets/
    QString name = QStringLiteral("Cliffline Demo");
};

// The fake engine: with --editor it imports (writes a sidecar and its target
// for every asset unless told not to) and then sleeps until terminated, or
// exits with a chosen code; otherwise it plays: prints a line, sleeps a chosen
// time and exits with a chosen code. Every run appends its arguments to
// control/args. Settings are files in $FAKE_GODOT_CONTROL:
//   lines          lines to print first (default 0)
//   import-delay   seconds to wait before importing (default 0)
//   import-writes  "no" to import nothing
//   import-exit    exit at once with this code after importing
//   play-seconds   how long the game runs (default 0)
//   play-exit      the game's exit code (default 0)
QByteArray fakeEngineScript();

using TestSupport::zipFolder;

// project.godot text for game.
QByteArray projectFile(const TestGame &game);
// Writes a project with game.assets PNG files into folder.
void writeProject(const QString &folder, const TestGame &game);
// What the engine's import leaves: a sidecar per asset and its target under .import.
void writeImported(const QString &project);

QByteArray gameArchive(const TestGame &game);
QByteArray engineArchive(bool csharp);
// SHA512-SUMS.txt naming both archives (and one unrelated file).
QByteArray checksumList(const QByteArray &plain, const QByteArray &mono);

// The folder the flow installs the project to: Game/cliffline-demo-master.
QString installedProject();
// Writes an installed game (already imported when imported is set); returns the project folder.
QString installGame(const TestGame &game, bool imported);
// Writes the fake engine as an installed engine; returns its program.
QString installEngine(bool csharp);
void writeMarker(bool csharp);
QString markerFile(bool csharp);

// Half of a large body, then silence with the connection open.
TestHttpServer::Response stalledResponse();
// The whole body without a Content-Length.
TestHttpServer::Response unsizedResponse(QByteArray body);

// Short limits, so flows take seconds.
Timing fastTiming();

// One model with a recording fake for the desktop services, a test server
// holding the game and both engines, and a control folder for the fake engine.
class CoreTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    AppModel &makeModel(Timing timing = fastTiming(), AppModel::Start start = AppModel::Start::Now);
    void serveEverything(const TestGame &game = {});
    // Sets one control file of the fake engine.
    void control(const QString &name, const QByteArray &value);
    [[nodiscard]] QStringList engineRuns() const;

    // play(), then waits for the flow to end.
    void playToEnd();
    void waitForFlowEnd();
    [[nodiscard]] QStringList logLines() const;
    [[nodiscard]] bool logContains(const QString &line) const;
    // Waits until the game or the engine's import is running.
    [[nodiscard]] bool waitForEngineRun();

    FakeDesktopServices services;
    NetworkSession session;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<AppModel> model;
    QString controlDir;
    QList<Phase> phases;       // every phase the model moved to
    QStringList stepTexts;     // every step text set
    QStringList statusTitles;  // the title after every status change
    QList<double> progressValues;
    QStringList progressTexts;
    QList<std::optional<QString>> failureTexts; // every failure text set
};

} // namespace CoreKit

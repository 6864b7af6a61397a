// The install-and-play flow end to end: real downloads from the test server,
// the real unzip, the real engine install and a fake Godot program.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "install/EngineManager.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>

using namespace CoreKit;

namespace {

// Rebuilds the log line that sums up a downloaded project, so a test can compare whole lines. Each
// arg() call fills the lowest-numbered marker left: projectLine(4, 3, false) gives
// "config_version=4 → Godot 3.x, C#: no". The main scene is fixed here, so a game with another one
// would not match.
QString projectLine(int configVersion, int generation, bool csharp)
{
    return QStringLiteral("project.godot: config_version=%1 \u2192 Godot %2.x, C#: %3, main scene: res://Main.tscn")
        .arg(configVersion)
        .arg(generation)
        .arg(csharp ? QStringLiteral("yes") : QStringLiteral("no"));
}

// Reduces recorded phases to their kinds, for tests that care about the order of phases and not
// about the message a phase such as Phase::needs(message) carries.
QList<Phase::Kind> kinds(const QList<Phase> &phases)
{
    QList<Phase::Kind> result;
    for (const Phase &phase : phases)
        result.append(phase.kind());
    return result;
}

} // namespace

// Adds nothing to CoreTest; it gives these tests their own suite name. The tests share one order:
// prepare the server replies, the installed files and the fake engine's controls, then call
// makeModel(), then play.
class FlowTest : public CoreTest
{
};

// Plays twice with the same model and the same files on disk. The first press has to do all four
// steps; the second has to find their results and go directly to step 4.
TEST_F(FlowTest, FirstRunInstallsEverythingAndASecondPlaySkipsStraightToTheGame)
{
    serveEverything();
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();
    // The phase lists below assume an empty start, so the test stops here if something is already
    // installed.
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));

    playToEnd();

    const QString project = installedProject();
    const QStringList log = logLines();
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << log.join('\n').toStdString();
    EXPECT_FALSE(model->appState().failureText());
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    // Steps 1 and 2 both download, yet they leave a single Downloading entry.
    EXPECT_EQ(kinds(phases), (QList<Phase::Kind>{Phase::Kind::Downloading, Phase::Kind::SettingUp,
                                                 Phase::Kind::Playing, Phase::Kind::Ready}));
    // These checks look for presence only; the order of the steps is checked through the log
    // below.
    EXPECT_TRUE(stepTexts.contains(QStringLiteral("Step 1 of 4 \u00B7 Downloading the game")));
    EXPECT_TRUE(stepTexts.contains(QStringLiteral("Step 2 of 4 \u00B7 Downloading the Godot engine (3.5.3-stable)")));
    EXPECT_TRUE(stepTexts.contains(QStringLiteral("Step 3 of 4 \u00B7 First-time setup, this can take a minute or more")));
    EXPECT_TRUE(stepTexts.contains(QStringLiteral("Step 4 of 4 \u00B7 Play")));
    // The flow's own lines, in order, among those of the other parts.
    const QStringList expectedOrder{
        projectLine(4, 3, false),
        QStringLiteral("Importing the game's assets (Godot 3 has no --headless flag; using --editor --no-window --quit)."),
        QStringLiteral("Import progress: 0 assets still to import"),
        QStringLiteral("All assets imported, closing the setup run."),
        QStringLiteral("Step 4 of 4 \u00B7 Starting: Godot --path ") + project + QStringLiteral(" --windowed"),
        QStringLiteral("Fake game: running"),
        QStringLiteral("Game closed normally."),
    };
    // The search position moves past each line found: a hit at index 5 makes the next search start
    // at 6, so the lines must come in this order while others may stand between them. A line that
    // is not found leaves the position alone, so one gap does not make the lines after it fail
    // too.
    qsizetype at = 0;
    for (const QString &line : expectedOrder) {
        const qsizetype found = log.indexOf(line, at);
        EXPECT_GE(found, 0) << "missing or out of order: " << line.toStdString();
        if (found >= 0)
            at = found + 1;
    }
    EXPECT_EQ(log.last(), QStringLiteral("Game closed normally."));
    EXPECT_FALSE(progressValues.isEmpty());
    // A recorded fraction lies above 0 and at most at 1. When there is no fraction to show,
    // nothing is recorded here, as the test with a download of unknown size relies on.
    for (double value : progressValues) {
        EXPECT_GT(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    // Blank texts do not count: at least one recorded text must hold a visible character.
    EXPECT_FALSE(progressTexts.filter(QRegularExpression(QStringLiteral("\\S"))).isEmpty());
    // Progress and step texts belong to a running flow and must be gone once it has ended.
    EXPECT_EQ(model->appState().progress(), std::nullopt);
    EXPECT_TRUE(model->appState().progressText().isEmpty());
    EXPECT_TRUE(model->appState().stepText().isEmpty());
    // One entry for each engine start, in order: the import run first, then the game in a window,
    // without --resolution because no choice was made yet.
    EXPECT_EQ(engineRuns(), (QStringList{QStringLiteral("--path ") + project + QStringLiteral(" --editor --no-window"),
                                         QStringLiteral("--path ") + project + QStringLiteral(" --windowed")}));
    // An ASSERT, because the next line dereferences the info.
    ASSERT_TRUE(model->appState().info());
    EXPECT_EQ(model->appState().info()->name, QStringLiteral("Cliffline Demo"));
    // The size may arrive after the flow has ended, so it is waited for instead of read at once.
    EXPECT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));

    // Second press: nothing left to do but play, with the player's settings.
    const int gameRequests = server->requestCount(gamePath);
    // Both counts are taken before the second press and compared after it: an unchanged count
    // proves that nothing was fetched again.
    const int engineRequests = server->requestCount(releasePath + plainArchiveName);
    model->setFullscreen(true);
    model->setResolution(ResolutionChoice::R1080);
    // Log and phases are emptied so that the checks below, above all the one on the first five
    // lines, see the second run alone.
    model->log().clear();
    phases.clear();
    playToEnd();

    EXPECT_EQ(kinds(phases), (QList<Phase::Kind>{Phase::Kind::Playing, Phase::Kind::Ready}));
    // The three skip lines and the project line must open the log, with nothing between them. The
    // start line shows that settings changed after the first run reach the engine: R1080 becomes
    // 1920x1080.
    EXPECT_EQ(logLines().mid(0, 5),
              (QStringList{QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping."), projectLine(4, 3, false),
                           QStringLiteral("Step 2 of 4 \u00B7 Engine already installed, skipping."),
                           QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping."),
                           QStringLiteral("Step 4 of 4 \u00B7 Starting: Godot --path ") + project
                               + QStringLiteral(" --fullscreen --resolution 1920x1080")}));
    EXPECT_EQ(server->requestCount(gamePath), gameRequests);
    EXPECT_EQ(server->requestCount(releasePath + plainArchiveName), engineRequests);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
}

// config_version 5 stands for Godot 4, which is refused. The game must be downloaded before that
// can be known, so the refusal comes between step 1 and the engine step, with the project's facts
// already logged and stored in info().
TEST_F(FlowTest, AGodot4ProjectIsRefusedAfterItsFactsAreShown)
{
    TestGame game;
    game.configVersion = 5;
    serveEverything(game);
    // Unknown size: no fraction, but the label still moves.
    server->serve(gamePath, unsizedResponse(gameArchive(game)));
    makeModel();

    playToEnd();

    const QString message = QStringLiteral("This game is made for Godot 4, but this app only knows how to install Godot 3.");
    const QStringList log = logLines();
    EXPECT_EQ(model->appState().phase(), Phase::needs(message));
    EXPECT_EQ(model->appState().statusTitle(), QStringLiteral("Needs something"));
    EXPECT_EQ(model->appState().statusDetail(), message);
    EXPECT_TRUE(log.contains(projectLine(5, 4, false)));
    EXPECT_EQ(log.last(), QStringLiteral("Error: ") + message);
    ASSERT_TRUE(model->appState().info());
    EXPECT_EQ(model->appState().info()->configVersion, 5);
    // The engine step asks for this checksum list, so a count of zero shows that the flow stopped
    // before that step.
    EXPECT_EQ(server->requestCount(releasePath + QStringLiteral("SHA512-SUMS.txt")), 0);
    EXPECT_TRUE(progressValues.isEmpty());
    EXPECT_FALSE(progressTexts.filter(QRegularExpression(QStringLiteral("\\S"))).isEmpty());
    // Fewer than 30 lines: the report holds all of them.
    ASSERT_LT(log.size(), AppModel::failureReportLines);
    EXPECT_EQ(model->appState().failureText(),
              QStringLiteral("What happened: ") + message + QStringLiteral("\n\nLast log lines:\n") + log.join('\n'));

    // A new press clears the report first; this flow then fails again.
    failureTexts.clear();
    phases.clear();
    model->play();
    waitForFlowEnd();
    // Two changes are expected: the old report is cleared to nullopt, then the new one is set. The
    // size is asserted first because first() and last() need a non-empty list.
    ASSERT_EQ(failureTexts.size(), 2);
    EXPECT_EQ(failureTexts.first(), std::nullopt);
    EXPECT_TRUE(failureTexts.last());
    // The refused copy was never installed, so the new press fetches the game again.
    EXPECT_EQ(phases, (QList<Phase>{Phase(Phase::Kind::Downloading), Phase::needs(message)}));
    // One request for each of the two presses.
    EXPECT_EQ(server->requestCount(gamePath), 2);
    EXPECT_FALSE(Paths::exists(Paths::gameFolder()));
    EXPECT_EQ(model->appState().phase(), Phase::needs(message));
}

// The C# flag selects the mono archive, and the setup marker is kept apart for the two kinds of
// engine: the mono marker appears while the plain one stays absent.
TEST_F(FlowTest, ACSharpGameGetsTheMonoEngineAndItsOwnMarker)
{
    TestGame game;
    game.csharp = true;
    serveEverything(game);
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();

    playToEnd();

    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(stepTexts.contains(QStringLiteral("Step 2 of 4 \u00B7 Downloading the Godot engine (3.5.3-stable-mono)")));
    EXPECT_TRUE(logContains(projectLine(4, 3, true)));
    EXPECT_TRUE(QFileInfo::exists(markerFile(true)));
    EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
    EXPECT_EQ(server->requestCount(releasePath + plainArchiveName), 0);
    EXPECT_EQ(server->requestCount(releasePath + monoArchiveName), 1);
    // The folder and the program differ in one character: the folder ends in x11_64, the program
    // in x11.64.
    EXPECT_EQ(EngineManager(true).executable(),
              EngineManager(true).folder() + QStringLiteral("/Godot_v3.5.3-stable_mono_x11_64/Godot_v3.5.3-stable_mono_x11.64"));
}

// Game and engine are installed beforehand, so the flow goes straight to the import. The fake
// engine writes no imports and exits with 0, and the setup must still fail, because 3 assets are
// missing.
TEST_F(FlowTest, AnImportThatLeavesAssetsMissingFailsWithTheLast30Lines)
{
    TestGame game;
    game.assets = 3;
    installGame(game, false);
    installEngine(false);
    control(QStringLiteral("import-writes"), "no");
    control(QStringLiteral("import-exit"), "0");
    // Plenty of engine output, so that the log outgrows the report and the cut to the last lines
    // is really exercised.
    control(QStringLiteral("lines"), "500");
    makeModel();

    playToEnd();

    const QString message = QStringLiteral(
        "The first-time setup did not finish: 3 game assets were not imported (engine exit code 0).");
    EXPECT_EQ(model->appState().phase(), Phase::needs(message));
    EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
    const QStringList last30 = model->log().tail(AppModel::failureReportLines);
    // Exactly 30 lines, with the error itself as the last one; the report repeats them after the
    // message.
    ASSERT_EQ(last30.size(), 30);
    EXPECT_EQ(last30.last(), QStringLiteral("Error: ") + message);
    EXPECT_EQ(model->appState().failureText(),
              QStringLiteral("What happened: ") + message + QStringLiteral("\n\nLast log lines:\n") + last30.join('\n'));
    EXPECT_FALSE(model->appState().stillStarting());
    EXPECT_EQ(model->appState().progress(), std::nullopt);
    // No game start after a failed setup.
    EXPECT_EQ(engineRuns().size(), 1);
}

// The counterpart of the test above: here the engine exits with 1 but every asset ends up
// imported, and the setup counts as done. What decides is the number of missing assets, not the
// exit code.
TEST_F(FlowTest, AMarkerWithAnAssetMissingRunsTheSetupAndAFailingExitCodeStillCounts)
{
    installGame({}, true);
    // Written after installGame, so this asset has no import yet although the marker says the
    // setup is done. The \x89 escape ends before the P, which is no hex digit.
    TestSupport::writeFile(installedProject() + QStringLiteral("/assets/new.png"), "\x89PNG new");
    installEngine(false);
    writeMarker(false);
    control(QStringLiteral("import-exit"), "1");
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();
    // Before the press the marker is enough for Ready; the missing asset is noticed when play
    // runs.
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));

    playToEnd();

    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logContains(QStringLiteral("Importing the game's assets (Godot 3 has no --headless flag; using --editor --no-window --quit).")));
    EXPECT_EQ(logLines().last(), QStringLiteral("Game closed normally."));
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    // The import run and the game. With the marker taken at its word there would be only one.
    EXPECT_EQ(engineRuns().size(), 2);
}

TEST_F(FlowTest, CancelDuringTheDownloadEndsQuietly)
{
    serveEverything();
    // Must follow serveEverything, which sets a good reply for the same path.
    server->serve(gamePath, stalledResponse());
    makeModel();

    model->play();
    // A progress text shows that the transfer is under way, so the cancel hits a running download
    // and not the moment before it.
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().progressText().isEmpty(); }));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Downloading));
    EXPECT_EQ(model->appState().statusDetail(), QStringLiteral("Step 1 of 4 \u00B7 Downloading the game"));
    model->cancelSetup();
    waitForFlowEnd();

    const QStringList log = logLines();
    EXPECT_EQ(log.last(), QStringLiteral("Cancelled."));
    EXPECT_TRUE(log.filter(QStringLiteral("Error: ")).isEmpty());
    EXPECT_EQ(model->appState().failureText(), std::nullopt);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
    // A cancelled download leaves no game folder behind, which is why the phase falls back to
    // NotDownloaded.
    EXPECT_FALSE(Paths::exists(Paths::gameFolder()));
    EXPECT_TRUE(ModelTestAccess::cancelled(*model));
}

TEST_F(FlowTest, CancelDuringTheImportTerminatesTheEngine)
{
    installGame({}, false);
    installEngine(false);
    // The marker is written although nothing is imported, so that its absence at the end proves
    // the flow took it away. Otherwise an interrupted setup could pass for a finished one.
    writeMarker(false);
    control(QStringLiteral("import-writes"), "no");
    makeModel();

    model->play();
    ASSERT_TRUE(waitForEngineRun());
    // The default test game has one asset, hence the 1. Waiting for this line makes sure the
    // watcher has polled at least once before the cancel.
    ASSERT_TRUE(TestSupport::waitFor([this] { return logContains(QStringLiteral("Import progress: 1 assets still to import")); }));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::SettingUp));
    EXPECT_EQ(model->appState().statusTitle(), QStringLiteral("Setting up"));
    model->cancelSetup();
    waitForFlowEnd();
    // Give a late watcher poll the chance to write after the end line.
    QTest::qWait(400);

    const QStringList log = logLines();
    EXPECT_EQ(log.last(), QStringLiteral("Cancelled."));
    EXPECT_TRUE(log.filter(QStringLiteral("Error: ")).isEmpty());
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
    EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
    // The runner lets go of the process once the run is over.
    EXPECT_EQ(ModelTestAccess::runner(*model).process(), nullptr);
    EXPECT_EQ(engineRuns().size(), 1);
}

// A cancel reaches whatever the engine step is waiting on at once: the checksum
// list that never ends, or the engine archive half sent. Never a time-out, never an error.
TEST_F(FlowTest, CancelDuringTheEngineStepEndsAtOnce)
{
    const QString listPath = releasePath + QStringLiteral("SHA512-SUMS.txt");
    const QString archivePath = releasePath + plainArchiveName;
    for (const QString &stalled : {listPath, archivePath}) {
        SCOPED_TRACE(stalled.toStdString());
        // With the game in place, step 1 is skipped and the engine step is the first one that can
        // wait.
        installGame({}, true);
        // Repeated in each round: the archive round needs a good checksum list again, or it would
        // hang on the stalled one left by the round before.
        serveEverything();
        // Under the checksum list's size limit, so only the cancel can end it.
        auto stall = TestHttpServer::Response::withBody(QByteArray(200 * 1024, 'z'));
        stall.ending = TestHttpServer::Ending::Stall;
        server->serve(stalled, stall);
        makeModel();

        model->play();
        // Cancel only once the server has seen the request, so that the flow is really waiting on
        // this reply.
        ASSERT_TRUE(TestSupport::waitFor([&] { return server->requestCount(stalled) >= 1; }));
        EXPECT_EQ(model->appState().statusDetail(), QStringLiteral("Step 2 of 4 \u00B7 Downloading the Godot engine (3.5.3-stable)"));
        model->cancelSetup();
        // Well inside the checksum list's and the download's own 60-second limits.
        ASSERT_TRUE(TestSupport::waitFor([this] { return !model->flow().isRunning(); }, 30s));

        const QStringList log = logLines();
        EXPECT_EQ(log.last(), QStringLiteral("Cancelled."));
        EXPECT_TRUE(log.filter(QStringLiteral("Error: ")).isEmpty());
        EXPECT_EQ(model->appState().failureText(), std::nullopt);
        // NotDownloaded although the game is still on disk, as the next line shows: without an
        // engine the game cannot be played.
        EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
        EXPECT_TRUE(Paths::exists(installedProject()));
        EXPECT_FALSE(Paths::exists(Paths::engineFolder() + QStringLiteral("/3.5.3-stable")));
        // The model goes before the files it works on, and the folder is emptied so that the next
        // round starts without leftovers.
        model.reset();
        Paths::removeQuietly(Paths::root());
    }
}

// Cancel pressed as a reply ends, before the flow takes the reply's failure up:
// the user asked for the cancel, so the end reads "Cancelled.", not the failure.
TEST_F(FlowTest, ACancelBetweenAFailedReplyAndTheFlowResumingEndsAsCancelled)
{
    serveEverything();
    server->serve(gamePath, TestHttpServer::Response::withBody("gone", 404));
    makeModel();
    // Proves that the cancel came from inside the signal handler; if the signal did not fire, the
    // test would not reach the case it is about.
    bool cancelledThere = false;
    // The manager hears of the end first; the flow resumes only from the event loop.
    QObject::connect(&session.manager(), &QNetworkAccessManager::finished, model.get(), [&] {
        cancelledThere = true;
        model->cancelSetup();
    });

    playToEnd();

    EXPECT_TRUE(cancelledThere);
    const QStringList log = logLines();
    EXPECT_EQ(log.last(), QStringLiteral("Cancelled.")) << log.join('\n').toStdString();
    // The 404 must leave no trace for the user: neither an error line nor a failure report.
    EXPECT_TRUE(log.filter(QStringLiteral("Error: ")).isEmpty());
    EXPECT_EQ(model->appState().failureText(), std::nullopt);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
}

// Update, reinstall, removal, the saves folder, the clipboard and quitting.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <atomic>

#include <unistd.h>

using namespace CoreKit;

namespace {

// The alerts are compared with these texts in full, so a change of wording in the model has to be
// repeated here.
const QString updateTitle = QStringLiteral("Update the game?");
const QString updateMessage = QStringLiteral("The game is downloaded again from GitHub. Your save files are kept.");
const QString reinstallTitle = QStringLiteral("Reinstall everything?");
const QString reinstallMessage =
    QStringLiteral("The game and the engine are deleted and downloaded again. Your save files are kept.");
const QString removeTitle = QStringLiteral("Remove everything?");
const QString quitTitle = QStringLiteral("Quit and close the game?");
const QString quitMessage = QStringLiteral("The game is still running. Quitting will close it.");

// The size is set into the middle of a sentence, so it may be a figure or a phrase: "all
// downloaded files" gives "and frees all downloaded files. Your save files".
QString removeMessage(const QString &size)
{
    return QStringLiteral("This deletes the downloaded game and engine and frees ") + size
        + QStringLiteral(". Your save files in Godot's folder are not touched.");
}

// Lays out what the Ready phase needs: a game with its assets imported, an engine and the marker.
// Where the model has to know of them, call this before makeModel() or follow it with
// refreshState().
void installReadyGame(const TestGame &game = {})
{
    installGame(game, true);
    installEngine(false);
    writeMarker(false);
}

} // namespace

// Adds one check, shared by the three busy phases, to the common fixture. The tests lay out files
// and server replies, drive the model through its public actions, and read the outcome from the
// fake desktop services, the log, the disk and the server's request counts. A started flow goes on
// in the background, so a test waits for its end before it looks at the final phase or the last
// log line.
class MaintenanceTest : public CoreTest
{
protected:
    // While busy, every reinstalling action and Play return without a word.
    void expectRefused(Phase::Kind busy)
    {
        SCOPED_TRACE(static_cast<int>(busy));
        // A failed ASSERT leaves only this helper, not the calling test, so the caller has to
        // bring the model into the phase first.
        ASSERT_EQ(model->appState().phase().kind(), busy);
        // What is on disk differs from phase to phase: during the first download there is no game
        // yet. So the state before is compared with the state after, instead of demanding that the
        // files exist.
        const bool gameThere = Paths::exists(Paths::gameFolder());
        const bool markerThere = QFileInfo::exists(markerFile(false));
        const QStringList logBefore = logLines();
        model->updateGame();
        model->reinstall();
        model->removeEverything();
        model->play();
        EXPECT_TRUE(services.alerts.isEmpty());
        EXPECT_FALSE(ModelTestAccess::forceGameDownload(*model));
        EXPECT_EQ(model->appState().phase().kind(), busy);
        EXPECT_EQ(Paths::exists(Paths::gameFolder()), gameThere);
        EXPECT_EQ(QFileInfo::exists(markerFile(false)), markerThere);
        // The running flow may go on logging, so only the earlier lines are compared: with 5 lines
        // before, the first 5 must be unchanged and a sixth is allowed. A cleared log fails.
        EXPECT_EQ(logLines().mid(0, logBefore.size()), logBefore);
    }
};

TEST_F(MaintenanceTest, BusyPhasesRefuseTheActionsSilently)
{
    serveEverything();
    // Takes the place of the good reply that serveEverything() set up, so it has to come second.
    // The download then hangs, and the phase stays Downloading until cancelSetup().
    server->serve(gamePath, stalledResponse());
    makeModel();

    model->play();
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().progressText().isEmpty(); }));
    expectRefused(Phase::Kind::Downloading);
    model->cancelSetup();
    waitForFlowEnd();

    installGame({}, false);
    installEngine(false);
    // With no imported assets written, the setup run has nothing to finish on, and SettingUp lasts
    // until it is cancelled.
    control(QStringLiteral("import-writes"), "no");
    model->play();
    ASSERT_TRUE(waitForEngineRun());
    expectRefused(Phase::Kind::SettingUp);
    model->cancelSetup();
    waitForFlowEnd();

    // Supplies by hand what the cancelled setup did not bring about, so that the third Play goes
    // on to the running game.
    writeImported(installedProject());
    writeMarker(false);
    control(QStringLiteral("play-seconds"), "30");
    model->play();
    ASSERT_TRUE(TestSupport::waitFor([this] { return logContains(QStringLiteral("Fake game: running")); }));
    expectRefused(Phase::Kind::Playing);
    model->stopGame();
    waitForFlowEnd();
    EXPECT_EQ(logLines().last(), QStringLiteral("Game stopped by you."));
}

TEST_F(MaintenanceTest, DeclinedAlertsShowTheirTextsAndChangeNothing)
{
    installReadyGame();
    makeModel();
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));
    services.defaultAnswer = false;

    model->updateGame();
    model->reinstall();
    model->removeEverything();

    ASSERT_EQ(services.alerts.size(), 3);
    // The third text is built from the size the model itself shows, so the alert and the state
    // have to agree on the figure.
    const QList<FakeDesktopServices::Alert> expected{
        {updateTitle, updateMessage, QStringLiteral("Update")},
        {reinstallTitle, reinstallMessage, QStringLiteral("Reinstall")},
        {removeTitle, removeMessage(model->appState().installedSize()), QStringLiteral("Remove")},
    };
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(services.alerts[i].title, expected[i].title);
        EXPECT_EQ(services.alerts[i].message, expected[i].message);
        EXPECT_EQ(services.alerts[i].button, expected[i].button);
    }
    EXPECT_FALSE(model->flow().isRunning());
    EXPECT_FALSE(ModelTestAccess::forceGameDownload(*model));
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    EXPECT_TRUE(Paths::exists(Paths::engineFolder()));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
}

TEST_F(MaintenanceTest, UpdateDownloadsTheGameAgainAndRunsItsSetup)
{
    serveEverything();
    installReadyGame();
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();

    model->updateGame();
    // The flow took the request over at once.
    EXPECT_TRUE(model->flow().isRunning());
    EXPECT_FALSE(ModelTestAccess::forceGameDownload(*model));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Downloading));
    waitForFlowEnd();

    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    // An update fetches the game alone: one request for the game, none for the engine's archive.
    EXPECT_EQ(server->requestCount(gamePath), 1);
    EXPECT_EQ(server->requestCount(releasePath + plainArchiveName), 0);
    EXPECT_TRUE(logContains(QStringLiteral("Step 2 of 4 \u00B7 Engine already installed, skipping.")));
    // The marker left from the earlier install does not spare the new copy its setup; this line
    // shows that an import run took place.
    EXPECT_TRUE(logContains(QStringLiteral("All assets imported, closing the setup run.")));
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
}

TEST_F(MaintenanceTest, ReinstallDeletesGameAndEngineAndInstallsBoth)
{
    serveEverything();
    installReadyGame();
    // No download contains this file, so it disappears only if the old project folder is replaced
    // rather than unpacked over.
    TestSupport::writeFile(installedProject() + QStringLiteral("/stale.txt"), "old");
    control(QStringLiteral("play-seconds"), "1.6");
    makeModel();

    model->reinstall();
    ASSERT_FALSE(phases.isEmpty());
    // The first phase recorded is NotDownloaded: Ready is given up before the new download is
    // reported.
    EXPECT_EQ(phases.first(), Phase(Phase::Kind::NotDownloaded));
    waitForFlowEnd();

    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();
    EXPECT_EQ(server->requestCount(gamePath), 1);
    // Here the engine is fetched as well, where an update leaves this count at 0.
    EXPECT_EQ(server->requestCount(releasePath + plainArchiveName), 1);
    EXPECT_FALSE(QFileInfo::exists(installedProject() + QStringLiteral("/stale.txt")));
}

TEST_F(MaintenanceTest, RemoveEverythingDeletesTheDataFolderAndClearsTheLog)
{
    installReadyGame();
    makeModel();
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));
    // Kept from before the removal, because the model's size becomes empty afterwards while the
    // recorded alert still names the old one.
    const QString size = model->appState().installedSize();
    model->log().append(QStringLiteral("an old line"));

    model->removeEverything();

    ASSERT_EQ(services.alerts.size(), 1);
    EXPECT_EQ(services.alerts[0].message, removeMessage(size));
    EXPECT_FALSE(Paths::exists(Paths::root()));
    EXPECT_TRUE(model->log().tail(10).isEmpty());
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
    EXPECT_EQ(model->appState().info(), std::nullopt);
    // The size is brought up to date later than the phase, hence a wait here and plain checks
    // above.
    EXPECT_TRUE(TestSupport::waitFor([this] { return model->appState().installedSize().isEmpty(); }));

    // Nothing left: the alert names no size, and the log is still cleared.
    model->log().append(QStringLiteral("another line"));
    model->removeEverything();
    ASSERT_EQ(services.alerts.size(), 2);
    EXPECT_EQ(services.alerts[1].message, removeMessage(QStringLiteral("all downloaded files")));
    EXPECT_TRUE(model->log().tail(10).isEmpty());
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
}

TEST_F(MaintenanceTest, AFailedRemovalIsReportedAndKeepsTheLog)
{
    installReadyGame();
    // Deleting a file takes write permission on its folder, not on the file itself. Locking this
    // one folder is therefore enough to keep sprite0.png in place and make the removal fail.
    const QString locked = installedProject() + QStringLiteral("/assets");
    bool immutable = false;
    if (geteuid() == 0) {
        // Root ignores permissions; an immutable folder still cannot lose its entries.
        immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), locked}) == 0;
        // Without the lock the removal would succeed and there would be no failure to look at, so
        // the test is skipped rather than failed.
        if (!immutable)
            GTEST_SKIP() << "running as root without chattr +i";
    } else {
        // Read and execute still let the folder be listed and entered; only changing its entries
        // is denied.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    }
    makeModel();
    model->log().append(QStringLiteral("kept line"));

    model->removeEverything();

    // Unlocked right after the call and before the checks, so that the folder can be deleted again
    // whatever they find.
    if (immutable)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), locked});
    else
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString message = model->appState().phase().message();
    EXPECT_EQ(model->appState().phase().kind(), Phase::Kind::Needs);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Could not remove the files: "))) << message.toStdString();
    // The prefix alone is not enough: some reason has to follow it.
    EXPECT_GT(message.size(), QStringLiteral("Could not remove the files: ").size());
    // A successful removal clears the log, but a failed one has to keep it, since the failure text
    // below quotes its last lines.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("kept line")});
    EXPECT_EQ(model->appState().failureText(),
              QStringLiteral("What happened: ") + message + QStringLiteral("\n\nLast log lines:\n") + QStringLiteral("kept line"));
    EXPECT_TRUE(QFileInfo::exists(locked + QStringLiteral("/sprite0.png")));
}

TEST_F(MaintenanceTest, TheSavesFolderIsShownOnlyWhenItExists)
{
    makeModel();
    EXPECT_EQ(model->savesFolder(), std::nullopt); // no game known
    model->showSaves();
    EXPECT_TRUE(services.openedFolders.isEmpty());

    TestGame game;
    game.name = QStringLiteral("Tether!");
    installReadyGame(game);
    // The model was made before the game was there, so it has to read the state again to learn the
    // project's name.
    ModelTestAccess::refreshState(*model);
    EXPECT_EQ(model->savesFolder(), std::nullopt); // never played, nothing saved

    // Remembered because the variable is unset further down and has to be put back for the code
    // after it.
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    const QString saves = dataHome + QStringLiteral("/godot/app_userdata/Tether!");
    QDir().mkpath(saves);
    EXPECT_EQ(model->savesFolder(), saves);
    model->showSaves();
    EXPECT_EQ(services.openedFolders, QStringList{saves});

    // Without XDG_DATA_HOME the engine uses ~/.local/share.
    qunsetenv("XDG_DATA_HOME");
    const QString homeSaves = QDir::homePath() + QStringLiteral("/.local/share/godot/app_userdata/Tether!");
    // Both answers are only stored here and compared once the environment is restored. The first
    // is taken before the folder exists and must be empty, the second after it was made.
    const auto withoutXdg = model->savesFolder();
    QDir().mkpath(homeSaves);
    const auto withHomeFolder = model->savesFolder();
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    Paths::removeQuietly(QDir::homePath() + QStringLiteral("/.local/share/godot"));
    Paths::removeQuietly(dataHome + QStringLiteral("/godot"));
    EXPECT_EQ(withoutXdg, std::nullopt);
    EXPECT_EQ(withHomeFolder, homeSaves);
}

TEST_F(MaintenanceTest, AProjectNameNeverLeadsTheSavesFolderOutOfTheEnginesFolder)
{
    const QString userData = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/godot/app_userdata");
    // With this folder present, "inner/.." leads to app_userdata itself, which exists. In the same
    // way ".." leads to the godot folder and "../.." to the data home. Each name is thus refused
    // for where it leads, not because nothing is there.
    QDir().mkpath(userData + QStringLiteral("/inner"));
    makeModel();
    for (const QString &name : {QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("inner/.."), QStringLiteral(".")}) {
        TestGame game;
        game.name = name;
        installReadyGame(game);
        ModelTestAccess::refreshState(*model);
        ASSERT_TRUE(model->appState().info());
        // The odd name is read and kept as it stands; only the lookup of the saves folder turns it
        // down.
        EXPECT_EQ(model->appState().info()->name, name);
        EXPECT_EQ(model->savesFolder(), std::nullopt) << name.toStdString();
    }
}

TEST_F(MaintenanceTest, RevealShowsTheDataFolderOrWhereItWouldBe)
{
    makeModel();
    model->showInFileManager();
    installReadyGame();
    model->showInFileManager();
    // The order counts: with no data folder yet, the first call reveals its parent, and after the
    // install the second reveals the folder itself.
    EXPECT_EQ(services.revealedPaths, (QStringList{QFileInfo(Paths::root()).absolutePath(), Paths::root()}));
}

TEST_F(MaintenanceTest, CopyPutsTheReportOrTheLastLogLinesOnTheClipboard)
{
    TestGame game;
    // This version makes Play end in a failure, which gives copyFailure() a report to copy later
    // on.
    game.configVersion = 5;
    installGame(game, true);
    installEngine(false);
    makeModel();

    model->copyFailure();
    // With no failure to report, copyFailure() leaves the clipboard alone and the fake keeps its
    // starting text. copyLog() does write, even if an empty log makes that an empty string.
    EXPECT_EQ(services.clipboardWrites, 0);
    EXPECT_EQ(services.clipboard, QStringLiteral("(untouched)"));
    model->copyLog();
    EXPECT_EQ(services.clipboard, QString());

    playToEnd();
    ASSERT_TRUE(model->appState().failureText());
    model->copyFailure();
    EXPECT_EQ(services.clipboard, *model->appState().failureText());

    QStringList lines;
    for (int i = 0; i < 2100; ++i)
        lines << QStringLiteral("line %1").arg(i);
    // One append with line breaks in it counts as 2100 separate lines.
    model->log().append(lines.join('\n'));
    model->copyLog();
    EXPECT_EQ(services.clipboard, lines.mid(100).join('\n'));
}

TEST_F(MaintenanceTest, QuitAsksOnlyWhileTheGameRuns)
{
    makeModel();
    EXPECT_TRUE(model->confirmQuit()); // not downloaded

    TestGame old;
    // Play ends in the Needs phase with this game, the second of the three idle phases in which
    // quitting asks nothing.
    old.configVersion = 5;
    installGame(old, true);
    installEngine(false);
    playToEnd();
    ASSERT_EQ(model->appState().phase().kind(), Phase::Kind::Needs);
    EXPECT_TRUE(model->confirmQuit());

    installReadyGame();
    ModelTestAccess::refreshState(*model);
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_TRUE(model->confirmQuit());
    // Not downloaded, Needs and Ready have been tried by now, and none of them raised a question.
    EXPECT_TRUE(services.alerts.isEmpty());

    control(QStringLiteral("play-seconds"), "30");
    model->play();
    ASSERT_TRUE(TestSupport::waitFor([this] { return logContains(QStringLiteral("Fake game: running")); }));
    services.answers = {false};
    EXPECT_FALSE(model->confirmQuit());
    ASSERT_EQ(services.alerts.size(), 1);
    EXPECT_EQ(services.alerts[0].title, quitTitle);
    EXPECT_EQ(services.alerts[0].message, quitMessage);
    EXPECT_EQ(services.alerts[0].button, QStringLiteral("Quit"));
    EXPECT_FALSE(ModelTestAccess::userStopped(*model));
    // The event loop turns during this wait, so a stop set off in spite of the No would have time
    // to reach the process before it is checked.
    QTest::qWait(200);
    ASSERT_TRUE(ModelTestAccess::runner(*model).process());
    EXPECT_TRUE(ModelTestAccess::runner(*model).process()->isRunning());

    EXPECT_TRUE(model->confirmQuit());
    // Agreeing marks the stop as the player's own, and the flow then ends with "Game stopped by
    // you." in the log.
    EXPECT_TRUE(ModelTestAccess::userStopped(*model));
    waitForFlowEnd();
    EXPECT_EQ(logLines().last(), QStringLiteral("Game stopped by you."));
}

TEST_F(MaintenanceTest, QuitCancelsARunningSetupWithoutAsking)
{
    serveEverything();
    server->serve(gamePath, stalledResponse());
    makeModel();
    model->play();
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().progressText().isEmpty(); }));
    // The answer is yes at once, but the cancelled flow still needs the event loop to wind up,
    // hence the wait.
    EXPECT_TRUE(model->confirmQuit());
    waitForFlowEnd();
    EXPECT_EQ(logLines().last(), QStringLiteral("Cancelled."));

    installGame({}, false);
    installEngine(false);
    control(QStringLiteral("import-writes"), "no");
    model->play();
    ASSERT_TRUE(waitForEngineRun());
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::SettingUp));
    EXPECT_TRUE(model->confirmQuit());
    waitForFlowEnd();
    EXPECT_EQ(logLines().last(), QStringLiteral("Cancelled."));
    EXPECT_TRUE(services.alerts.isEmpty());
    // Game and engine are both on disk, yet their setup was cut short, so the phase does not
    // become Ready.
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
}

// Everything is installed, so the flow skips the downloads and counts the assets
// while the phase is still Ready: the reinstalling actions are refused all the same.
TEST_F(MaintenanceTest, AFlowCountingAssetsInTheReadyPhaseRefusesTheActions)
{
    installReadyGame();
    makeModel();
    // Both flags are shared with the worker thread that runs the hook, so they are atomic:
    // counting tells the test that the worker has arrived, release lets it go on.
    std::atomic<bool> counting = false;
    std::atomic<bool> release = false;
    ModelTestAccess::setCountHook(*model, [&counting, &release] {
        counting = true;
        // On the worker: no event loop to run, only a deadline.
        QDeadlineTimer deadline(60s);
        while (!release && !deadline.hasExpired())
            QThread::msleep(10);
    });

    model->play();
    ASSERT_TRUE(TestSupport::waitFor([&counting] { return counting.load(); }));
    // The phase alone does not show that the model is busy here, so the actions have to look at
    // the running flow as well.
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    model->updateGame();
    model->reinstall();
    model->removeEverything();
    EXPECT_TRUE(services.alerts.isEmpty());
    EXPECT_FALSE(ModelTestAccess::forceGameDownload(*model));
    EXPECT_TRUE(QFileInfo::exists(installEngine(false)));
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    // The worker is held back until here, so the checks above look at a flow that is still under
    // way.
    release = true;
    waitForFlowEnd();
    EXPECT_TRUE(Paths::exists(Paths::engineFolder()));
}

// Reinstall promised a fresh game: a download that fails or is cancelled, and a
// launcher closed in between, still leave the next Play downloading it.
TEST_F(MaintenanceTest, AReinstallWhoseDownloadDidNotFinishStillDownloadsTheGameNextTime)
{
    // The download is lost in two ways, by a 404 reply and by cancelling a stalled one. Each round
    // ends by deleting the data folder, so the second starts without the first one's files.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed");
        serveEverything();
        installReadyGame();
        if (cancel)
            server->serve(gamePath, stalledResponse());
        else
            server->serve(gamePath, TestHttpServer::Response::withBody("gone", 404));
        makeModel();

        model->reinstall();
        if (cancel) {
            // Progress text shows that the download is under way, so the cancel hits the download
            // and not the steps before it.
            ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().progressText().isEmpty(); }));
            model->cancelSetup();
        }
        waitForFlowEnd();
        ASSERT_TRUE(Paths::exists(installedProject())) << "the old game stays until a new one replaces it";

        // A new start of the launcher: nothing of the promise lives in memory.
        model.reset();
        // Replaces the 404 or stalled reply, so that the new model can fetch the game.
        serveEverything();
        control(QStringLiteral("play-seconds"), "1.6");
        makeModel();
        playToEnd();
        // The old game is still on disk, so only a promise stored outside the destroyed model can
        // cause this request. Had it been lost, step 1 would be logged as skipped.
        EXPECT_EQ(server->requestCount(gamePath), 1) << logLines().join('\n').toStdString();
        EXPECT_FALSE(logContains(QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping.")));
        EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logLines().join('\n').toStdString();

        // Kept once the new copy is in: the next Play skips the download.
        playToEnd();
        // Still 1 and not 2: the finished download has used up the promise.
        EXPECT_EQ(server->requestCount(gamePath), 1);
        EXPECT_TRUE(logContains(QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping.")));
        // The model goes first, so that it no longer works with the data folder when that is
        // deleted.
        model.reset();
        Paths::removeQuietly(Paths::root());
    }
}

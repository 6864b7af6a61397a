/*
 * Runs the launcher's whole flow with a real engine and a local mirror, and checks the log, the
 * phase and the files on disk. Each test starts the mirror, makes a model, presses Play and waits
 * for a title, a log line or the flow's end, while the model's signals fill the timeline. Log
 * positions taken before a further action keep earlier lines from matching. Order matters inside a
 * test: later parts rely on the install, marker and files that earlier parts left. The last test
 * also moves the data folder to a small disk of its own.
 */
#include "E2eTestKit.h"

#include "core/flow/GameRunner.h"
#include "project/ImportChecker.h"
#include "support/ManagedProcess.h"
#include "support/Unzipper.h"

#include <QDir>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <unistd.h>

namespace E2e {
namespace {

// Worked out at each call, while the constants below are built once at start-up, so the path
// follows the data folder in force at that moment.
const QString projectFolder()
{
    return Paths::gameFolder() + QStringLiteral("/cliffline-demo-master");
}

const QString gameDownloadLine = QStringLiteral("Downloading the game source from GitHub (branch master)\u2026");
const QString engineDownloadLine = QStringLiteral("Downloading Godot_v3.5.3-stable_x11.64.zip from godotengine/godot releases\u2026");
const QString importLine = QStringLiteral("Importing the game's assets (Godot 3 has no --headless flag; using --editor --no-window --quit).");
const QString importClosedLine = QStringLiteral("All assets imported, closing the setup run.");
const QString startLine = QStringLiteral("Step 4 of 4 \u00B7 Starting: Godot --path ");
const QString projectLine = QStringLiteral("project.godot: config_version=4 \u2192 Godot 3.x, C#: no, main scene: ");

using EngineFlow = EngineTest;

// Writes "name: a -> b s (d s)" rows, and records each figure as a test property.
class Figures
{
public:
    // Needs both times; if either is missing, the row says so and no property is recorded, so a
    // report holds only measured figures. From 1.5 to 4 it writes 1.50, 4.00 and a difference of
    // 2.50, and records 2.50 under the key.
    void span(const char *key, const char *label, std::optional<double> from, std::optional<double> to)
    {
        m_out << "  " << std::left << std::setw(34) << label;
        if (from && to) {
            // setw covers just the next value and is repeated for each, while fixed, the precision
            // and the alignment stay set on the stream; that is why each row sets left again for
            // its label.
            m_out << std::fixed << std::setprecision(2) << std::right << std::setw(7) << *from << " s -> "
                  << std::setw(7) << *to << " s  (" << (*to - *from) << " s)\n";
            ::testing::Test::RecordProperty(key, QString::number(*to - *from, 'f', 2).toStdString());
        } else {
            m_out << "not seen\n";
        }
    }
    void at(const char *key, const char *label, std::optional<double> when)
    {
        m_out << "  " << std::left << std::setw(34) << label;
        if (when) {
            m_out << std::fixed << std::setprecision(2) << std::right << std::setw(7) << *when << " s\n";
            ::testing::Test::RecordProperty(key, QString::number(*when, 'f', 2).toStdString());
        } else {
            m_out << "not seen\n";
        }
    }
    [[nodiscard]] std::string text() const { return m_out.str(); }

private:
    std::ostringstream m_out;
};

// Plays twice on one data folder. The first run must go through all four steps and leave a marker;
// the second depends on what the first left and must skip to the game.
TEST_F(EngineFlow, FirstPlayInstallsEverythingAndTheSecondStartsAtOnce)
{
    ASSERT_TRUE(startMirror(QStringLiteral("demo-game")));
    makeModel();
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));

    // First Play on an empty data folder.
    timeline.start();
    model->play();
    // Gives up as soon as the flow ends without the title, so a failed install shows its log at
    // once instead of after the 180 s deadline.
    ASSERT_TRUE(waitForTitle(QStringLiteral("Playing"))) << "status " << model->appState().statusTitle().toStdString() << "; log:\n"
                                                         << logText();
    const double playingAt = timeline.now();
    ASSERT_TRUE(waitForLine(readyLine)) << logText();

    EXPECT_EQ(timeline.stepTexts(),
              (QStringList{QStringLiteral("Step 1 of 4 \u00B7 Downloading the game"),
                           QStringLiteral("Step 2 of 4 \u00B7 Downloading the Godot engine (3.5.3-stable)"),
                           QStringLiteral("Step 3 of 4 \u00B7 First-time setup, this can take a minute or more"),
                           QStringLiteral("Step 4 of 4 \u00B7 Play")}));
    const QStringList first = logLines();
    // Each prefix is searched after the line that the last one matched, so one line cannot serve
    // twice and other output may stand between.
    EXPECT_TRUE(inOrder(first, {gameDownloadLine, QStringLiteral("Unpacking the game with unzip\u2026"),
                                QStringLiteral("Game ready at ") + projectFolder(), projectLine,
                                QStringLiteral("Reading the official checksum list (SHA512-SUMS.txt)\u2026"),
                                engineDownloadLine, QStringLiteral("Checksum OK."), importLine, importClosedLine,
                                startLine + projectFolder() + QStringLiteral(" --windowed"), readyLine}));
    EXPECT_FALSE(first.join(QLatin1Char('\n')).contains(QStringLiteral("skipping.")));
    EXPECT_FALSE(first.join(QLatin1Char('\n')).contains(QStringLiteral("Error: ")));
    // The real editor kept running after its import; the watcher closed it, and the setup counts as done.
    EXPECT_TRUE(Paths::exists(marker()));
    EXPECT_EQ(ImportChecker::missingCount(projectFolder()), 0);
    EXPECT_TRUE(QDir(projectFolder() + QStringLiteral("/.import")).exists());
    EXPECT_TRUE(EngineManager(false).executable().has_value());

    // Still running after the 10-second watch.
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Playing));
    EXPECT_FALSE(model->appState().stillStarting());
    ASSERT_NE(ModelTestAccess::runner(*model).process(), nullptr);
    EXPECT_TRUE(ModelTestAccess::runner(*model).process()->isRunning());
    EXPECT_EQ(timeline.titles(), (QStringList{QStringLiteral("Downloading"), QStringLiteral("Setting up"),
                                              QStringLiteral("Starting\u2026"), QStringLiteral("Playing")}));

    // Step boundaries from the step texts (set the moment a step starts), the rest from
    // the arrival of log lines (published in batches every 0.1 s).
    const auto s1 = timeline.step(QStringLiteral("Step 1 of 4"));
    const auto s2 = timeline.step(QStringLiteral("Step 2 of 4"));
    const auto s3 = timeline.step(QStringLiteral("Step 3 of 4"));
    const auto s4 = timeline.step(QStringLiteral("Step 4 of 4"));
    const auto starting = timeline.title(QStringLiteral("Starting\u2026"));
    // Searched only from the moment of Starting, so an earlier title could not give a negative
    // span. If Starting was not seen, the search begins at 0 and span() reports the row as not
    // seen.
    const auto playing = timeline.title(QStringLiteral("Playing"), starting.value_or(0));
    Figures figures;
    figures.span("step1_s", "Step 1 game download + unpack", s1, s2);
    figures.span("step2_s", "Step 2 engine download + verify", s2, s3);
    figures.span("step3_s", "Step 3 first-time setup", s3, s4);
    figures.span("step4_watch_s", "Step 4 \"Starting...\" -> \"Playing\"", starting, playing);
    figures.at("line_game_ready_s", "  line \"Game ready at ...\"", timeline.line(QStringLiteral("Game ready at ")));
    figures.at("line_checksum_ok_s", "  line \"Checksum OK.\"", timeline.line(QStringLiteral("Checksum OK.")));
    figures.at("line_import_zero_s", "  line \"Import progress: 0 ...\"",
               timeline.line(QStringLiteral("Import progress: 0 ")));
    figures.at("line_import_closed_s", "  line \"All assets imported...\"", timeline.line(importClosedLine));
    figures.at("line_starting_s", "  line \"Step 4 of 4 . Starting...\"", timeline.line(startLine));
    figures.at("line_demo_ready_s", "  line TETHER_DEMO_READY", timeline.line(readyLine));
    figures.at("first_play_to_playing_s", "Total: Play -> \"Playing\"", playingAt);
    std::cout << "First Play with the real engine behind the local mirror:\n" << figures.text() << std::flush;

    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), stoppedLine);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_TRUE(Paths::exists(marker()));
    EXPECT_EQ(ModelTestAccess::runner(*model).process(), nullptr);

    // Second Play: everything is there, so it goes straight to the game.
    const qsizetype from = logLines().size();
    // Clears the events and resets the clock, so the exact lists below hold the second run alone.
    // The log is not cleared, which is why its lines are read from the index taken above.
    timeline.start();
    model->play();
    ASSERT_TRUE(waitForTitle(QStringLiteral("Starting\u2026"))) << logText();
    ASSERT_TRUE(waitForTitle(QStringLiteral("Playing"))) << logText();
    const double secondPlayingAt = timeline.now();
    EXPECT_TRUE(inOrder(logLines().mid(from),
                        {QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping."), projectLine,
                         QStringLiteral("Step 2 of 4 \u00B7 Engine already installed, skipping."),
                         QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping."), startLine}));
    // The same constant was matched in the first run, so its absence here means that no import
    // ran, rather than that the wording changed.
    EXPECT_EQ(logLines().mid(from).indexOf(importLine), -1);
    // One entry only: skipped steps do not set a phase of their own, so the model goes from Ready
    // straight to Playing.
    EXPECT_EQ(timeline.phases(), QList<Phase>{Phase(Phase::Kind::Playing)});
    EXPECT_EQ(timeline.titles(), (QStringList{QStringLiteral("Starting\u2026"), QStringLiteral("Playing")}));
    EXPECT_EQ(timeline.stepTexts(), QStringList{QStringLiteral("Step 4 of 4 \u00B7 Play")});
    std::cout << "Second Play -> \"Playing\": " << std::fixed << std::setprecision(2) << secondPlayingAt
              << " s (\"Starting\u2026\" at " << timeline.title(QStringLiteral("Starting\u2026")).value_or(-1) << " s)\n"
              << std::flush;
    RecordProperty("second_play_to_playing_s", QString::number(secondPlayingAt, 'f', 2).toStdString());

    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), stoppedLine);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
}

// Goes through a whole install, then the game ends itself inside the 10-second watch. Exit code 0
// does not save it: the phase must ask for action and the marker must go.
TEST_F(EngineFlow, AGameThatQuitsAtOnceIsAnEarlyExit)
{
    ASSERT_TRUE(startMirror(QStringLiteral("quitting-game")));
    makeModel();

    model->play();
    ASSERT_TRUE(waitForFlowEnd()) << logText();

    ASSERT_EQ(model->appState().phase().kind(), Phase::Kind::Needs) << logText();
    const QString message = model->appState().phase().message();
    const auto match = QRegularExpression(QStringLiteral(
                                              "^The game closed after (\\d+) seconds \\(exit code 0\\), so it did not start properly\\.$"))
                           .match(message);
    ASSERT_TRUE(match.hasMatch()) << message.toStdString();
    EXPECT_LT(match.captured(1).toInt(), 10);
    EXPECT_EQ(logLines().last(), QStringLiteral("Error: ") + message);
    EXPECT_GE(logLines().indexOf(QStringLiteral("QUITTING_DEMO_QUIT")), 0) << logText();
    EXPECT_TRUE(inOrder(logLines(), {importLine, importClosedLine, startLine}));
    ASSERT_TRUE(model->appState().failureText().has_value());
    EXPECT_TRUE(model->appState().failureText()->startsWith(QStringLiteral("What happened: ") + message));
    // The setup did finish, but an early exit takes the marker away so the next Play sets up again.
    EXPECT_FALSE(Paths::exists(marker()));
    EXPECT_EQ(ModelTestAccess::runner(*model).process(), nullptr);
}

// Builds one install and puts it through three actions in turn; each part needs the Ready phase
// and the files that the part before it left. Sentinel files tell a replaced folder from a kept
// one.
TEST_F(EngineFlow, UpdateReinstallAndRemoveEverything)
{
    ASSERT_TRUE(startMirror(QStringLiteral("demo-game")));
    makeModel();

    // Install once; stopping as soon as the game is up is enough here.
    model->play();
    // This line may come before the watch is over. A stop by the user is not an early exit, so the
    // marker and the Ready phase remain.
    ASSERT_TRUE(waitForLine(readyLine)) << logText();
    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logText();

    // Update: the game is downloaded again and set up again; the engine stays.
    const QString gameSentinel = TestSupport::writeFile(projectFolder() + QStringLiteral("/left-from-before"), "x");
    // Lies in the engine's folder through the update, which must keep it, until the reinstall,
    // which must not.
    const QString engineSentinel = TestSupport::writeFile(EngineManager(false).folder() + QStringLiteral("/left-from-before"), "x");
    qsizetype from = logLines().size();
    model->updateGame();
    // The fake alert answers yes at once, so the question is already recorded and the flow already
    // running when updateGame() returns.
    EXPECT_EQ(services.alerts.last().title, QStringLiteral("Update the game?"));
    // The set-up copy stays until the new one has passed its checks and is swapped in.
    EXPECT_TRUE(Paths::exists(marker()));
    ASSERT_TRUE(model->flow().isRunning());
    ASSERT_TRUE(waitForLine(readyLine, from)) << logText();
    EXPECT_TRUE(inOrder(logLines().mid(from),
                        {gameDownloadLine, QStringLiteral("Unpacking the game with unzip\u2026"),
                         QStringLiteral("Game ready at ") + projectFolder(),
                         QStringLiteral("Step 2 of 4 \u00B7 Engine already installed, skipping."), importLine,
                         importClosedLine, startLine, readyLine}));
    EXPECT_FALSE(Paths::exists(gameSentinel)) << "the game folder was not replaced";
    EXPECT_TRUE(Paths::exists(engineSentinel)) << "the update touched the engine";
    EXPECT_TRUE(Paths::exists(marker()));
    EXPECT_FALSE(ModelTestAccess::forceGameDownload(*model));
    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), stoppedLine);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logText();

    // Reinstall: game and engine are deleted and both installed again.
    TestSupport::writeFile(projectFolder() + QStringLiteral("/left-from-before"), "x");
    from = logLines().size();
    model->reinstall();
    EXPECT_EQ(services.alerts.last().title, QStringLiteral("Reinstall everything?"));
    ASSERT_TRUE(model->flow().isRunning());
    // Looked at before the event loop runs again: the deletion is done when reinstall() returns,
    // and the flow later creates the folder anew.
    EXPECT_FALSE(Paths::exists(Paths::engineFolder()));
    ASSERT_TRUE(waitForLine(readyLine, from)) << logText();
    EXPECT_TRUE(inOrder(logLines().mid(from),
                        {gameDownloadLine, QStringLiteral("Game ready at ") + projectFolder(), engineDownloadLine,
                         QStringLiteral("Checksum OK."), importLine, importClosedLine, startLine, readyLine}));
    EXPECT_FALSE(Paths::exists(gameSentinel));
    EXPECT_FALSE(Paths::exists(engineSentinel));
    EXPECT_TRUE(EngineManager(false).executable().has_value());
    EXPECT_TRUE(Paths::exists(marker()));
    model->stopGame();
    ASSERT_TRUE(waitForFlowEnd());
    EXPECT_EQ(logLines().last(), stoppedLine);
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << logText();

    // Remove everything: nothing is left, not even the log.
    model->removeEverything();
    EXPECT_EQ(services.alerts.last().title, QStringLiteral("Remove everything?"));
    EXPECT_FALSE(Paths::exists(Paths::root()));
    EXPECT_TRUE(model->log().tail(LogStore::maxLines).isEmpty());
    // tail() is empty at once, but the published lines follow in batches, so lines() needs a wait.
    EXPECT_TRUE(TestSupport::waitFor([this] { return model->log().lines().isEmpty(); }, 10s));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
    EXPECT_FALSE(model->flow().isRunning());
}

} // namespace


// The data folder on a small tmpfs that the real engine's import finds full:
// the setup is not marked done and says so, and once a little space is freed
// the next Play sets up and plays: a whole import is a finished setup however
// little room it leaves.
TEST_F(EngineFlow, ADiskThatFillsDuringTheImportIsNotSetUpAndPlayAfterFreeingSpacePlays)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // Before any worker thread exists: a mount namespace is a thread's own.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace of its own: " << std::strerror(errno);
    const QString disk = TestSupport::scratchDir();
    // All mounts were made private first, so this one stays out of the rest of the machine's view.
    // Processes started from this thread afterwards inherit the namespace and see the disk. Its
    // 200 MB must hold the game, the engine and the import.
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=200m,mode=0755"), 0)
        << std::strerror(errno);
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    // Set before the model exists, so what the launcher installs goes to the small disk. The old
    // value is put back at the end.
    qputenv("XDG_DATA_HOME", QFile::encodeName(disk));
    const QString filler = disk + QStringLiteral("/filler");
    ASSERT_TRUE(startMirror(QStringLiteral("demo-game")));
    makeModel();
    // Just before the engine starts: no room is left for the import.
    ModelTestAccess::setCountHook(*model, [filler] {
        // The hook can run more than once; the first call fills the disk by the free space of that
        // moment, and later calls find the file and leave.
        if (QFileInfo::exists(filler))
            return;
        QFile file(filler);
        const qint64 room = Unzipper::freeSpace(QFileInfo(filler).absolutePath());
        // max() keeps a negative reading from becoming a size. The file is flushed and closed when
        // it goes out of scope at the end of the hook.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray(std::max<qint64>(room, 0), 'f'));
    });

    model->play();
    ASSERT_TRUE(waitForFlowEnd()) << logText();
    const QString message = model->appState().phase().message();
    // The free amount may read like 0 bytes or 12.5 kB; a figure in MB fails, as that would mean
    // the disk was not full.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^The disk ran full during the first-time setup \(\d+(\.\d)? (bytes|kB) free now\), )"
                                                  R"(so the imported files could not be written\. Free some space and press Play again\.$)"))
                    .match(message)
                    .hasMatch())
        << message.toStdString() << "\n" << logText();
    EXPECT_FALSE(QFileInfo::exists(EngineManager(false).markerFile()));

    // Some space again, far less than a MB but room for this import: Play sets
    // up what the full disk spoiled and plays.
    QFile::remove(filler);
    {
        // The inner block closes the file, so its buffer is written out before the free space is
        // measured below.
        QFile file(filler);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Leaves 64 KiB: with 50 MiB free, that is 52,428,800 - 65,536 = 52,363,264 bytes of
        // filler.
        file.write(QByteArray(std::max<qint64>(Unzipper::freeSpace(disk) - 64 * 1024, 0), 'f'));
    }
    ASSERT_LT(Unzipper::freeSpace(disk), 128 * 1024);
    ModelTestAccess::setCountHook(*model, {});
    model->play();
    EXPECT_TRUE(waitForTitle(QStringLiteral("Playing"))) << model->appState().phase().message().toStdString() << "\n" << logText();
    // The marker now appears although little room is left: a complete import decides, not the free
    // space.
    EXPECT_TRUE(QFileInfo::exists(EngineManager(false).markerFile()));
    model->stopGame();
    EXPECT_TRUE(waitForFlowEnd());
    // The model goes while its data folder is still mounted, and TearDown() then finds none to
    // stop. After that the old path can come back and the disk be detached.
    model.reset();
    qputenv("XDG_DATA_HOME", savedData);
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
}

} // namespace E2e

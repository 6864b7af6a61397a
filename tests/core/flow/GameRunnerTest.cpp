// The engine's command lines and the import run with its watcher, against the
// fake engine program of the core tests.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "testlib/TestKit.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

using namespace CoreKit;
using namespace std::chrono_literals;


// Checks the arguments alone, with no engine started. The window flag is present in either mode,
// while --resolution is added only when a size was chosen: R1440 gives "2560x1440", GameDefault
// gives nothing.
TEST(GameRunnerArguments, FollowThePlayersSettings)
{
    struct Row
    {
        bool fullscreen;
        ResolutionChoice resolution;
        QStringList expected;
    };
    // The space in the path checks that it stays one list entry, neither split nor quoted.
    const QString p = QStringLiteral("/games/a b");
    const Row rows[] = {
        {true, ResolutionChoice::GameDefault, {"--path", p, "--fullscreen"}},
        {false, ResolutionChoice::GameDefault, {"--path", p, "--windowed"}},
        {false, ResolutionChoice::R1440, {"--path", p, "--windowed", "--resolution", "2560x1440"}},
        {true, ResolutionChoice::R720, {"--path", p, "--fullscreen", "--resolution", "1280x720"}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(GameRunner::playArguments(p, row.fullscreen, row.resolution), row.expected);
}

// Runs the import against a script in place of the engine. Each test starts with a fresh project
// of 3 assets without imports, which is where the 3 in the expected log lines comes from.
class GameRunnerTest : public CoreTest
{
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        folder = TestSupport::scratchDir();
        project = folder + QStringLiteral("/project");
        TestGame game;
        game.assets = 3;
        writeProject(project, game);
        engine = TestSupport::writeScript(folder + QStringLiteral("/godot"), fakeEngineScript());
    }
    // The folder holds the engine script and the project, so it is removed last, after the base
    // class has cleaned up.
    void TearDown() override
    {
        CoreTest::TearDown();
        Paths::removeQuietly(folder);
    }

    int runImport() { return runImport(runner); }
    // Runs the import to its end and returns the engine's status. An exception becomes a test
    // failure and -1, a value that no test here expects as a status.
    int runImport(GameRunner &with)
    {
        try {
            return TestSupport::run(with.runImport(engine, project, log.sink()));
        } catch (const std::exception &error) {
            ADD_FAILURE() << error.what();
            return -1;
        }
    }
    // Picks the watcher's lines by how they begin, since by default the engine's own output lands
    // in the same log.
    [[nodiscard]] QStringList watcherLines() const
    {
        return log.tail(LogStore::maxLines).filter(QRegularExpression(QStringLiteral("^(Import progress|All assets|Setup took|The engine made no progress)")));
    }

    QString folder;
    QString project;
    QString engine;
    LogStore log;
    // Short polls and a short settle time keep the tests quick, while the 120 s limit is far
    // enough away not to end a run first. Declared after the log, so it is destroyed before the
    // log its lines go to.
    GameRunner runner{nullptr, Timing{.importPoll = 100ms, .importSettle = 300ms, .importTimeout = 120s}};
};

TEST_F(GameRunnerTest, ClosesTheRunOnceNothingIsLeftToImport)
{
    // The delay outlasts the first polls at 100 ms, so the watcher gets to count all 3 assets as
    // missing.
    control(QStringLiteral("import-delay"), "0.6");
    std::shared_ptr<ManagedProcess> seen;
    // The test is blocked inside runImport while the engine runs, so a timer looks every 10 ms
    // whether the runner holds a process. Keeping the pointer records that it did, even after the
    // runner has dropped its own.
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        if (!seen)
            seen = runner.process();
    });
    probe.start(10);

    const int status = runImport();

    EXPECT_EQ(status, 15); // terminated by the watcher
    // Each count once, as it changes; a poll may catch the import half done.
    const QStringList lines = watcherLines();
    // The shortest log is "3 assets", "0 assets" and the closing line; a poll in the middle of the
    // import may add another count.
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.first(), QStringLiteral("Import progress: 3 assets still to import"));
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{QStringLiteral("Import progress: 0 assets still to import"),
                                                       QStringLiteral("All assets imported, closing the setup run.")}));
    // A set drops duplicates, so equal sizes mean that no line was logged twice.
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
    EXPECT_EQ(engineRuns(), QStringList{QStringLiteral("--path ") + project + QStringLiteral(" --editor --no-window")});
    EXPECT_TRUE(log.tail(LogStore::maxLines).contains(QStringLiteral("Fake editor: importing ") + project));
    EXPECT_TRUE(seen);
    EXPECT_EQ(runner.process(), nullptr);
}

TEST_F(GameRunnerTest, TheEnginesOutputGoesToItsOwnSinkAndTheWatchersLinesToTheLog)
{
    QStringList engineLines;
    const LogSink engineOutput = [&engineLines](const QString &line) { engineLines.append(line); };

    // The last argument takes the engine's output away from the log. Without it both kinds of line
    // share log.sink(), as the test above shows.
    const int status = TestSupport::run(runner.runImport(engine, project, log.sink(), {}, engineOutput));

    EXPECT_EQ(status, 15);
    EXPECT_TRUE(engineLines.contains(QStringLiteral("Fake editor: importing ") + project));
    EXPECT_TRUE(engineLines.filter(QRegularExpression(QStringLiteral("^(Import progress|All assets)"))).isEmpty());
    const QStringList logged = log.tail(LogStore::maxLines);
    EXPECT_EQ(logged, watcherLines());
    EXPECT_TRUE(logged.contains(QStringLiteral("All assets imported, closing the setup run.")));
}

// The engine quits after half a second with all 3 assets missing. The runner just hands back
// status 0; judging the missing assets is left to the flow.
TEST_F(GameRunnerTest, AnEngineThatEndsByItselfReturnsItsStatus)
{
    control(QStringLiteral("import-writes"), "no");
    control(QStringLiteral("import-exit"), "0");
    control(QStringLiteral("import-delay"), "0.5");

    EXPECT_EQ(runImport(), 0);
    // Let a poll that was due come and go: it must stay quiet.
    QTest::qWait(300);

    const QStringList lines = watcherLines();
    EXPECT_FALSE(lines.contains(QStringLiteral("All assets imported, closing the setup run.")));
    // Whether a poll comes before the engine ends depends on timing, so no line and one line are
    // both accepted.
    EXPECT_TRUE(lines.isEmpty() || lines == QStringList{QStringLiteral("Import progress: 3 assets still to import")});
    EXPECT_EQ(runner.process(), nullptr);
}

TEST_F(GameRunnerTest, TheTimeLimitStopsAnImportThatNeverFinishes)
{
    control(QStringLiteral("import-writes"), "no");

    // Without written imports the count stays at 3 and the settle time cannot start, so the 500 ms
    // limit is what ends the run.
    GameRunner limited{nullptr, Timing{.importPoll = 100ms, .importSettle = 300ms, .importTimeout = 500ms}};
    EXPECT_EQ(runImport(limited), 15);

    const QStringList lines = watcherLines();
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), QStringLiteral("Import progress: 3 assets still to import"));
    EXPECT_EQ(lines.last(), QStringLiteral("Setup took too long, stopping it."));
    EXPECT_EQ(lines.size(), 2); // the count never changed
}

// Two limits work side by side: a stall limit of 1 s that engine output renews, and a limit on the
// whole run. The silent engine hits the first long before its 120 s are over; the one that prints
// every 0.1 s outlives it and is stopped by its 3 s limit.
TEST_F(GameRunnerTest, AnEngineThatMakesNoProgressIsClosedAndOneThatTalksIsNot)
{
    struct Row
    {
        const char *name;
        const char *chatter; // seconds between the engine's lines; "none": silent
        std::chrono::milliseconds timeout;
        QString last;
    };
    const Row rows[] = {
        {"silent", "none", 120s, QStringLiteral("The engine made no progress for 1 s; closing it.")},
        {"talking", "0.1", 3s, QStringLiteral("Setup took too long, stopping it.")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row must be judged by its own lines, not by those of the row before.
        log.clear();
        control(QStringLiteral("import-writes"), "no");
        control(QStringLiteral("import-chatter"), row.chatter);
        GameRunner stalling{nullptr, Timing{.importPoll = 100ms, .importSettle = 300ms, .importTimeout = row.timeout,
                                            .importStall = 1000ms}};
        EXPECT_EQ(runImport(stalling), 15);
        const QStringList lines = watcherLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), row.last);
        EXPECT_EQ(lines.filter(QStringLiteral("no progress")).size(), row.last.contains(QStringLiteral("no progress")) ? 1 : 0);
    }
}

TEST_F(GameRunnerTest, AnEngineThatCannotStartThrowsAndLogsNothing)
{
    engine = folder + QStringLiteral("/missing-godot");
    // Calls the runner directly, because the fixture's runImport() would turn the expected
    // exception into a failure.
    const auto error = TestSupport::thrown<PlatformError>(runner.runImport(engine, project, log.sink()));
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message().isEmpty());
    // Three poll intervals: a watcher left running after the failed start would have logged a
    // count by now.
    QTest::qWait(300);
    EXPECT_TRUE(log.tail(LogStore::maxLines).isEmpty());
    EXPECT_EQ(runner.process(), nullptr);
}

TEST_F(GameRunnerTest, TerminateEndsTheHeldRun)
{
    control(QStringLiteral("import-writes"), "no");
    // The timer fires from the event loop while runImport is still waiting, as a cancel would.
    QTimer::singleShot(500, &runner, [this] { runner.terminate(); });
    EXPECT_EQ(runImport(), 15);
    runner.terminate(); // nothing held: nothing happens
}

TEST_F(GameRunnerTest, TheModelsBuiltInTimingPollsEveryTwoSecondsAndSettlesForFour)
{
    // The import writes everything at once: the first count (after one poll)
    // finds nothing missing, and the run may close only after the settle time.
    AppModel model(services, session);
    QElapsedTimer clock;
    clock.start();
    const int status = TestSupport::run(ModelTestAccess::runner(model).runImport(engine, project, log.sink()));
    const qint64 elapsedMs = clock.elapsed();

    EXPECT_EQ(status, 15);
    // The first poll comes after 2 s and the settle time adds 4 s, so at least 6000 ms must pass.
    // There is no upper bound, so a slow machine cannot fail the test.
    EXPECT_GE(elapsedMs, 2000 + 4000);
    EXPECT_EQ(watcherLines(), (QStringList{QStringLiteral("Import progress: 0 assets still to import"),
                                           QStringLiteral("All assets imported, closing the setup run.")}));
}

// Step 4: the game's start, its watch and the reading of its end.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "install/EngineManager.h"
#include "support/LogStore.h"
#include "testlib/TestKit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

using namespace CoreKit;

namespace {

// Game, engine and setup in place, so play() goes straight to step 4.
void installReadyGame()
{
    installGame({}, true);
    installEngine(false);
    writeMarker(false);
}

} // namespace

class LaunchTest : public CoreTest
{
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        installReadyGame();
    }
};

// Plays a game that runs 3.6 s under a watch of 10 s. An exit inside the watch counts as a failed
// start even with exit code 0, and it costs the setup marker.
TEST_F(LaunchTest, AGameThatClosesWithinTheRealWatchDidNotStartAndLosesItsMarker)
{
    control(QStringLiteral("play-seconds"), "3.6");
    makeModel(Timing{}); // the real 10-second watch
    ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));

    QElapsedTimer playing;
    // Connected before play() so the change to Playing is caught as it happens: the clock starts
    // there, and the texts are read while the watch has only begun.
    QObject::connect(&model->appState(), &AppState::phaseChanged, model.get(), [this, &playing] {
        if (model->appState().phase().kind() == Phase::Kind::Playing) {
            playing.start();
            EXPECT_TRUE(model->appState().stillStarting());
            EXPECT_EQ(model->appState().statusTitle(), QStringLiteral("Starting\u2026"));
            EXPECT_EQ(model->appState().statusDetail(),
                      QStringLiteral("The game was launched. Waiting 10 seconds to make sure it stays open."));
        }
    });
    // The watch must not end the starting state while the game still runs.
    QObject::connect(&model->appState(), &AppState::stillStartingChanged, model.get(), [this] {
        // When the flag falls, the runner must already have let go of its process. A watch that
        // ended too early would clear the flag with the process still set.
        if (!model->appState().stillStarting()) {
            EXPECT_EQ(ModelTestAccess::runner(*model).process(), nullptr);
        }
    });
    model->play();
    waitForFlowEnd();
    // Read right after the flow ends, before anything else takes time. Integer division drops the
    // fraction, as the message does: 3700 ms gives 3.
    const qint64 upperBoundSeconds = playing.elapsed() / 1000;

    const auto match = QRegularExpression(QStringLiteral(
                                              "^The game closed after (\\d+) seconds \\(exit code 0\\), so it did not start properly\\.$"))
                           .match(model->appState().phase().message());
    ASSERT_TRUE(match.hasMatch()) << model->appState().phase().message().toStdString();
    // The game ran 3.6 s at least and at most as long as this test watched it:
    // the whole seconds, truncated, lie between.
    const int seconds = match.captured(1).toInt();
    EXPECT_GE(seconds, 3);
    EXPECT_LE(seconds, upperBoundSeconds);
    EXPECT_EQ(logLines().last(), QStringLiteral("Error: ") + model->appState().phase().message());
    EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
    EXPECT_FALSE(model->appState().stillStarting());
    // The next Play runs the setup again.
    ModelTestAccess::refreshState(*model);
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded));
}

// One row of the table: the two byte strings set how long the fake game runs and its exit code,
// and the last two fields are what must come out. The name becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct LaunchCase
{
    const char *name;
    QByteArray seconds;
    QByteArray exitCode;
    Phase outcome;
    QString lastLine;

    friend void PrintTo(const LaunchCase &row, std::ostream *os) { *os << row.name; }
};

// Joins the ready-game fixture with GoogleTest's parameter access. SetUp() runs anew for each row,
// so every row begins with a game, engine and marker in place.
class LaunchReadingTest : public LaunchTest, public ::testing::WithParamInterface<LaunchCase>
{
};

TEST_P(LaunchReadingTest, TheEndIsReadAfterTheWatch)
{
    const LaunchCase &row = GetParam();
    control(QStringLiteral("play-seconds"), row.seconds);
    control(QStringLiteral("play-exit"), row.exitCode);
    // No timing is passed, so the kit's shorter watch applies, and runs of 1.5 s and 2.5 s both
    // outlast it.
    makeModel();

    playToEnd();

    EXPECT_EQ(model->appState().phase(), row.outcome) << logLines().join('\n').toStdString();
    EXPECT_EQ(logLines().last(), row.lastLine);
    // Unlike an early exit, an end after the watch leaves the marker, even with exit code 1: a
    // crash in play does not call for a new setup.
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    EXPECT_FALSE(model->appState().stillStarting());
    EXPECT_EQ(ModelTestAccess::runner(*model).process(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, LaunchReadingTest,
    ::testing::Values(
        // The game runs at least as long as the watch, so this is never early.
        LaunchCase{"AtTheWatchWithCode0", "1.5", "0", Phase(Phase::Kind::Ready), QStringLiteral("Game closed normally.")},
        LaunchCase{"LaterWithCode1", "2.5", "1", Phase::needs(QStringLiteral("The game stopped unexpectedly (exit code 1).")),
                   QStringLiteral("Error: The game stopped unexpectedly (exit code 1).")}),
    [](const auto &info) { return std::string(info.param.name); });

// The phase becomes Playing at launch, while the title says Starting until the watch is over. The
// 30 s run leaves the game alive through both waits, so the turn comes from the watch and not from
// an exit.
TEST_F(LaunchTest, TheStatusTurnsFromStartingToPlayingWhileTheGameRuns)
{
    control(QStringLiteral("play-seconds"), "30");
    makeModel();
    model->play();
    ASSERT_TRUE(TestSupport::waitFor([this] { return model->appState().phase().kind() == Phase::Kind::Playing; }));
    EXPECT_EQ(model->appState().statusTitle(), QStringLiteral("Starting\u2026"));
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().stillStarting(); }));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Playing));
    EXPECT_EQ(model->appState().statusTitle(), QStringLiteral("Playing"));
    EXPECT_EQ(model->appState().statusDetail(), QStringLiteral("The game is running in its own window."));
    EXPECT_EQ(model->appState().stepText(), QStringLiteral("Step 4 of 4 \u00B7 Play"));
    model->stopGame();
    waitForFlowEnd();
    EXPECT_EQ(logLines().last(), QStringLiteral("Game stopped by you."));
}

TEST_F(LaunchTest, AStopByTheUserWinsOverAnEarlyExit)
{
    control(QStringLiteral("play-seconds"), "30");
    makeModel(Timing{});
    model->play();
    // The game's own output shows that it is running before the stop is sent, so the stop meets a
    // live process inside the 10-second watch.
    ASSERT_TRUE(TestSupport::waitFor([this] { return logContains(QStringLiteral("Fake game: running")); }));

    model->stopGame();
    waitForFlowEnd();

    EXPECT_EQ(logLines().last(), QStringLiteral("Game stopped by you."));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    EXPECT_EQ(model->appState().failureText(), std::nullopt);
    EXPECT_TRUE(ModelTestAccess::userStopped(*model));
}

TEST_F(LaunchTest, AnEngineThatCannotStartReportsThePlatformsText)
{
    const QString program = *EngineManager(false).executable();
    // The file stays but loses every execute bit, and even root needs one to run a program. The
    // flow therefore gets as far as step 4 and fails at the start of the process.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
    makeModel();

    playToEnd();

    const QString message = model->appState().phase().message();
    EXPECT_EQ(model->appState().phase().kind(), Phase::Kind::Needs);
    EXPECT_FALSE(message.isEmpty());
    const QStringList log = logLines();
    ASSERT_GE(log.size(), 2);
    EXPECT_TRUE(log.at(log.size() - 2).startsWith(QStringLiteral("Step 4 of 4 \u00B7 Starting: Godot --path ")));
    EXPECT_EQ(log.last(), QStringLiteral("Error: ") + message);
    EXPECT_FALSE(model->appState().stillStarting());
    EXPECT_EQ(ModelTestAccess::runner(*model).process(), nullptr);
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    EXPECT_TRUE(engineRuns().isEmpty());
}

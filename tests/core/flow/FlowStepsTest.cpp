// Single steps of the flow run alone against a recording view.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "core/flow/FetchGameStep.h"
#include "core/flow/InstallEngineStep.h"
#include "core/flow/InstallFlow.h"
#include "core/flow/LaunchStep.h"
#include "core/flow/SetUpStep.h"
#include "install/NetworkSession.h"
#include "support/AppError.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

using namespace CoreKit;

namespace {

// Records what a step shows.
class RecordingView : public FlowView
{
public:
    const Phase &phase() const override { return current; }
    void showPhase(Phase phase) override
    {
        // Keeps the latest phase for phase() to return, beside the full history, so a step that
        // reads the phase back sees what it last showed.
        current = phase;
        phases.append(phase);
    }
    void showStep(const QString &text) override { steps.append(text); }
    void clearProgress() override {}
    void showProgress(std::optional<double>, const QString &) override {}
    // Copied, so a test can still look at it after the step has thrown.
    void showProject(const std::optional<ProjectInfo> &shown, const RepoFacts &) override { info = shown; }
    void showStillStarting(bool) override {}
    void showGameEnded() override {}

    Phase current;
    QList<Phase> phases;
    QStringList steps;
    std::optional<ProjectInfo> info;
};

// Runs single entries of the flow's table with a recording view and a list in place of the log. A
// test fills FlowValues by hand with whatever the earlier steps would have left there.
class FlowStepsTest : public CoreTest
{
protected:
    FlowServices makeServices()
    {
        FlowServices services(view, session, runner, fastTiming());
        // All three logs share one list, so a test sees the lines in the order they were written,
        // whichever log they went to. The lambda captures the fixture, so the services must not
        // outlive it.
        services.log = [this](const QString &line) { lines.append(line); };
        services.importLog = services.log;
        services.gameLog = services.log;
        return services;
    }

    // Runs the table's step number, as the flow would.
    void runStep(int number, FlowServices &services, FlowValues &values)
    {
        // Steps count from 1 and the table from 0, so number 3 takes entry 2, the setup. The entry
        // is also passed to its own function, which gets its number and label from there.
        const FlowStep &step = InstallFlow::steps().at(number - 1);
        TestSupport::run(step.run(services, values, step));
    }

    RecordingView view;
    GameRunner runner;
    QStringList lines;
};

} // namespace

TEST_F(FlowStepsTest, OverAnInstalledCopyTheFirstThreeStepsEachLogTheirNumberedSkipLine)
{
    installGame({}, true);
    installEngine(false);
    writeMarker(false);
    FlowServices services = makeServices();
    // One set of values passes through all three steps, so each finds what the one before it left.
    FlowValues values;

    runStep(1, services, values);
    runStep(2, services, values);
    runStep(3, services, values);

    // The project.godot line belongs to step 2: the engine step reads the project even when the
    // engine is already there.
    EXPECT_EQ(lines, (QStringList{QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping."),
                                  QStringLiteral("project.godot: config_version=4 \u2192 Godot 3.x, C#: no, "
                                                 "main scene: res://Main.tscn"),
                                  QStringLiteral("Step 2 of 4 \u00B7 Engine already installed, skipping."),
                                  QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping.")}));
    // Skip lines go to the log only; the view is never told of a step.
    EXPECT_TRUE(view.steps.isEmpty());
    EXPECT_TRUE(engineRuns().isEmpty());
}

TEST(InstallFlowSteps, EachStepIsNumberedAndNamedByItsEntry)
{
    const QList<FlowStep> &steps = InstallFlow::steps();
    ASSERT_EQ(steps.size(), 4);
    // Comparing the functions pins the order of the table, on which the numbers in the lines
    // depend.
    EXPECT_EQ(steps.at(0).run, &FlowSteps::fetchGame);
    EXPECT_EQ(steps.at(1).run, &FlowSteps::installEngine);
    EXPECT_EQ(steps.at(2).run, &FlowSteps::setUp);
    EXPECT_EQ(steps.at(3).run, &FlowSteps::launch);
    EXPECT_EQ(steps.at(0).line(QStringLiteral("Downloading the game")),
              QStringLiteral("Step 1 of 4 \u00B7 Downloading the game"));
    EXPECT_EQ(steps.at(2).line(QStringLiteral("Already set up, skipping.")),
              QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping."));
    EXPECT_EQ(steps.at(1).label, QStringLiteral("The Godot engine"));
    EXPECT_EQ(steps.at(3).line(steps.at(3).label), QStringLiteral("Step 4 of 4 \u00B7 Play"));
}

TEST_F(FlowStepsTest, TheGameStepSkipsAnInstalledGameAndHandsItsFolderOn)
{
    const QString project = installGame({}, true);
    FlowServices services = makeServices();
    FlowValues values;

    runStep(1, services, values);

    EXPECT_EQ(values.project, project);
    // Skipping the download leaves this flag false.
    EXPECT_FALSE(values.projectChecked);
    EXPECT_TRUE(view.phases.isEmpty());
    EXPECT_EQ(lines, QStringList{QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping.")});
}

TEST_F(FlowStepsTest, TheEngineStepRefusesAGodot4ProjectBeforeAnyDownload)
{
    TestGame game;
    game.configVersion = 5;
    FlowServices services = makeServices();
    FlowValues values;
    // Step 1 does not run here, so the folder it would hand on is set directly.
    values.project = installGame(game, false);

    EXPECT_THROW(runStep(2, services, values), AppError);

    // The project's facts reach the view before the step throws, so the refused version can still
    // be shown. Fatal if absent, since the next line dereferences it.
    ASSERT_TRUE(view.info);
    EXPECT_EQ(view.info->configVersion, 5);
    EXPECT_TRUE(view.phases.isEmpty());
    // Still null, so the refusal came before a downloader was set.
    EXPECT_EQ(values.downloader, nullptr);
}

TEST_F(FlowStepsTest, TheSetupStepSkipsAMarkedProjectWithNothingMissing)
{
    FlowServices services = makeServices();
    FlowValues values;
    // The marker alone would not be enough for a skip: an asset without its import makes the setup
    // run, so the game is installed with its imports in place.
    values.project = installGame({}, true);
    values.engine = installEngine(false);
    values.info = ProjectInfo{};
    writeMarker(false);

    runStep(3, services, values);

    EXPECT_EQ(lines, QStringList{QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping.")});
    EXPECT_TRUE(engineRuns().isEmpty());
}

// Single steps of the flow run alone against a recording view.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "core/flow/InstallFlow.h"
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
        current = phase;
        phases.append(phase);
    }
    void showStep(const QString &text) override { steps.append(text); }
    void clearProgress() override {}
    void showProgress(std::optional<double>, const QString &) override {}
    void showProject(const std::optional<ProjectInfo> &shown, const RepoFacts &) override { info = shown; }
    void showStillStarting(bool) override {}
    void showGameEnded() override {}

    Phase current;
    QList<Phase> phases;
    QStringList steps;
    std::optional<ProjectInfo> info;
};

class FlowStepsTest : public CoreTest
{
protected:
    FlowContext makeContext()
    {
        FlowContext context(view, session, runner, fastTiming());
        context.log = [this](const QString &line) { lines.append(line); };
        context.importLog = context.log;
        context.gameLog = context.log;
        return context;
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
    FlowContext context = makeContext();

    TestSupport::run(FlowSteps::fetchGame(context));
    TestSupport::run(FlowSteps::installEngine(context));
    TestSupport::run(FlowSteps::setUp(context));

    EXPECT_EQ(lines, (QStringList{QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping."),
                                  QStringLiteral("project.godot: config_version=4 \u2192 Godot 3.x, C#: no, "
                                                 "main scene: res://Main.tscn"),
                                  QStringLiteral("Step 2 of 4 \u00B7 Engine already installed, skipping."),
                                  QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping.")}));
    EXPECT_TRUE(view.steps.isEmpty());
    EXPECT_TRUE(engineRuns().isEmpty());
}

TEST(InstallFlowSteps, EachStepIsNumberedAndNamedByItsEntry)
{
    EXPECT_EQ(InstallFlow::stepLine(&FlowSteps::fetchGame, QStringLiteral("Downloading the game")),
              QStringLiteral("Step 1 of 4 \u00B7 Downloading the game"));
    EXPECT_EQ(InstallFlow::stepLine(&FlowSteps::setUp, QStringLiteral("Already set up, skipping.")),
              QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping."));
    EXPECT_EQ(InstallFlow::label(&FlowSteps::installEngine), QStringLiteral("The Godot engine"));
    EXPECT_EQ(InstallFlow::stepLine(&FlowSteps::launch, InstallFlow::label(&FlowSteps::launch)),
              QStringLiteral("Step 4 of 4 \u00B7 Play"));
}

TEST_F(FlowStepsTest, TheGameStepSkipsAnInstalledGameAndHandsItsFolderOn)
{
    const QString project = installGame({}, true);
    FlowContext context = makeContext();

    TestSupport::run(FlowSteps::fetchGame(context));

    EXPECT_EQ(context.project, project);
    EXPECT_FALSE(context.projectChecked);
    EXPECT_TRUE(view.phases.isEmpty());
    EXPECT_EQ(lines, QStringList{QStringLiteral("Step 1 of 4 \u00B7 Game already downloaded, skipping.")});
}

TEST_F(FlowStepsTest, TheEngineStepRefusesAGodot4ProjectBeforeAnyDownload)
{
    TestGame game;
    game.configVersion = 5;
    FlowContext context = makeContext();
    context.project = installGame(game, false);

    EXPECT_THROW(TestSupport::run(FlowSteps::installEngine(context)), AppError);

    ASSERT_TRUE(view.info);
    EXPECT_EQ(view.info->configVersion, 5);
    EXPECT_TRUE(view.phases.isEmpty());
    EXPECT_EQ(context.downloader, nullptr);
}

TEST_F(FlowStepsTest, TheSetupStepSkipsAMarkedProjectWithNothingMissing)
{
    FlowContext context = makeContext();
    context.project = installGame({}, true);
    context.engine = installEngine(false);
    context.info = ProjectInfo{};
    writeMarker(false);

    TestSupport::run(FlowSteps::setUp(context));

    EXPECT_EQ(lines, QStringList{QStringLiteral("Step 3 of 4 \u00B7 Already set up, skipping.")});
    EXPECT_TRUE(engineRuns().isEmpty());
}

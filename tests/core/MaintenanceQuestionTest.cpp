// A flow that starts while a maintenance question is open (a second start's
// --play arrives meanwhile) wins over the action the player then agrees to.

#include "core/CoreTestKit.h"

#include "core/flow/PendingGameDownload.h"
#include "install/EngineManager.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

#include <QFileInfo>
#include <QTimer>

#include <functional>
#include <ostream>

using namespace CoreKit;

namespace {

// One row of the table: the action that asks the question, and the way Play reaches the model
// while that question is open. Three actions in two ways each make six cases.
struct QuestionCase
{
    const char *name;
    std::function<void(AppModel &)> action;
    // The question is answered from within, as a modal alert turns the event loop while it is open.
    bool eventLoopInside;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QuestionCase; failures then show the row's name instead of its raw bytes.
void PrintTo(const QuestionCase &row, std::ostream *out)
{
    *out << row.name;
}

class MaintenanceQuestion : public CoreTest, public ::testing::WithParamInterface<QuestionCase>
{
};

TEST_P(MaintenanceQuestion, AFlowStartedWhileTheQuestionIsOpenKeepsEverything)
{
    const QuestionCase &row = GetParam();
    serveEverything();
    // Game, engine and marker are all in place, so a request counted further down would come from
    // a download the agreed action had set off.
    installGame({}, true);
    const QString engine = installEngine(false);
    writeMarker(false);
    control(QStringLiteral("play-seconds"), "60");
    makeModel();
    ASSERT_TRUE(TestSupport::waitFor([this] { return !model->appState().installedSize().isEmpty(); }));

    services.defaultAnswer = true;
    // Play arrives while row.action() still waits for its answer, so whatever the action checked
    // before asking is out of date when the yes comes back.
    services.duringQuestion = [this, &row] {
        if (row.eventLoopInside) {
            // The zero timer fires only once waitFor() turns the event loop, which puts play()
            // inside the open question.
            QTimer::singleShot(0, model.get(), [this] { model->play(); });
            EXPECT_TRUE(TestSupport::waitFor([this] { return model->flow().isRunning(); }));
        } else {
            model->play();
        }
    };
    row.action(*model);
    // The callback refers to this test's row and model, and left in place it would press Play
    // again at a later question.
    services.duringQuestion = nullptr;

    // One alert proves that the action got past its busy check before the flow began; without it
    // the checks below would test nothing.
    ASSERT_EQ(services.alerts.size(), 1) << "the question was asked";
    EXPECT_TRUE(model->flow().isRunning());
    EXPECT_FALSE(ModelTestAccess::forceGameDownload(*model)) << "no download is forced on the flow after it";
    EXPECT_FALSE(PendingGameDownload::isPending());
    EXPECT_TRUE(QFileInfo::exists(markerFile(false))) << "the running flow's engine marker was deleted";
    EXPECT_TRUE(QFileInfo::exists(engine));
    EXPECT_TRUE(QFileInfo::exists(installedProject() + QStringLiteral("/project.godot")));

    ASSERT_TRUE(TestSupport::waitFor([this] { return logContains(QStringLiteral("Fake game: running")); }))
        << logLines().join('\n').toStdString();
    model->stopGame();
    waitForFlowEnd();
    EXPECT_EQ(logLines().last(), QStringLiteral("Game stopped by you."));
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
    EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
    EXPECT_EQ(server->requestCount(gamePath), 0);
    EXPECT_EQ(server->requestCount(releasePath + plainArchiveName), 0);

    // And the next Play just plays: nothing was promised meanwhile.
    control(QStringLiteral("play-seconds"), "0");
    playToEnd();
    // A request left pending by the agreed action would show up here as one download.
    EXPECT_EQ(server->requestCount(gamePath), 0) << logLines().join('\n').toStdString();
}

// The last argument makes the row's name part of the test's name, so it must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Actions, MaintenanceQuestion,
    ::testing::Values(QuestionCase{"Update", [](AppModel &model) { model.updateGame(); }, false},
                      QuestionCase{"UpdateWithEventLoop", [](AppModel &model) { model.updateGame(); }, true},
                      QuestionCase{"Reinstall", [](AppModel &model) { model.reinstall(); }, false},
                      QuestionCase{"ReinstallWithEventLoop", [](AppModel &model) { model.reinstall(); }, true},
                      QuestionCase{"RemoveEverything", [](AppModel &model) { model.removeEverything(); }, false},
                      QuestionCase{"RemoveEverythingWithEventLoop", [](AppModel &model) { model.removeEverything(); }, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

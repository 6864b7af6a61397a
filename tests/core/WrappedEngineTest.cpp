// An engine that is a wrapper script around the real program (it traps SIGTERM
// and waits for its child): Stop, Cancel and a quit still ask the child at once.

#include "core/CoreTestKit.h"

#include "testlib/RunningProcesses.h"
#include "testlib/TestKit.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <functional>
#include <ostream>

using namespace CoreKit;
using namespace std::chrono_literals;

namespace {

// Replaces the installed engine with a wrapper whose child notes a SIGTERM in
// control/child-asked. The wrapper traps rather than ignores SIGTERM: an
// ignored signal would stay ignored in the child's shell, which could not trap it.
void wrapEngine(const QString &engine, const QString &controlDir)
{
    const QByteArray control = controlDir.toUtf8();
    const QString child = TestSupport::writeScript(
        controlDir + QStringLiteral("/wrapped-engine.sh"),
        "trap 'echo TERM > \"" + control + "/child-asked\"; exit 0' TERM\n"
        ": > \"" + control + "/child-ready\"\nwhile :; do sleep 0.1; done\n");
    TestSupport::writeScript(engine, "trap 'echo \"Wrapper: asked to end\"' TERM\n"
                                     "echo \"Fake game: running\"\n\"" + child.toUtf8() + "\" &\nchild=$!\n"
                                     "while kill -0 $child 2>/dev/null; do wait $child; done\nexit 0\n");
}

struct EndingCase
{
    const char *name;
    bool duringSetup; // the engine's import runs; otherwise the game
    std::function<void(AppModel &)> end;
};

void PrintTo(const EndingCase &row, std::ostream *out)
{
    *out << row.name;
}

class WrappedEngine : public CoreTest, public ::testing::WithParamInterface<EndingCase>
{
};

TEST_P(WrappedEngine, EndingAsksTheWrappersChildAtOnce)
{
    const EndingCase &row = GetParam();
    installGame({}, !row.duringSetup);
    wrapEngine(installEngine(false), controlDir);
    if (!row.duringSetup)
        writeMarker(false);
    makeModel();
    model->play();
    ASSERT_TRUE(TestSupport::waitFor([this] { return QFileInfo::exists(controlDir + QStringLiteral("/child-ready")); }, 60s))
        << logLines().join('\n').toStdString() << RunningProcesses::report();
    ASSERT_EQ(model->appState().phase().kind(), row.duringSetup ? Phase::Kind::SettingUp : Phase::Kind::Playing);

    row.end(*model);
    // The child hears of it before the keeper's grace is over; after it, the
    // child would get SIGKILL only.
    ASSERT_TRUE(RunningProcesses::waitOrReport([this] { return !model->flow().isRunning(); }, 60s, "the flow had not ended"));
    EXPECT_TRUE(QFileInfo::exists(controlDir + QStringLiteral("/child-asked")))
        << "the wrapper's child never got SIGTERM; log:\n" << logLines().join('\n').toStdString();
    EXPECT_TRUE(RunningProcesses::below().isEmpty()) << RunningProcesses::report();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WrappedEngine,
    ::testing::Values(EndingCase{"Stop", false, [](AppModel &model) { model.stopGame(); }},
                      EndingCase{"QuitWhilePlaying", false, [](AppModel &model) { EXPECT_TRUE(model.confirmQuit()); }},
                      EndingCase{"QuitBySignalWhilePlaying", false, [](AppModel &model) { model.quitForSignal(SIGTERM); }},
                      EndingCase{"CancelSetup", true, [](AppModel &model) { model.cancelSetup(); }},
                      EndingCase{"QuitDuringSetup", true, [](AppModel &model) { EXPECT_TRUE(model.confirmQuit()); }},
                      EndingCase{"QuitBySignalDuringSetup", true, [](AppModel &model) { model.quitForSignal(SIGTERM); }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

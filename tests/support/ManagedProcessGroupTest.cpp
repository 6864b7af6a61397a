// Ending a program asks its whole process group at once: a wrapper script that
// traps SIGTERM and waits for its child (the game) does not keep the child
// from hearing it.

#include "support/CancelToken.h"
#include "support/ManagedProcess.h"

#include "testlib/RunningProcesses.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>

#include <thread>

using namespace std::chrono_literals;

namespace {

// A wrapper that stays on SIGTERM until its child is gone, and a child that
// notes its SIGTERM in a file and then ends. The wrapper traps rather than
// ignores SIGTERM: an ignored signal would be ignored by the child's shell too,
// which could then not trap it.
struct Wrapper
{
    QString program;
    QString childReady;
    QString childAsked;
};

Wrapper writeWrapper(const QString &folder)
{
    Wrapper wrapper;
    wrapper.childReady = folder + QStringLiteral("/child.ready");
    wrapper.childAsked = folder + QStringLiteral("/child.asked");
    const QString child = TestSupport::writeScript(
        folder + QStringLiteral("/game.sh"),
        "trap 'echo TERM > \"" + wrapper.childAsked.toUtf8() + "\"; exit 0' TERM\n"
        ": > \"" + wrapper.childReady.toUtf8() + "\"\n"
        "while :; do sleep 0.1; done\n");
    wrapper.program = TestSupport::writeScript(
        folder + QStringLiteral("/wrapper.sh"),
        "trap 'echo wrapper asked' TERM\n\"" + child.toUtf8() + "\" &\nchild=$!\n"
        "while kill -0 $child 2>/dev/null; do wait $child; done\nexit 0\n");
    return wrapper;
}

enum class How { Terminate, TerminateFromOtherThread, Cancel };

class ManagedProcessGroup : public ::testing::TestWithParam<How>
{
};

TEST_P(ManagedProcessGroup, EndingAsksTheWrappersChildToo)
{
    const Wrapper wrapper = writeWrapper(TestSupport::scratchDir());
    CancelToken cancel;
    ManagedProcess process;
    QStringList lines;
    auto task = process.run(wrapper.program, {}, [&lines](const QString &line) { lines.append(line); }, cancel);
    ASSERT_TRUE(TestSupport::waitFor([&] { return QFile::exists(wrapper.childReady); }, 60s))
        << RunningProcesses::report();
    switch (GetParam()) {
    case How::Terminate: process.terminate(); break;
    case How::TerminateFromOtherThread: std::thread([&process] { process.terminate(); }).join(); break;
    case How::Cancel: std::thread([cancel] { cancel.cancel(); }).join(); break;
    }
    // Only a signal to the group reaches the child before the wrapper is killed
    // at the end of the grace; after that the child would get SIGKILL only.
    const int status = RunningProcesses::runWithin(std::move(task), 60s, "the wrapper's run");
    EXPECT_TRUE(QFile::exists(wrapper.childAsked)) << "the child never got SIGTERM";
    EXPECT_EQ(status, 0) << "the wrapper ended by itself once its child had";
    EXPECT_TRUE(RunningProcesses::below().isEmpty()) << RunningProcesses::report();
}

INSTANTIATE_TEST_SUITE_P(Ways, ManagedProcessGroup,
                         ::testing::Values(How::Terminate, How::TerminateFromOtherThread, How::Cancel),
                         [](const auto &info) {
                             switch (info.param) {
                             case How::Terminate: return "Terminate";
                             case How::TerminateFromOtherThread: return "TerminateFromOtherThread";
                             case How::Cancel: return "Cancel";
                             }
                             return "";
                         });

} // namespace

// terminate() and a cancel end the child's whole tree even when the keeper that
// would do it does not answer (stopped with SIGSTOP).

#include "support/CancelToken.h"
#include "support/ManagedProcess.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <csignal>

namespace {

bool alive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    return nameEnd < 0 || text.mid(nameEnd + 2, 1) != "Z";
}

QCoro::Task<> markEnd(QCoro::Task<int> run, bool *ended)
{
    co_await std::move(run);
    *ended = true;
}

struct Case
{
    const char *name;
    bool cancel; // by the run's cancel token; otherwise terminate()
};

class StoppedKeeper : public ::testing::TestWithParam<Case>
{
};

TEST_P(StoppedKeeper, EndsTheWholeTreeAnyway)
{
    const QString marker = TestSupport::uniqueMarker();
    const QString folder = TestSupport::scratchDir();
    const QByteArray sleep = TestSupport::markedSleep(folder, marker).toUtf8();
    // A child, a daemon in a session of its own, and the program's own wait.
    const QString script = TestSupport::writeScript(
        folder + QStringLiteral("/family.sh"),
        sleep + " 1000 &\nsetsid -f " + sleep + " 1000\necho \"keeper $PPID\"\nexec " + sleep + " 1000\n");
    // Written by the output thread, read here.
    std::atomic<qint64> keeper = 0;
    CancelToken source;
    ManagedProcess process;
    auto task = process.run(
        script, {},
        [&](const QString &line) {
            if (line.startsWith(QStringLiteral("keeper ")))
                keeper = line.mid(7).toLongLong();
        },
        source);
    const auto keeperPid = [&] { return keeper.load(); };
    ASSERT_TRUE(TestSupport::waitFor([&] { return keeperPid() > 0; }));
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).size() == 3; }))
        << TestSupport::processesWith(marker).size();
    ASSERT_EQ(::kill(static_cast<pid_t>(keeperPid()), SIGSTOP), 0);

    if (GetParam().cancel)
        source.cancel();
    else
        process.terminate();
    bool ended = false;
    auto end = markEnd(std::move(task), &ended);
    // Well past the few seconds of grace, yet a deadline: a fault must not hang the suite.
    EXPECT_TRUE(TestSupport::waitFor([&] { return ended; }, std::chrono::seconds(60))) << "the run did not end";
    if (!ended) {
        ::kill(static_cast<pid_t>(keeperPid()), SIGCONT);
        TestSupport::run(std::move(end));
    }
    EXPECT_FALSE(alive(keeperPid())) << "the stopped keeper is still there";
    // Killed ones may linger a moment until init has reaped them.
    EXPECT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).isEmpty(); }))
        << TestSupport::processesWith(marker).size() << " of the tree left running";
    if (alive(keeperPid()))
        ::kill(static_cast<pid_t>(keeperPid()), SIGKILL);
    TestSupport::killProcessesWith(marker);
}

INSTANTIATE_TEST_SUITE_P(Ways, StoppedKeeper,
                         ::testing::Values(Case{"Terminate", false}, Case{"Cancel", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

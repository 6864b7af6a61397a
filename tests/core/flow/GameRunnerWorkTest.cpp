// The import watcher tells an engine that works silently from one that waits:
// CPU used by the engine's process tree is progress, a stopped engine is not.

#include "core/CoreTestKit.h"

#include "core/flow/GameRunner.h"
#include "project/ImportChecker.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "testlib/TestKit.h"

#include <QFile>

#include <csignal>

using namespace CoreKit;
using namespace std::chrono_literals;

namespace {

// A stand-in editor that prints nothing: it works with the CPU for the seconds
// in "$0.burn" ("forever": never stops), then writes the import of every PNG of
// the project and waits to be closed, as the real editor does.
const QByteArray silentWorker = QByteArrayLiteral(R"SH(project="$2"
echo $$ > "$0.pid"
burn=$(cat "$0.burn")
start=$(date +%s)
while [ "$burn" = forever ] || [ $(( $(date +%s) - start )) -lt "$burn" ]; do
  i=0; while [ $i -lt 20000 ]; do i=$((i + 1)); done
done
)SH") + TestSupport::fakeImportShell() + QByteArrayLiteral(R"SH(exec sleep 600
)SH");

// Short limits in the model's proportions: a quiet notice well before the stall, polls well inside both.
const Timing shortTiming{.importPoll = 200ms, .importSettle = 600ms, .importTimeout = 120s, .importStall = 3s, .importQuiet = 1s};

const QString quietLine = QStringLiteral("No progress from the engine for 1 s; it may be waiting on something.");
const QString stallLine = QStringLiteral("The engine made no progress for 3 s; closing it.");

class GameRunnerWork : public CoreTest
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
        engine = TestSupport::writeScript(folder + QStringLiteral("/godot"), silentWorker);
    }
    void TearDown() override
    {
        if (const qint64 pid = enginePid(); pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        CoreTest::TearDown();
        Paths::removeQuietly(folder);
    }
    [[nodiscard]] qint64 enginePid() const
    {
        QFile file(engine + QStringLiteral(".pid"));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
    }
    [[nodiscard]] QStringList lines() const { return log.tail(LogStore::maxLines); }

    LogStore log;
    QString folder;
    QString project;
    QString engine;
};

TEST_F(GameRunnerWork, AnEngineThatWorksSilentlyWithTheCpuLongerThanTheStallIsLeftToFinish)
{
    // Four stalls' worth of silent work, then the import appears.
    TestSupport::writeFile(engine + QStringLiteral(".burn"), "12");
    GameRunner runner{nullptr, shortTiming};
    EXPECT_EQ(TestSupport::run(runner.runImport(engine, project, log.sink())), 15);
    EXPECT_EQ(lines().indexOf(stallLine), -1) << lines().join(u'\n').toStdString();
    EXPECT_EQ(lines().indexOf(quietLine), -1) << lines().join(u'\n').toStdString();
    EXPECT_EQ(lines().last(), QStringLiteral("All assets imported, closing the setup run."));
    EXPECT_EQ(ImportChecker::missingCount(project), 0);
}

TEST_F(GameRunnerWork, AStoppedEngineIsToldAboutOnceAndClosedAfterTheStall)
{
    TestSupport::writeFile(engine + QStringLiteral(".burn"), "forever");
    GameRunner runner{nullptr, shortTiming};
    auto run = runner.runImport(engine, project, log.sink());
    ASSERT_TRUE(TestSupport::waitFor([&] { return enginePid() > 0; }));
    // Working: the count stays, nothing is printed, yet no notice comes.
    ASSERT_TRUE(TestSupport::waitFor([&] { return lines().filter(QStringLiteral("Import progress")).size() == 1; }));
    ::kill(static_cast<pid_t>(enginePid()), SIGSTOP);
    // The stopped engine cannot take the SIGTERM; the SIGKILL after the grace ends it.
    EXPECT_EQ(TestSupport::run(std::move(run)), SIGKILL);
    const QStringList got = lines();
    EXPECT_EQ(got.count(quietLine), 1) << got.join(u'\n').toStdString();
    EXPECT_EQ(got.count(stallLine), 1) << got.join(u'\n').toStdString();
    EXPECT_LT(got.indexOf(quietLine), got.indexOf(stallLine));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/proc/%1").arg(enginePid()))) << "the stopped engine runs on";
}

} // namespace

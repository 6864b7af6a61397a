#include "support/LineBuffer.h"
#include "support/ManagedProcess.h"
#include "support/PlatformError.h"

#include "testlib/TestSupport.h"
#include "testlib/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <mutex>
#include <thread>

namespace {

// Collects the sink's lines; the sink may be entered from any thread.
struct Lines
{
    mutable std::mutex lock;
    QStringList lines;

    ManagedProcess::LineSink sink()
    {
        return [this](const QString &line) {
            std::lock_guard guard(lock);
            lines.append(line);
        };
    }
    QStringList get() const
    {
        std::lock_guard guard(lock);
        return lines;
    }
};

struct OutputCase
{
    const char *name;
    QByteArray script;
    QStringList lines;
    int status;
};

class ManagedProcessOutput : public ::testing::TestWithParam<OutputCase>
{
};

TEST_P(ManagedProcessOutput, DeliversEveryLineBeforeReturningTheStatus)
{
    const auto &row = GetParam();
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/child.sh"), row.script);
    Lines got;
    ManagedProcess process;
    const int status = TestSupport::run(process.run(script, {}, got.sink()));
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(got.get(), row.lines);
    EXPECT_FALSE(process.isRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagedProcessOutput,
    ::testing::Values(
        OutputCase{"MergedInWriteOrder", "echo out1\necho err1 >&2\necho out2\necho err2 >&2\n",
                   {"out1", "err1", "out2", "err2"}, 0},
        OutputCase{"StderrOnly", "echo only >&2\n", {"only"}, 0},
        OutputCase{"LastLineWithoutLineFeed", "echo first\nprintf x\n", {"first", "x"}, 0},
        OutputCase{"NoOutput", "exit 0\n", {}, 0},
        OutputCase{"ExitStatus", "echo bye\nexit 3\n", {"bye"}, 3},
        OutputCase{"CarriageReturnKept", "printf 'a\\r\\nb\\n'\n", {"a\r", "b"}, 0},
        OutputCase{"InvalidUtf8Replaced", "printf 'a\\377b\\n'\n", {QStringLiteral("a\uFFFDb")}, 0},
        // The euro sign (E2 82 AC) written in two pieces, so they arrive apart.
        OutputCase{"CharacterSplitAcrossWrites", "printf '\\342\\202'\nsleep 0.3\nprintf '\\254\\n'\n",
                   {QStringLiteral("\u20AC")}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ManagedProcess, PassesArgumentsAsTheyAre)
{
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/args.sh"),
                                                    "for a in \"$@\"; do echo \"[$a]\"; done\n");
    Lines got;
    ManagedProcess process;
    TestSupport::run(process.run(script, {QStringLiteral("two words"), QStringLiteral("$HOME"), QString()}, got.sink()));
    EXPECT_EQ(got.get(), (QStringList{"[two words]", "[$HOME]", "[]"}));
}

TEST(ManagedProcess, LargeOutputArrivesCompleteAndInOrder)
{
    constexpr int count = 200000;
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/seq.sh"),
                                                    "seq 1 " + QByteArray::number(count) + "\n");
    std::vector<int> numbers;
    numbers.reserve(count);
    ManagedProcess process;
    TestSupport::run(process.run(script, {}, [&numbers](const QString &line) { numbers.push_back(line.toInt()); }));
    ASSERT_EQ(numbers.size(), size_t(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(numbers[i], i + 1) << "at line " << i;
}

class ManagedProcessTerminate : public ::testing::TestWithParam<bool>
{
};

TEST_P(ManagedProcessTerminate, ReturnsTheSignalNumber)
{
    const bool fromOtherThread = GetParam();
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/sleep.sh"),
                                                    "echo ready\nexec sleep 1000\n");
    Lines got;
    ManagedProcess process;
    auto task = process.run(script, {}, got.sink());
    ASSERT_TRUE(TestSupport::waitFor([&] { return got.get().contains(QStringLiteral("ready")); }));
    EXPECT_TRUE(process.isRunning());
    if (fromOtherThread)
        std::thread([&process] { process.terminate(); }).join();
    else
        process.terminate();
    EXPECT_EQ(TestSupport::run(std::move(task)), 15);
    EXPECT_FALSE(process.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Threads, ManagedProcessTerminate, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "FromOtherThread" : "FromOwnThread"; });

TEST(ManagedProcess, TerminateAfterTheEndDoesNothing)
{
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/quick.sh"), "exit 4\n");
    ManagedProcess process;
    process.terminate(); // not started yet
    EXPECT_EQ(TestSupport::run(process.run(script, {}, [](const QString &) {})), 4);
    process.terminate();
    std::thread([&process] { process.terminate(); }).join();
    QTest::qWait(50);
    EXPECT_FALSE(process.isRunning());
}

TEST(ManagedProcess, StartFailureThrowsWithoutCallingTheSink)
{
    const QString folder = TestSupport::scratchDir();
    const QString notExecutable = TestSupport::writeFile(folder + QStringLiteral("/plain.txt"), "echo hi\n");
    for (const QString &program : {folder + QStringLiteral("/missing"), notExecutable}) {
        bool called = false;
        ManagedProcess process;
        try {
            TestSupport::run(process.run(program, {}, [&called](const QString &) { called = true; }));
            ADD_FAILURE() << "no error for " << program.toStdString();
        } catch (const PlatformError &error) {
            EXPECT_FALSE(error.text().isEmpty());
        }
        EXPECT_FALSE(called);
        EXPECT_FALSE(process.isRunning());
    }
}

TEST(LineBuffer, CutsAtLineFeedsAndDecodesOnlyWholeLines)
{
    LineBuffer buffer;
    const QByteArray euro = "\xE2\x82\xAC";
    EXPECT_EQ(buffer.append("ab" + euro.left(1)), QStringList());
    EXPECT_EQ(buffer.append(euro.mid(1, 1)), QStringList());
    EXPECT_EQ(buffer.append(euro.mid(2) + "\n\nc\nd"), (QStringList{QStringLiteral("ab\u20AC"), "", "c"}));
    EXPECT_EQ(buffer.flush(), std::optional<QString>(QStringLiteral("d")));
    EXPECT_EQ(buffer.flush(), std::nullopt);
    // A character cut off by the end of output is replaced, not dropped silently.
    buffer.append(euro.left(2));
    const auto rest = buffer.flush();
    ASSERT_TRUE(rest.has_value());
    EXPECT_FALSE(rest->isEmpty());
    EXPECT_EQ(QString(*rest).remove(QChar(0xFFFD)), QString());
}

} // namespace

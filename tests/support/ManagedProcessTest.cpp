#include "support/CancelToken.h"
#include "support/LineBuffer.h"
#include "support/LogStore.h"
#include "support/ManagedProcess.h"
#include "support/PlatformError.h"

#include "testlib/ProcStatus.h"
#include "testlib/RunningProcesses.h"
#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>
#include <sys/wait.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TestSupport::statusKb;

// How long a run that was asked to end may take: the keeper's grace and then
// some, for a loaded machine; far below the test runner's time-out.
constexpr auto endDeadline = 60s;

// Collects the sink's lines; the sink may be entered from any thread.
struct Lines
{
    // Mutable, so that the const get() can lock it too.
    mutable std::mutex lock;
    QStringList lines;

    ManagedProcess::LineSink sink()
    {
        // The lambda keeps this object's address, so a Lines has to outlive the run it collects
        // from. In the tests it is declared before the process for that reason as well as for
        // reading it afterwards.
        return [this](const QString &line) {
            std::lock_guard guard(lock);
            lines.append(line);
        };
    }
    // A deep copy: a list that shared its data with the sink's would be grown by
    // the reader thread while this thread still holds a reference to it.
    QStringList get() const
    {
        std::lock_guard guard(lock);
        QStringList copy;
        copy.reserve(lines.size());
        for (const QString &line : lines)
            copy.append(QString(line.constData(), line.size()));
        return copy;
    }
};

// One script with the lines and the status it must give; the name becomes part of the test's name.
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
    // The run is over as soon as its status is there, not some time later.
    EXPECT_FALSE(process.isRunning());
}

// Both output channels arrive as one stream in the order written. A last line without a line feed
// still counts, a carriage return is kept, and a byte that is not UTF-8 becomes U+FFFD.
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
    // The brackets make an empty argument visible as "[]".
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/args.sh"),
                                                    "for a in \"$@\"; do echo \"[$a]\"; done\n");
    Lines got;
    ManagedProcess process;
    // No shell expands the arguments on the way: the blank does not split the first, "$HOME" stays
    // as it is, and the empty one is not dropped.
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
    // The vector has no lock. It is read only after the run has returned, by which time the sink
    // has had its last line.
    TestSupport::run(process.run(script, {}, [&numbers](const QString &line) { numbers.push_back(line.toInt()); }));
    // Checked first, because the loop indexes up to count.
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
    EXPECT_EQ(RunningProcesses::runWithin(std::move(task), endDeadline, "the terminated run"), 15);
    EXPECT_FALSE(process.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Threads, ManagedProcessTerminate, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "FromOtherThread" : "FromOwnThread"; });

TEST(ManagedProcess, ACancelTerminatesTheChildAtOnce)
{
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/sleep.sh"),
                                                    "echo ready\nexec sleep 1000\n");
    for (const bool beforeStart : {false, true}) {
        Lines got;
        CancelToken cancel;
        if (beforeStart)
            cancel.cancel();
        ManagedProcess process;
        auto task = process.run(script, {}, got.sink(), cancel);
        if (!beforeStart) {
            ASSERT_TRUE(TestSupport::waitFor([&] { return got.get().contains(QStringLiteral("ready")); }));
            std::thread([cancel] { cancel.cancel(); }).join();
        }
        EXPECT_EQ(RunningProcesses::runWithin(std::move(task), endDeadline, "the cancelled run"), 15)
            << "cancelled before the start: " << beforeStart;
        EXPECT_FALSE(process.isRunning());
    }
}

// /proc/<pid>/stat: "pid (name) state ppid pgrp session tty_nr ..."
QStringList statFields(const QString &text)
{
    // The name may itself hold blanks and brackets, so the split starts after the last ')' and the
    // blank behind it. From "12 (a b) S 1 12 12 0" come S, 1, 12, 12, 0: index 0 is the state, 2
    // the process group, 3 the session, 4 the terminal.
    return text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
}

TEST(ManagedProcess, AChildWithoutTerminalHasASessionOfItsOwn)
{
    // $$ is the shell's own pid, also in the path given to cat, so both lines speak of the child
    // and not of cat.
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/stat.sh"),
                                                    "echo $$\ncat /proc/$$/stat\n");
    for (const bool noTerminal : {false, true}) {
        Lines got;
        ManagedProcess process;
        if (noTerminal)
            process.setNoTerminal();
        ASSERT_EQ(TestSupport::run(process.run(script, {}, got.sink())), 0);
        ASSERT_EQ(got.get().size(), 2);
        const QStringList fields = statFields(got.get()[1]);
        ASSERT_GE(fields.size(), 5);
        // The leader of a session has its own pid as the session's id.
        const bool ownSession = fields[3] == got.get()[0];
        EXPECT_EQ(ownSession, noTerminal);
        if (noTerminal) {
            EXPECT_EQ(fields[4], QStringLiteral("0")) << "no controlling terminal";
        }
    }
}

// Run by the test below in a process of its own, which it then kills: starts a
// child that would sleep for ever and writes the child's pid to a file.
TEST(ManagedProcess, DISABLED_ParentThatGetsKilled)
{
    // The test that starts this one hands the file name and the marker over in the environment.
    const QString pidFile = qEnvironmentVariable("LV_PARENT_DEATH_PID_FILE");
    ASSERT_FALSE(pidFile.isEmpty());
    const QString folder = TestSupport::scratchDir();
    const QByteArray sleep = TestSupport::markedSleep(folder, qEnvironmentVariable("LV_PARENT_DEATH_MARKER")).toUtf8();
    // The script leaves one sleeper in the background and one in a session of its own. The pid is
    // written to a second file and then moved into place, so a reader that finds the file finds it
    // complete.
    const QString script = TestSupport::writeScript(
        folder + QStringLiteral("/sleeper.sh"), sleep + " 1000 &\nsetsid -f " + sleep + " 1000\n"
        "echo $$ > \"$1.new\" && mv \"$1.new\" \"$1\"\nexec sleep 1000\n");
    ManagedProcess process;
    auto task = process.run(script, {pidFile}, [](const QString &) {});
    TestSupport::run(std::move(task)); // never returns: the test kills this process first
}

// A killed process stays in /proc as a zombie (Z) until it is reaped, so Z and X count as gone, as
// does a missing entry.
bool isGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QStringList fields = statFields(QString::fromLatin1(stat.readAll()));
    return fields.isEmpty() || fields[0] == QStringLiteral("Z") || fields[0] == QStringLiteral("X");
}

TEST(ManagedProcess, AChildDiesWithTheLauncher)
{
    const QString pidFile = TestSupport::scratchDir() + QStringLiteral("/child.pid");
    const QString marker = TestSupport::uniqueMarker();
    QProcess parent;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LV_PARENT_DEATH_PID_FILE"), pidFile);
    environment.insert(QStringLiteral("LV_PARENT_DEATH_MARKER"), marker);
    parent.setProcessEnvironment(environment);
    parent.setProcessChannelMode(QProcess::ForwardedChannels);
    parent.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_also_run_disabled_tests"),
                  QStringLiteral("--gtest_filter=ManagedProcess.DISABLED_ParentThatGetsKilled")});
    ASSERT_TRUE(parent.waitForStarted());
    ASSERT_TRUE(TestSupport::waitFor([&] { return QFile::exists(pidFile); }));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 child = file.readAll().trimmed().toLongLong();
    ASSERT_GT(child, 0);
    EXPECT_FALSE(isGone(child));
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).size() == 2; }));

    ::kill(static_cast<pid_t>(parent.processId()), SIGKILL);
    ASSERT_TRUE(parent.waitForFinished(60000));
    EXPECT_TRUE(TestSupport::waitFor([&] { return isGone(child); }, endDeadline))
        << "the child outlived its launcher:\n" << RunningProcesses::report();
    EXPECT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).isEmpty(); }, endDeadline))
        << "what the child started outlived its launcher:\n" << RunningProcesses::report();
    if (!isGone(child)) {
        ::kill(static_cast<pid_t>(child), SIGKILL);
    }
    TestSupport::killProcessesWith(marker);
}

// A child that starts a child of its own and a daemon in a session of its own
// (as `setsid -f` leaves it: its parent gone, no longer in the child's group),
// each carrying the marker, then says "ready" and waits, or ends when asked.
QString familyScript(const QString &marker, const QByteArray &last)
{
    // The marker goes into the sleep command, which lets the tests find these processes when the
    // parent or group no longer leads to them.
    const QString folder = TestSupport::scratchDir();
    const QByteArray sleep = TestSupport::markedSleep(folder, marker).toUtf8();
    return TestSupport::writeScript(folder + QStringLiteral("/family.sh"),
                                    sleep + " 1000 &\nsetsid -f " + sleep + " 1000\necho ready\n" + last);
}

struct FamilyCase
{
    const char *name;
    QByteArray last;   // the child's last line
    bool terminate;    // terminate() once ready; otherwise the child ends by itself once told (a .go file)
    int status;
    bool leftRunning = false; // what the child started outlives it (it ended by itself)
};

class ManagedProcessFamily : public ::testing::TestWithParam<FamilyCase>
{
};

TEST_P(ManagedProcessFamily, WhatTheChildStartedEndsWithItOnlyWhenItIsTerminated)
{
    const auto &row = GetParam();
    const QString marker = TestSupport::uniqueMarker();
    const QString script = familyScript(marker, row.last);
    Lines got;
    ManagedProcess process;
    auto task = process.run(script, {}, got.sink());
    ASSERT_TRUE(TestSupport::waitFor([&] { return got.get().contains(QStringLiteral("ready")); }));
    // The daemon is on its own once setsid's fork has left.
    ASSERT_TRUE(TestSupport::waitFor([&] { return TestSupport::processesWith(marker).size() == 2; }))
        << TestSupport::processesWith(marker).size();
    if (row.terminate)
        process.terminate();
    else
        TestSupport::writeFile(script + QStringLiteral(".go"), {});
    EXPECT_EQ(RunningProcesses::runWithin(std::move(task), endDeadline, "the family's run"), row.status);
    if (row.leftRunning) {
        // Its own helpers, started on purpose: the end of the child leaves them alone.
        EXPECT_EQ(TestSupport::processesWith(marker).size(), 2) << "a helper the child left was ended";
        process.terminate(); // after the end: nothing to reach any more
        EXPECT_EQ(TestSupport::processesWith(marker).size(), 2);
    } else {
        EXPECT_EQ(TestSupport::processesWith(marker), QList<qint64>())
            << "left running after run() returned:\n" << RunningProcesses::report();
    }
    TestSupport::killProcessesWith(marker);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagedProcessFamily,
    ::testing::Values(FamilyCase{"Terminated", "exec sleep 1000\n", true, 15},
                      FamilyCase{"EndedByItself", "while [ ! -e \"$0.go\" ]; do sleep 0.1; done\nexit 3\n", false, 3, true},
                      // The SIGKILL after the grace ends what ignores SIGTERM, the child itself included.
                      FamilyCase{"IgnoringSigterm", "trap '' TERM\nwhile :; do sleep 0.2; done\n", true, 9}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ManagedProcess, TerminateAsksForATidyExitOnce)
{
    // Takes its time to end, as a game that saves first does.
    const QString script = TestSupport::writeScript(
        TestSupport::scratchDir() + QStringLiteral("/tidy.sh"),
        "trap 'echo asked; ending=yes' TERM\necho ready\n"
        "while [ -z \"$ending\" ]; do sleep 0.05; done\nsleep 1\nexit 0\n");
    Lines got;
    ManagedProcess process;
    auto task = process.run(script, {}, got.sink());
    ASSERT_TRUE(TestSupport::waitFor([&] { return got.get().contains(QStringLiteral("ready")); }));
    process.terminate();
    EXPECT_EQ(RunningProcesses::runWithin(std::move(task), endDeadline, "the tidy run"), 0);
    // The shell may also report its sleep as "Terminated".
    EXPECT_EQ(got.get().filter(QStringLiteral("asked")), QStringList{QStringLiteral("asked")});
}

TEST(ManagedProcess, TheChildLeadsAProcessGroupOfItsOwn)
{
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/group.sh"),
                                                    "echo $$\ncat /proc/$$/stat\n");
    Lines got;
    ManagedProcess process;
    ASSERT_EQ(TestSupport::run(process.run(script, {}, got.sink())), 0);
    ASSERT_EQ(got.get().size(), 2);
    const QStringList fields = statFields(got.get()[1]);
    ASSERT_GE(fields.size(), 3);
    // The leader of a process group has its own pid as the group's id, and this group must not be
    // the one the test runs in.
    EXPECT_EQ(fields[2], got.get()[0]) << "process group";
    EXPECT_NE(fields[2], QString::number(::getpgrp()));
}

TEST(ManagedProcess, TerminateAfterTheEndDoesNothing)
{
    const QString script = TestSupport::writeScript(TestSupport::scratchDir() + QStringLiteral("/quick.sh"), "exit 4\n");
    ManagedProcess process;
    // An early terminate() is not remembered: the run that follows ends with the script's own 4,
    // not with 15.
    process.terminate(); // not started yet
    EXPECT_EQ(TestSupport::run(process.run(script, {}, [](const QString &) {})), 4);
    process.terminate();
    std::thread([&process] { process.terminate(); }).join();
    // Gives a call made on the other thread time to take effect here, if it were to have any.
    QTest::qWait(50);
    EXPECT_FALSE(process.isRunning());
}

TEST(ManagedProcess, StartFailureThrowsWithoutCallingTheSink)
{
    const QString folder = TestSupport::scratchDir();
    const QString notExecutable = TestSupport::writeFile(folder + QStringLiteral("/plain.txt"), "echo hi\n");
    // A program that does not exist and a file without the right to execute are both start
    // failures, reported as an exception and not as a status.
    for (const QString &program : {folder + QStringLiteral("/missing"), notExecutable}) {
        bool called = false;
        ManagedProcess process;
        try {
            TestSupport::run(process.run(program, {}, [&called](const QString &) { called = true; }));
            ADD_FAILURE() << "no error for " << program.toStdString();
        } catch (const PlatformError &error) {
            EXPECT_FALSE(error.message().isEmpty());
        }
        // The sink stays untouched, so a caller cannot take the error for output of the program.
        EXPECT_FALSE(called);
        EXPECT_FALSE(process.isRunning());
    }
}

TEST(LineBuffer, CutsAtLineFeedsAndDecodesOnlyWholeLines)
{
    LineBuffer buffer;
    const QByteArray euro = "\xE2\x82\xAC";
    // The first of the euro sign's three bytes is held back with "ab", as no line feed has come
    // yet.
    EXPECT_EQ(buffer.append("ab" + euro.left(1)), QStringList());
    EXPECT_EQ(buffer.append(euro.mid(1, 1)), QStringList());
    // The last byte completes the character and three line feeds end three lines, the middle one
    // empty. "d" has no line feed and stays in the buffer.
    EXPECT_EQ(buffer.append(euro.mid(2) + "\n\nc\nd"), (QStringList{QStringLiteral("ab\u20AC"), "", "c"}));
    EXPECT_EQ(buffer.flush(), std::optional<QString>(QStringLiteral("d")));
    // With nothing left flush() gives no value, which is not the same as an empty last line.
    EXPECT_EQ(buffer.flush(), std::nullopt);
    // A character cut off by the end of output is replaced, not dropped silently.
    buffer.append(euro.left(2));
    const auto rest = buffer.flush();
    ASSERT_TRUE(rest.has_value());
    EXPECT_FALSE(rest->isEmpty());
    // How many replacement characters stand for the two bytes is left open; there must be nothing
    // else beside them.
    EXPECT_EQ(QString(*rest).remove(QChar(0xFFFD)), QString());
}

// A line longer than the bound comes out in pieces that end in the mark, cut
// between characters, whatever the chunks; the pieces give back the line.
TEST(LineBuffer, CutsALongLineIntoMarkedPiecesBetweenCharacters)
{
    const qsizetype bound = LineBuffer::maxLineBytes;
    const QByteArray euro = "\xE2\x82\xAC";
    const QString mark(QChar(LineBuffer::continuationMark));
    struct Row
    {
        const char *name;
        QByteArray output;
        QStringList lines; // what append gives, then flush's rest (if any) last
        // Whether flush() still has something to give after the last append.
        bool rest;
    };
    const QString as = QString(bound, u'a');
    // A line of exactly the bound stays whole; one byte more gives a full piece with the mark and
    // a rest of "a". If a character would cross the bound, the cut comes before it: bound - 1
    // letters and the mark, then the whole euro sign.
    const Row rows[] = {
        {"exactly the bound", QByteArray(bound, 'a') + "\n", {as}, false},
        {"one byte over, unfinished", QByteArray(bound + 1, 'a'), {as + mark, "a"}, true},
        {"one byte over, finished", QByteArray(bound + 1, 'a') + "\nb\n", {as + mark, "a", "b"}, false},
        {"a character across the bound", QByteArray(bound - 1, 'a') + euro + "\n",
         {QString(bound - 1, u'a') + mark, QStringLiteral("\u20AC")}, false},
        {"three bounds and a bit", QByteArray(3 * bound + 2, 'a') + "\n", {as + mark, as + mark, as + mark, "aa"}, false},
    };
    for (const Row &row : rows) {
        // Small chunks, chunks of the bound and everything at once must give the same lines,
        // because the cuts depend on the bytes and not on how they arrive.
        for (const qsizetype chunk : {qsizetype(1000), qsizetype(bound), row.output.size()}) {
            LineBuffer buffer;
            QStringList got;
            for (qsizetype at = 0; at < row.output.size(); at += chunk)
                got += buffer.append(QByteArrayView(row.output).sliced(at, qMin(chunk, row.output.size() - at)));
            const auto rest = buffer.flush();
            EXPECT_EQ(rest.has_value(), row.rest) << row.name << ", chunks of " << chunk;
            if (rest)
                got.append(*rest);
            EXPECT_EQ(got, row.lines) << row.name << ", chunks of " << chunk;
        }
    }
}

// A child that prints 256 MiB without a line end, into the log as the launcher
// does: every byte arrives, in marked pieces, and the launcher's peak memory
// grows by far less than the output.
TEST(ManagedProcess, AnEndlessLineKeepsTheLauncherSmall)
{
    constexpr qint64 total = 256LL * 1024 * 1024;
    // head delivers the given number of zero bytes and tr turns them into x, so the script needs
    // no large file.
    const QString script = TestSupport::writeScript(
        TestSupport::scratchDir() + QStringLiteral("/endless.sh"),
        "head -c " + QByteArray::number(total) + " /dev/zero | tr '\\0' x\n");
    LogStore log;
    const LogSink toLog = log.sink(LogSource::Game);
    // Atomic, since the sink may be entered from a thread other than the one that reads the
    // totals.
    std::atomic<qint64> characters = 0;
    std::atomic<qint64> unmarked = 0; // pieces without the mark; only the last may be one
    const QChar mark(LineBuffer::continuationMark);
    ManagedProcess process;
    // Linux resets the peak resident size (VmHWM) to the current one when 5 is written here.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    // Needs both an opened file and a written byte; the result decides below whether the peak can
    // be judged.
    const bool peakReset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    // Read after the reset, so the difference covers this run; -1 means the field is not there.
    const qint64 before = statusKb("VmHWM");
    const int status = TestSupport::run(process.run(script, {}, [&](const QString &line) {
        const bool marked = line.endsWith(mark);
        // The mark is an addition of the buffer, so it is left out of the count that has to match
        // the output.
        characters += line.size() - (marked ? 1 : 0);
        if (!marked)
            ++unmarked;
        toLog(line);
    }));
    const qint64 grownKb = statusKb("VmHWM") - before;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(characters, total);
    EXPECT_EQ(unmarked, 1);
    // The last piece holds what remains after the full ones. If the bound divides the total
    // evenly, that is a whole piece without a mark, not an empty one.
    EXPECT_EQ(log.tail(1).value(0).size(), total % LineBuffer::maxLineBytes == 0 ? LineBuffer::maxLineBytes : total % LineBuffer::maxLineBytes);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer keeps freed memory back, so the peak says nothing here";
#endif
    // Without the reset an earlier, higher peak could hide the growth; the checks on the output
    // above have run by now.
    if (!peakReset || before < 0)
        GTEST_SKIP() << "this kernel cannot reset the peak memory in /proc/self/clear_refs";
    // The limit is 64 MiB, a quarter of what the child prints, so holding the entire line in
    // memory would exceed it.
    EXPECT_LT(grownKb, 64 * 1024) << "peak memory grew by " << grownKb << " kB";
}

} // namespace

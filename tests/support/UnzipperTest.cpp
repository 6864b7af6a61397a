/*
 * Builds zip archives in scratch folders, unpacks or parses them, and compares files, error texts
 * and log lines with what is expected. The ordinary archives come from the zip tool, and the ones
 * it would not write come from a Python script kept here as a string. Unpacking tests mostly go
 * through a small holder that keeps the log and the error text of one run, so a test states its
 * outcome in a few lines. The parsing tests hand a file or raw bytes to ZipListing and unpack
 * nothing. Helper programs run as child processes, so zip and python3 must be on the path.
 */
#include "support/AppError.h"
#include "support/CancelToken.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/Unzipper.h"
#include "support/ZipListing.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <QDirIterator>
#include <QLocale>
#include <QThreadPool>
#include <QTimer>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a helper tool to build an archive; returns its exit code.
int runTool(const QString &program, const QStringList &arguments, const QString &workingFolder)
{
    // The result is -1 when the tool cannot be started, crashes or runs past 60 seconds, so a
    // caller comparing with 0 sees all of these as failures. Forwarded channels put the tool's own
    // messages into the test output, where they explain a failed build of an archive.
    QProcess tool;
    tool.setWorkingDirectory(workingFolder);
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit)
        return -1;
    return tool.exitCode();
}

// Every entry below folder, relative to it, sorted.
QStringList entries(const QString &folder)
{
    QStringList found;
    // Hidden is needed for names such as .hidden, and System for links whose target does not
    // exist. Links are listed but not entered, because FollowSymlinks is not set. A folder that
    // does not exist gives an empty list, the same as an empty one.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(folder).relativeFilePath(it.next()));
    // The iterator promises no order, so without the sort a comparison with a fixed list would
    // depend on the file system.
    found.sort();
    return found;
}

// One unpacking together with what it left behind. An empty error means that unzip() ended without
// an AppError; the log can be read in either case. Use a fresh object for each archive, because
// run() does not clear an earlier error.
struct Unpack
{
    LogStore log;
    std::optional<QString> error;

    void run(const QString &archive, const QString &destination)
    {
        try {
            TestSupport::run(Unzipper::unzip(archive, destination, log.sink()));
        } catch (const AppError &failure) {
            // Only the message is kept, since the tests compare the text a user would see. An
            // exception that is not an AppError passes through and fails the test.
            error = failure.message();
        }
    }
};

// Archives our own tools make: python's zipfile, with raw bytes patched in
// where the module will not write them.
const char *const archiveMaker = R"(
import struct, sys, zipfile
kind, path = sys.argv[1], sys.argv[2]
if kind == "bad-name":
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("Game-XX/project.godot", "config_version=4\r\n")
        z.writestr("Game-XX/icon.png", "png")
    data = open(path, "rb").read().replace(b"Game-XX", b"Game-\xff\xfe")
    open(path, "wb").write(data)
elif kind == "zeros":
    # Honest sizes: megabytes of zeros that pack into almost nothing. Each
    # fully flushed piece of the deflate stream stands alone, so one piece is
    # packed once and repeated.
    import zlib
    count, block = int(sys.argv[3]), bytes(1 << 20)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = packer.compress(block) + packer.flush(zlib.Z_FULL_FLUSH)
    stream = piece * count + zlib.compressobj(9, zlib.DEFLATED, -15).flush()
    crc = 0
    for _ in range(count):
        crc = zlib.crc32(block, crc)
    name, size = b"Game/zeros.bin", count << 20
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0, crc, len(stream), size, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0, crc, len(stream), size,
                          len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(stream), 0)
    open(path, "wb").write(local + stream + central + end)
elif kind == "odd-modes":
    # Unix modes as a careless packer leaves them: everything open to everyone.
    def entry(name, mode, body=""):
        info = zipfile.ZipInfo(name)
        info.create_system = 3
        info.external_attr = (mode << 16) | (0x10 if name.endswith("/") else 0)
        z.writestr(info, body)
    with zipfile.ZipFile(path, "w") as z:
        entry("Game/", 0o40777)
        entry("Game/bin/", 0o40775)
        entry("Game/bin/engine", 0o100777, "#!/bin/sh\n")
        entry("Game/bin/helper", 0o106777, "#!/bin/sh\n")
        entry("Game/shared.txt", 0o100666, "shared")
        entry("Game/private.txt", 0o100600, "private")
        entry("Game/engine-link", 0o120777, "bin/engine")
elif kind == "too-deep":
    # Deeper than the file system lets a path be: unzip gives up with code 2.
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("Game/ok.txt", "ok")
        z.writestr("Game/" + "a/" * 2100 + "deep.txt", "deep")
elif kind == "claims-a-petabyte":
    # One stored entry whose zip64 extra field claims 2**50 bytes.
    name, body = b"Game/huge.bin", b"tiny"
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, len(name), 20)
    local += name + struct.pack("<HHQQ", 1, 16, 2**50, len(body)) + body
    extra = struct.pack("<HHQQ", 1, 16, 2**50, len(body))
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, 45, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF,
                          len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    open(path, "wb").write(local + central + end)
elif kind == "short-zip64":
    # The central entry sends its unpacked size to a zip64 field four bytes
    # short of holding it; "followed" puts a timestamp field after it.
    name, body = b"Game/a.bin", b"tiny"
    extra = struct.pack("<HHI", 1, 4, 7)
    if sys.argv[3] == "followed":
        extra += struct.pack("<HHBI", 0x5455, 5, 1, 0x5F000000)
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 45, 0, 0, 0, 0, 0, len(body), len(body), len(name), 0) + name + body
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 45, 45, 0, 0, 0, 0, 0, len(body), 0xFFFFFFFF,
                          len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    open(path, "wb").write(local + central + end)
)";

// The kind picks the branch of the script and also names the file, so two calls with the same kind
// in one folder write the same path. The extra arguments reach the script as sys.argv[3] onwards.
// An unknown kind matches no branch: the script exits with 0 and writes no archive.
QString makeArchive(const QString &folder, const QString &kind, const QStringList &more = {})
{
    const QString script = folder + QStringLiteral("/make-archive.py");
    // The script is written once per folder and reused by later calls, as in tests that build
    // several kinds.
    if (!QFile::exists(script))
        TestSupport::writeFile(script, archiveMaker);
    const QString archive = folder + QLatin1Char('/') + kind + QStringLiteral(".zip");
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failure
    // the path is still returned, so the caller goes on and may fail again on the absent file.
    EXPECT_EQ(runTool(QStringLiteral("python3"), QStringList{script, kind, archive} + more, folder), 0);
    return archive;
}

// Formats a byte count for the expected error texts: one decimal, powers of 1000, in the default
// locale. With English settings 7 << 20, which is 7340032 bytes, becomes "7.3 MB".
QString size(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Covers a nested destination whose parent does not exist either, a hidden file, a subfolder and a
// link that stays inside.
TEST(Unzipper, UnpacksARealArchiveIntoANewFolder)
{
    const QString scratch = TestSupport::scratchDir();
    TestSupport::writeFile(scratch + QStringLiteral("/content/top.txt"), "top");
    TestSupport::writeFile(scratch + QStringLiteral("/content/sub/.hidden"), "hidden");
    TestSupport::writeFile(scratch + QStringLiteral("/content/sub/inner.txt"), QByteArray("\xE2\x82\xAC"));
    ::symlink("sub/inner.txt", QFile::encodeName(scratch + QStringLiteral("/content/inside-link")).constData());
    const QString archive = scratch + QStringLiteral("/good.zip");
    // The y in -qry stores links as links; without it zip would pack the target's content under
    // the link's name.
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-qry"), archive, QStringLiteral(".")},
                      scratch + QStringLiteral("/content")),
              0);

    Unpack unpack;
    const QString destination = scratch + QStringLiteral("/out/deeper");
    unpack.run(archive, destination);
    EXPECT_EQ(unpack.error, std::nullopt);
    EXPECT_EQ(entries(destination),
              (QStringList{"inside-link", "sub", "sub/.hidden", "sub/inner.txt", "top.txt"}));
    // Opening the link follows it, so this one read shows both that the link resolves inside the
    // new folder and that the three bytes of inner.txt came through unchanged.
    QFile inner(destination + QStringLiteral("/inside-link"));
    ASSERT_TRUE(inner.open(QIODevice::ReadOnly));
    EXPECT_EQ(inner.readAll(), QByteArray("\xE2\x82\xAC"));
    EXPECT_TRUE(QFile::exists(archive)) << "the archive stays where it was";
}

TEST(Unzipper, BrokenArchiveFailsWithTheToolsCodeAndOutputInTheLog)
{
    const QString scratch = TestSupport::scratchDir();
    QByteArray noise;
    // A fixed pattern, the same on each run. Neighbouring bytes differ by 138 modulo 251 (13, then
    // 151, and so on), while going from 'P' to 'K' would take a step of 246, so no zip signature
    // can turn up in the noise by chance.
    for (int i = 0; i < 4096; ++i)
        noise.append(char((i * 7919 + 13) % 251));
    const QString archive = TestSupport::writeFile(scratch + QStringLiteral("/broken.zip"), noise);

    Unpack unpack;
    unpack.run(archive, scratch + QStringLiteral("/out"));
    ASSERT_TRUE(unpack.error.has_value());
    // Any nonzero code is accepted, because the test is about the code being reported and not
    // about which one unzip picks for this input.
    static const QRegularExpression message(QStringLiteral("^Unzipping failed \\(unzip exit code ([1-9][0-9]*)\\)\\.$"));
    EXPECT_TRUE(message.match(*unpack.error).hasMatch()) << unpack.error->toStdString();
    EXPECT_FALSE(unpack.log.tail(LogStore::maxLines).isEmpty()) << "the tool's own lines belong in the log";
}

// Checks the modes on disk after unpacking an archive that grants far too much. The umask belongs
// to the process and is inherited by child processes, so it is cleared for the run; otherwise a
// usual umask of 022 would remove the write bits by itself and the test would prove nothing.
TEST(Unzipper, NothingUnpackedIsWritableByOtherUsers)
{
    const QString scratch = TestSupport::scratchDir();
    const QString archive = makeArchive(scratch, QStringLiteral("odd-modes"));
    // With no umask unzip gives every entry the mode the archive names.
    const mode_t umaskBefore = ::umask(0);

    Unpack unpack;
    const QString destination = scratch + QStringLiteral("/out");
    unpack.run(archive, destination);
    ::umask(umaskBefore);
    // This comes after the umask is restored, because a failing ASSERT leaves the function at once
    // and later tests would then run with a umask of 0.
    ASSERT_EQ(unpack.error, std::nullopt);

    // Uses lstat so that engine-link is judged as a link; stat would follow it and report the mode
    // of bin/engine. If the call fails, the zeroed struct gives mode 0, which matches no row.
    const auto modeOf = [&](const char *name) {
        struct stat info{};
        EXPECT_EQ(::lstat(QFile::encodeName(destination + QLatin1Char('/') + QLatin1String(name)).constData(), &info), 0) << name;
        return info.st_mode;
    };
    // The modes include the file type bits, so a link or folder unpacked as a plain file fails
    // too. Write permission for group and others goes and the rest stays: 0666 becomes 0644, and
    // 0600 is unchanged. The helper is packed as 06777 and must end as 0755. The link keeps 0777,
    // which is what Linux reports for links.
    const struct
    {
        const char *name;
        mode_t mode;
    } expected[] = {
        {"Game", S_IFDIR | 0755},          {"Game/bin", S_IFDIR | 0755},
        {"Game/bin/engine", S_IFREG | 0755}, {"Game/bin/helper", S_IFREG | 0755}, // set-id dropped too
        {"Game/shared.txt", S_IFREG | 0644}, {"Game/private.txt", S_IFREG | 0600},
        {"Game/engine-link", S_IFLNK | 0777},
    };
    for (const auto &row : expected)
        EXPECT_EQ(modeOf(row.name), row.mode) << row.name << std::oct << " has mode " << modeOf(row.name);
}

// The deep entry has 2100 nested folders, so its name alone is over 4200 characters, more than the
// 4096 that Linux allows for a path.
TEST(Unzipper, APathTooDeepKeepsTheCodeInItsTextAndTheToolsReasonInTheLog)
{
    const QString scratch = TestSupport::scratchDir();
    const QString archive = makeArchive(scratch, QStringLiteral("too-deep"));

    Unpack unpack;
    unpack.run(archive, scratch + QStringLiteral("/out"));
    EXPECT_EQ(unpack.error, QStringLiteral("Unzipping failed (unzip exit code 2)."));
    // The reason is looked for among the lines the log returns for keptLines, since the error text
    // itself carries only the exit code.
    const QStringList lines = unpack.log.tail(LogStore::keptLines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) { return line.contains(QStringLiteral("path too long")); }))
        << "unzip's reason is missing from the last lines:\n" << lines.join(QLatin1Char('\n')).left(4000).toStdString();
}

// The archive mixes names that climb, an absolute name and a harmless one. The destination sits
// two levels down so that "../up.txt" would land in a/ and "../../upup.txt" in the scratch folder
// itself, both places the test can inspect.
TEST(Unzipper, EntryNamesNeverWriteOutsideTheDestination)
{
    const QString scratch = TestSupport::scratchDir();
    const QString destination = scratch + QStringLiteral("/a/out");
    const QString absoluteTarget = scratch + QStringLiteral("/absolute.txt");
    const QString archive = scratch + QStringLiteral("/evil.zip");
    const QString script = TestSupport::writeFile(scratch + QStringLiteral("/make.py"), R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("../up.txt", "up")
    z.writestr("../../upup.txt", "upup")
    z.writestr(sys.argv[2], "absolute")
    z.writestr("fine.txt", "fine")
)");
    // The absolute name depends on the scratch folder, so it is passed to the script as an
    // argument.
    ASSERT_EQ(runTool(QStringLiteral("python3"), {script, archive, absoluteTarget}, scratch), 0);

    Unpack unpack;
    unpack.run(archive, destination);
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/a/up.txt")));
    EXPECT_FALSE(QFile::exists(scratch + QStringLiteral("/upup.txt")));
    EXPECT_FALSE(QFile::exists(absoluteTarget));
    // Compares the whole scratch tree, so a stray file under some unforeseen name is caught as
    // well. What lies below the destination is taken as found and only given its prefix: fine.txt
    // becomes a/out/fine.txt. The names that unzip chose for the changed entries are therefore not
    // fixed here.
    EXPECT_EQ(entries(scratch),
              (QStringList{"a", "a/out"} + entries(destination).replaceInStrings(QRegularExpression("^"), "a/out/")
               + QStringList{"evil.zip", "make.py"}))
        << "nothing written beside the destination";
    // Info-ZIP warns about the names it had to change, which is a failure here.
    EXPECT_TRUE(unpack.error.has_value());
}

// Each row must fail with its own text and leave no entry behind.
TEST(Unzipper, RefusesBeforeUnpackingAnything)
{
    const QString scratch = TestSupport::scratchDir();
    TestSupport::writeFile(scratch + QStringLiteral("/content/Game/project.godot"), "config_version=4\n");
    const QString encrypted = scratch + QStringLiteral("/encrypted.zip");
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-qr"), QStringLiteral("-P"), QStringLiteral("secret"),
                                               encrypted, QStringLiteral("Game")},
                      scratch + QStringLiteral("/content")),
              0);
    const QString destination = scratch + QStringLiteral("/out");
    const qint64 free = Unzipper::freeSpace(scratch);
    ASSERT_GT(free, 0);
    // The same 2**50 that the script writes into the zip64 field; size() shows it as 1.1 PB with
    // English settings. The cast matters, since shifting a plain int by 50 is undefined.
    const qint64 claimed = qint64(1) << 50;
    const struct
    {
        QString archive;
        QString error;
    } rows[] = {
        {encrypted, QStringLiteral("The archive is protected with a password, so it was not unpacked.")},
        {makeArchive(scratch, QStringLiteral("bad-name")),
         QStringLiteral("The archive holds a file name that is not valid UTF-8, so it was not unpacked.")},
        {makeArchive(scratch, QStringLiteral("claims-a-petabyte")),
         QStringLiteral("The archive unpacks to %1 and needs %2 of free disk space, but only %3 is free.")
             .arg(size(claimed), size(Unzipper::neededSpace(claimed, 1)), size(Unzipper::freeSpace(scratch)))},
    };
    // The rows share one destination, so anything left by one archive would also show up in the
    // checks after it.
    for (const auto &row : rows) {
        Unpack unpack;
        unpack.run(row.archive, destination);
        EXPECT_EQ(unpack.error, row.error);
        // Holds whether the destination was never created or was created and left empty.
        EXPECT_EQ(entries(destination), QStringList()) << "nothing unpacked from " << row.archive.toStdString();
    }
}

namespace {

// A small tmpfs on a scratch folder, in a mount namespace of this process's own; empty without root.
QString smallDisk(const char *size)
{
    // Mounting needs root. The empty result tells the caller to skip its test, and a failed
    // unshare or mount below gives the same answer.
    if (::geteuid() != 0)
        return {};
    // Being static, this runs once per process, and later calls reuse the outcome. Marking the
    // mounts private keeps the small disk from spreading to the rest of the system.
    static const bool privateMounts = [] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        // The namespace is this thread's: pool threads started before it would
        // still see the disk below. Ending them makes the pool start new ones from here.
        QThreadPool::globalInstance()->waitForDone();
        return true;
    }();
    const QString dir = TestSupport::scratchDir();
    const QByteArray options = QByteArray("size=") + size + ",mode=0755";
    // The tmpfs covers the scratch folder it is mounted on, so the caller gets an ordinary path
    // with very little space behind it.
    if (!privateMounts || ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0)
        return {};
    return dir;
}

} // namespace

// The sizes are chosen to fall in a narrow gap. The disk has 7700 * 1024 = 7884800 bytes and the
// content takes 7 << 20 = 7340032, which leaves about half a megabyte: enough for the file, too
// little for the margin.
TEST(Unzipper, AnArchiveThatFitsOnlyWithoutTheMarginIsRefusedBeforeUnpacking)
{
    const QString disk = smallDisk("7700k");
    if (disk.isEmpty())
        GTEST_SKIP() << "needs root to mount a small tmpfs";
    // The archive is built in a second scratch folder so that it uses none of the space on the
    // small disk.
    const QString scratch = TestSupport::scratchDir();
    const QString archive = makeArchive(scratch, QStringLiteral("zeros"), {QStringLiteral("7")});
    const qint64 unpacked = 7 << 20;
    const qint64 free = Unzipper::freeSpace(disk);
    // These two checks guard the setup: if the margin or the disk size changes so that the archive
    // no longer falls between them, the test stops here instead of passing for the wrong reason.
    // The 4096 allows one block for the entry.
    ASSERT_LT(unpacked + 4096, free) << "the archive must fit the disk without the margin";
    ASSERT_GT(Unzipper::neededSpace(unpacked, 1), free) << "and not with it";

    Unpack unpack;
    unpack.run(archive, disk + QStringLiteral("/out"));
    EXPECT_EQ(unpack.error, QStringLiteral("The archive unpacks to %1 and needs %2 of free disk space, but only %3 is free.")
                                .arg(size(unpacked), size(Unzipper::neededSpace(unpacked, 1)), size(free)));
    // The destination folder itself does exist after the refusal; only its content must be
    // missing.
    EXPECT_EQ(entries(disk), QStringList{QStringLiteral("out")}) << "unzip ran";
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
}

// Pins down bounds rather than the exact formula: at least 1 MiB even for an empty archive, more
// than 4096 bytes for each entry on top of the content, and at least five percent extra, so
// 100000000 bytes ask for 105000000 or more.
TEST(Unzipper, NeededSpaceLeavesAMarginAndNeverOverflows)
{
    EXPECT_GE(Unzipper::neededSpace(0, 0), 1024 * 1024);
    EXPECT_GT(Unzipper::neededSpace(100'000'000, 10), 100'000'000 + 10 * 4096);
    EXPECT_GE(Unzipper::neededSpace(100'000'000, 10), 105'000'000);
    // Both arguments come from numbers an archive claims, so either may be huge. The result stops
    // at the largest value; a wrapped, negative one would be below any free space and let the
    // archive through.
    EXPECT_EQ(Unzipper::neededSpace(std::numeric_limits<qint64>::max(), 5), std::numeric_limits<qint64>::max());
    EXPECT_EQ(Unzipper::neededSpace(10, std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max());
}

// Starts a long unpacking, cancels it once data reaches the disk, and checks that the task ends
// and the file stops growing.
TEST(Unzipper, ACancelEndsTheToolAtOnce)
{
    const QString scratch = TestSupport::scratchDir();
    // 3 GB of zeros in a few megabytes: far longer to write than the test waits.
    const QString archive = makeArchive(scratch, QStringLiteral("zeros"), {QStringLiteral("3000")});
    const QString destination = scratch + QStringLiteral("/out");
    const QString written = destination + QStringLiteral("/Game/zeros.bin");
    // With less space the archive would be refused up front and the file waited for below would
    // never appear. The LL is needed because 3000 << 20 is 3145728000, too large for a 32-bit int.
    if (Unzipper::freeSpace(scratch) < Unzipper::neededSpace(3000LL << 20, 1))
        GTEST_SKIP() << "not enough free space for the archive to be unpacked at all";

    LogStore log;
    CancelToken cancel;
    bool cancelled = false;
    bool ended = false;
    // The lambda captures nothing and takes what it needs as parameters, because a coroutine
    // copies its parameters into its frame, while captures would die with this temporary closure
    // at the end of the statement. The two flags are reached by pointer, so they are declared
    // before the task and must outlive it.
    auto task = [](QString archive, QString destination, LogSink sink, CancelToken cancel, bool *cancelled,
                   bool *ended) -> QCoro::Task<> {
        try {
            co_await Unzipper::unzip(archive, destination, sink, cancel);
        } catch (const CancelledError &) {
            *cancelled = true;
        }
        *ended = true;
    }(archive, destination, log.sink(), cancel, &cancelled, &ended);
    // Waiting for the first bytes makes sure the tool is really at work; a cancel sent earlier
    // could end the task before anything was started.
    ASSERT_TRUE(TestSupport::waitFor([&] { return QFileInfo(written).size() > 0; }));
    cancel.cancel();
    // The flag is set after a normal end as well as after a cancel, so the check of cancelled that
    // follows is what tells them apart. Any other exception leaves it unset and this wait fails.
    ASSERT_TRUE(TestSupport::waitFor([&] { return ended; }));
    EXPECT_TRUE(cancelled);
    const qint64 sizeAtEnd = QFileInfo(written).size();
    EXPECT_LT(sizeAtEnd, 3000LL << 20);
    // A tool still alive would write many more bytes in 300 ms, so an equal size afterwards shows
    // that it stopped with the task.
    QTest::qWait(300);
    EXPECT_EQ(QFileInfo(written).size(), sizeAtEnd) << "the tool went on writing after the cancel";
}

// Reads the listing from archives whose numbers are known from the script, including sizes that
// only a zip64 field can express.
TEST(ZipListing, ReadsWhatTheCentralDirectorySays)
{
    const QString scratch = TestSupport::scratchDir();
    const auto zeros = ZipListing::fromFile(makeArchive(scratch, QStringLiteral("zeros"), {QStringLiteral("3")}));
    EXPECT_EQ(zeros, (ZipListing{1, 3 << 20, false, std::nullopt}));
    const auto huge = ZipListing::fromFile(makeArchive(scratch, QStringLiteral("claims-a-petabyte")));
    EXPECT_EQ(huge, (ZipListing{1, qint64(1) << 50, false, std::nullopt}));
    // A zip64 field too short for the size it should hold leaves the 32-bit one,
    // and nothing past the field is read, whether another field follows or not.
    for (const char *where : {"followed", "last"}) {
        // Any third argument other than "followed" leaves the short field as the last one. The
        // size then stays at the 32-bit value 0xFFFFFFFF, or 4294967295, instead of being put
        // together from the four bytes that are there.
        const QString archive = makeArchive(scratch, QStringLiteral("short-zip64"), {QString::fromLatin1(where)});
        EXPECT_EQ(ZipListing::fromFile(archive), (ZipListing{1, 0xFFFFFFFF, false, std::nullopt})) << where;
        QFile::remove(archive);
    }
    const auto badName = ZipListing::fromFile(makeArchive(scratch, QStringLiteral("bad-name")));
    ASSERT_TRUE(badName.has_value());
    EXPECT_EQ(badName->entries, 2);
    // Both entries carry the bad bytes; the name reported is that of the first.
    EXPECT_EQ(badName->badName, QByteArray("Game-\xff\xfe/project.godot"));
    // A file that cannot be read gives an empty result rather than an exception.
    EXPECT_EQ(ZipListing::fromFile(scratch + QStringLiteral("/missing.zip")), std::nullopt);
}

namespace {

// A real archive of two files, one in a folder: 3005 bytes unpacked.
QString smallArchive(const QString &scratch)
{
    // Five bytes of "alpha" and 3000 of 'b' make the 3005. The listing counts three entries, not
    // two, because zip -r also stores one for the folder sub.
    TestSupport::writeFile(scratch + QStringLiteral("/content/a.txt"), "alpha");
    TestSupport::writeFile(scratch + QStringLiteral("/content/sub/b.txt"), QByteArray(3000, 'b'));
    const QString archive = scratch + QStringLiteral("/small.zip");
    EXPECT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-qr"), archive, QStringLiteral(".")},
                      scratch + QStringLiteral("/content")),
              0);
    return archive;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    // An unreadable file looks like an empty one, so callers assert that the result is not empty
    // before using it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ZipListing, DamagedArchivesNeverReadOutOfBounds)
{
    // Every cut and many byte flips of a small real archive: the reader gives a
    // listing or nothing, and never reads past what it was given (the sanitizer
    // build checks that).
    const QString scratch = TestSupport::scratchDir();
    const QString archive = smallArchive(scratch);
    const QByteArray whole = bytesOf(archive);
    ASSERT_FALSE(whole.isEmpty());
    const auto listing = ZipListing::fromBytes(whole);
    ASSERT_TRUE(listing.has_value());
    EXPECT_EQ(listing->entries, 3);
    EXPECT_EQ(listing->unpackedSize, 3005);

    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        // The shortened copy has its own buffer, so a read past its end leaves that buffer instead
        // of quietly landing in the rest of the archive. The first round passes empty input.
        const QByteArray head = whole.left(cut);
        const auto partial = ZipListing::fromBytes(head);
        if (partial) {
            EXPECT_LE(partial->entries, 3) << "cut at " << cut;
        }
    }
    // A fixed seed damages the same bytes on each run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition.
    quint32 seed = 12345;
    for (int flip = 0; flip < 20000; ++flip) {
        seed = seed * 1664525u + 1013904223u;
        QByteArray damaged = whole;
        // The low bits of such a generator repeat after short cycles, so the position is taken
        // from the higher ones.
        const qsizetype at = (seed >> 8) % damaged.size();
        // The mask lies between 1 and 128 and is never zero, so each round really changes its
        // byte.
        damaged[at] = char(damaged[at] ^ (1 + (seed & 0x7F)));
        // Any result is fine here; the call only has to come back without a bad read.
        [[maybe_unused]] const auto result = ZipListing::fromBytes(damaged);
    }
}

// Separates a download that stopped early from a file that is no archive. An empty file counts as
// cut off; a missing one and a web page do not. The cuts start at 4 bytes, where the signature
// that opens the archive is complete, and run up to one byte short of the whole.
TEST(ZipListing, AnArchiveWithoutItsTailLooksCutOff)
{
    const QString scratch = TestSupport::scratchDir();
    const QString archive = smallArchive(scratch);
    const QByteArray whole = bytesOf(archive);
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_FALSE(ZipListing::looksCutOff(archive));
    EXPECT_FALSE(ZipListing::looksCutOff(scratch + QStringLiteral("/missing.zip")));
    EXPECT_TRUE(ZipListing::looksCutOff(TestSupport::writeFile(scratch + QStringLiteral("/empty.zip"), "")));
    // Not a zip at all: not ours to call cut off.
    EXPECT_FALSE(ZipListing::looksCutOff(TestSupport::writeFile(scratch + QStringLiteral("/page.zip"), "<html>moved</html>")));
    // Every cut short of the end record, the record's own bytes included.
    for (qsizetype cut = 4; cut < whole.size(); ++cut)
        EXPECT_TRUE(ZipListing::looksCutOff(TestSupport::writeFile(scratch + QStringLiteral("/cut.zip"), whole.left(cut)))) << "cut at " << cut;
}

// One set of links to pack, with the verdict expected for it.
struct LinkCase
{
    // Becomes the last part of the test's name, so googletest requires it to be unique among the
    // cases and made of letters, digits or underscores.
    const char *name;
    std::vector<std::pair<const char *, const char *>> links; // name → target, created in order
    bool refused;
};

class UnzipperLinks : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P(UnzipperLinks, LinksLeadingOutOfTheFolderAreRefused)
{
    const auto &row = GetParam();
    const QString scratch = TestSupport::scratchDir();
    const QString content = scratch + QStringLiteral("/content");
    TestSupport::writeFile(content + QStringLiteral("/dir/file.txt"), "inside");
    // symlink() stores the target text without looking it up, so dangling links work too. The
    // folder dir already exists through file.txt, which lets names such as dir/up be created.
    for (const auto &[name, target] : row.links)
        ASSERT_EQ(::symlink(target, QFile::encodeName(content + QLatin1Char('/') + QString::fromUtf8(name)).constData()), 0);
    const QString archive = scratch + QStringLiteral("/links.zip");
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-qry"), archive, QStringLiteral(".")}, content), 0);
    // With the source tree gone, the links can only come from the archive.
    Paths::remove(content);

    Unpack unpack;
    unpack.run(archive, scratch + QStringLiteral("/dest"));
    if (row.refused)
        EXPECT_EQ(unpack.error,
                  QStringLiteral("The archive holds a link that points outside its folder, so it was not unpacked."));
    else
        EXPECT_EQ(unpack.error, std::nullopt);
}

// Where a link stands decides how far it may climb: from dir, "../dir" goes up one level and stays
// inside, while "../../x" goes up two and leaves. "here/.." looks like the folder itself as text,
// but here leads to that folder, so the ".." after it reaches the parent. A target that is missing
// but inside is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnzipperLinks,
    ::testing::Values(LinkCase{"Absolute", {{"abs", "/etc"}}, true},
                      LinkCase{"AbsoluteEvenIfItExists", {{"abs", "/"}}, true},
                      LinkCase{"Relative", {{"up", "../outside"}}, true},
                      LinkCase{"RelativeFromSubfolder", {{"dir/up", "../../x"}}, true},
                      // Each link alone stays inside on paper; together they climb out.
                      LinkCase{"ThroughAnotherLink", {{"here", "."}, {"climb", "here/.."}}, true},
                      LinkCase{"ThroughAnotherLinkDangling", {{"here", "."}, {"climb", "here/../gone"}}, true},
                      LinkCase{"Inside", {{"ok", "dir/file.txt"}, {"dir/back", "../dir"}}, false},
                      LinkCase{"DanglingInside", {{"later", "dir/not-yet"}}, false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

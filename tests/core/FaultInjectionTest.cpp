// Faults injected through the real pieces: broken and hostile downloads, full
// and read-only disks, and engines that die. Each failure must name its cause,
// keep what was installed before and leave no scratch folder behind.

#include "core/CoreTestKit.h"
#include "core/DataLock.h"
#include "core/DataLockTestAccess.h"

#include "core/flow/GameRunner.h"
#include "install/EngineManager.h"
#include "support/LogStore.h"
#include "support/Paths.h"
#include "support/Unzipper.h"
#include "testlib/TestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <ostream>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace CoreKit;

namespace {

// Upper-case hex in groups of 8-4-4-4-12, for the random part of scratch names. It is spliced
// between escaped pieces, so it must stay a bare pattern without anchors.
const QString uuidPattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

// Everything below folder: directories, file contents and link targets, setup markers left out
// (the engine-side cases may drop theirs; the game cases check the marker on its own).
using Tree = QMap<QString, QByteArray>;

// Keys are paths relative to folder and the map keeps them sorted, so two snapshots compare equal
// whatever order the disk lists its entries in. Times and permissions are not part of it.
Tree snapshot(const QString &folder)
{
    Tree tree;
    const QDir base(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = base.relativeFilePath(path);
        if (info.fileName().startsWith(QLatin1String(".setup-v2-")))
            continue;
        // Links are tested first because isDir() follows them: a link to a folder would otherwise
        // be recorded as "dir" and its target lost.
        if (info.isSymLink()) {
            tree.insert(relative, "link " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            tree.insert(relative, "dir");
        } else {
            QFile file(path);
            // A file that cannot be opened still gets an entry, so it does not look like a missing
            // one.
            tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
        }
    }
    return tree;
}

// Looks at direct entries only, hidden ones included. The pattern may match anywhere in a name
// unless it is anchored, and a folder that does not exist gives an empty list, which the "nothing
// left behind" checks accept.
QStringList namesMatching(const QString &folder, const QString &pattern)
{
    return QDir(folder)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(pattern));
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed is fixed, so each run and each call with the same size gives the same bytes. Such
    // data hardly compresses either.
    QRandomGenerator generator(20240611);
    for (char &byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// Python's zipfile writes entry names exactly as given, "../" and leading "/" included.
QByteArray zipWithNames(const QList<QPair<QString, QByteArray>> &entries)
{
    const QString folder = TestSupport::scratchDir();
    const QString zipPath = folder + QStringLiteral("/hostile.zip");
    // With -c, sys.argv[0] is "-c" and sys.argv[1] the zip path, so the name and content pairs
    // start at index 2 and the script steps by two. Contents travel as command-line text and must
    // therefore be UTF-8 without null bytes.
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("import sys, zipfile\n"
                                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                         "    for i in range(2, len(sys.argv), 2):\n"
                                         "        z.writestr(sys.argv[i], sys.argv[i + 1])\n"),
                          zipPath};
    for (const auto &[name, content] : entries)
        arguments << name << QString::fromUtf8(content);
    QProcess python;
    python.start(QStringLiteral("python3"), arguments);
    // Without the archive the test has nothing to check, so a failing tool ends the whole test
    // process through qFatal.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        qFatal("python3 zipfile failed: %s", python.readAllStandardError().constData());
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(zipPath));
    const QByteArray bytes = file.readAll();
    Paths::removeQuietly(folder);
    return bytes;
}

// Zips folder keeping symbolic links as links (zip -y).
QByteArray zipKeepingLinks(const QString &folder)
{
    const QString zipPath = TestSupport::scratchDir() + QStringLiteral("/links.zip");
    QProcess zip;
    zip.setWorkingDirectory(folder);
    // Without -y zip follows links and packs what they lead to, which for a link to "/" would be
    // the whole file system. Running in folder with "." keeps the entry names relative to it.
    zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-y"), zipPath, QStringLiteral(".")});
    if (!zip.waitForFinished(60000) || zip.exitCode() != 0)
        qFatal("zip -y failed");
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(zipPath));
    const QByteArray bytes = file.readAll();
    Paths::removeQuietly(QFileInfo(zipPath).absolutePath());
    return bytes;
}

// The game archive's project with a link that leads out of the unpack folder.
QByteArray gameWithEscapingLink()
{
    const QString staging = TestSupport::scratchDir();
    writeProject(staging + QStringLiteral("/") + archiveTop, {});
    // The target counts from the link's own folder: ".." is the unpack folder, "../.." its parent,
    // and "../../.." one level higher still, so the link leaves the unpack folder.
    QFile::link(QStringLiteral("../../.."), staging + QStringLiteral("/") + archiveTop + QStringLiteral("/escape"));
    const QByteArray bytes = zipKeepingLinks(staging);
    Paths::removeQuietly(staging);
    return bytes;
}

QByteArray engineWithEscapingLink()
{
    const QString staging = TestSupport::scratchDir();
    TestSupport::writeScript(staging + QStringLiteral("/Godot_v3.5.3-stable_x11.64"), fakeEngineScript());
    // The engine's case uses an absolute target, the game's a relative one, so both ways out of
    // the folder are covered.
    QFile::link(QStringLiteral("/"), staging + QStringLiteral("/root"));
    const QByteArray bytes = zipKeepingLinks(staging);
    Paths::removeQuietly(staging);
    return bytes;
}

// A project whose one big file compresses to almost nothing.
QByteArray gameThatUnpacksLarge(qsizetype zeros)
{
    const QString staging = TestSupport::scratchDir();
    writeProject(staging + QStringLiteral("/") + archiveTop, {});
    // Zeros deflate at roughly a thousand to one, so 8 MiB travel as some 8 KiB. The download
    // stays small while the unpacked size does not.
    TestSupport::writeFile(staging + QStringLiteral("/") + archiveTop + QStringLiteral("/assets/zeros.bin"),
                           QByteArray(zeros, '\0'));
    const QByteArray bytes = zipFolder(staging, TestSupport::scratchDir() + QStringLiteral("/large.zip"));
    Paths::removeQuietly(staging);
    return bytes;
}

// An engine at the installed place that the test steers by hand.
QString installEngineScript(const QByteArray &body)
{
    // This is the path installEngine(false) uses, so the body replaces that script. The bodies in
    // this document do not append to control/args, so engineRuns() stays empty with them.
    return TestSupport::writeScript(EngineManager(false).folder() + QStringLiteral("/Godot_v3.5.3-stable_x11.64"), body);
}

// A tmpfs mounted on a scratch folder; needs root (CAP_SYS_ADMIN).
class Tmpfs
{
public:
    // May follow an explicit unmount(): that clears the flag and the path, so a second call does
    // nothing.
    ~Tmpfs() { unmount(); }

    // Empty when mounting is not possible here.
    [[nodiscard]] QString mount(const char *size)
    {
        if (::geteuid() != 0)
            return {};
        // A mount namespace of this test process's own: its mounts vanish with the
        // process, even when it is killed before the destructor runs.
        static const bool privateMounts = [] {
            // A new namespace alone still passes mounts on where "/" is shared, so the whole tree
            // is made private as well. The result sits in a static: this runs once per process,
            // and later mounts reuse the namespace.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return false;
            // The namespace is this thread's: pool threads started by earlier tests
            // would measure the disk below. Ending them makes the pool start new ones from here.
            QThreadPool::globalInstance()->waitForDone();
            return true;
        }();
        if (!privateMounts) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
        m_dir = TestSupport::scratchDir();
        // The size text may carry more tmpfs options after a comma: "8m,nr_inodes=300" becomes
        // "size=8m,nr_inodes=300,mode=0755".
        const QByteArray options = QByteArray("size=") + size + ",mode=0755";
        if (::mount("tmpfs", QFile::encodeName(m_dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
            m_error = QString::fromLocal8Bit(std::strerror(errno));
            return {};
        }
        // Set only once mount() has succeeded, so unmount() never detaches a folder that is not a
        // mount.
        m_mounted = true;
        return m_dir;
    }
    [[nodiscard]] bool remountReadOnly() const
    {
        // A remount sets the flags anew, so the two from the first mount are repeated beside
        // MS_RDONLY.
        return ::mount("tmpfs", QFile::encodeName(m_dir).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    void unmount()
    {
        // MNT_DETACH takes the mount out of the tree at once, even while some file on it is still
        // open; a plain umount would fail as busy.
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir).constData(), MNT_DETACH);
        m_mounted = false;
        // Comes after the detach, so it removes the scratch folder underneath. It also runs when
        // mounting failed, since m_dir is set before the attempt.
        if (!m_dir.isEmpty())
            Paths::removeQuietly(m_dir);
        m_dir.clear();
    }
    [[nodiscard]] QString whyNot() const
    {
        return ::geteuid() != 0 ? QStringLiteral("needs root to mount a tmpfs") : QStringLiteral("mount failed: ") + m_error;
    }

private:
    QString m_dir;
    QString m_error;
    bool m_mounted = false;
};

} // namespace

class FaultTest : public CoreTest
{
protected:
    void TearDown() override
    {
        // The write permission has to come back first, because the base tear-down deletes this
        // folder's contents.
        if (!m_readOnlyFolder.isEmpty())
            QFile::setPermissions(m_readOnlyFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Runs while the redirected variables still hold: it removes Paths::root(), which follows
        // XDG_DATA_HOME. With the environment restored earlier it would clear a different folder
        // and leave this one.
        CoreTest::TearDown();
        for (const auto &[name, value] : std::as_const(m_savedEnv))
            qputenv(name.constData(), value);
        if (m_silentWriter >= 0)
            ::close(m_silentWriter);
        if (m_savedStdin >= 0) {
            ::dup2(m_savedStdin, STDIN_FILENO);
            ::close(m_savedStdin);
        }
        // Last, after the model that used the disk is gone and the folders on it are removed.
        m_tmpfs.unmount();
    }

    // Points an environment variable elsewhere until the test ends.
    void redirect(const char *name, const QString &value)
    {
        // The old value is saved before it is overwritten. Redirect XDG_DATA_HOME before
        // installGood() or makeModel(), or the installed copy lands in the former data folder.
        m_savedEnv.append({QByteArray(name), qgetenv(name)});
        qputenv(name, QFile::encodeName(value));
    }

    // Game, engine and setup in place: the copy that a failed update must keep.
    void installGood()
    {
        installGame({}, true);
        installEngine(false);
        writeMarker(false);
        // Taken once everything is in place. snapshot() skips the setup marker, so a test that
        // cares about the marker has to check it separately.
        m_before = snapshot(Paths::root());
        ASSERT_FALSE(m_before.isEmpty());
    }

    // One message has to show up in three places: as the phase, as the last log line and at the
    // head of the failure report. For "Connection closed" the log must end in "Error: Connection
    // closed" and the report must start with "What happened: Connection closed" and a blank line.
    // The progress and the starting state must be cleared too.
    void expectFailure(const QString &message)
    {
        const QStringList log = logLines();
        EXPECT_EQ(model->appState().phase(), Phase::needs(message)) << log.join('\n').toStdString();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last(), QStringLiteral("Error: ") + message);
        ASSERT_TRUE(model->appState().failureText());
        EXPECT_TRUE(model->appState().failureText()->startsWith(QStringLiteral("What happened: ") + message + QStringLiteral("\n\n")));
        EXPECT_EQ(model->appState().progress(), std::nullopt);
        EXPECT_FALSE(model->appState().stillStarting());
    }

    // The message matched by pattern; returns the message.
    QString expectFailureMatching(const QString &pattern)
    {
        // The pattern covers parts that change from run to run, such as a UUID or a number of
        // seconds. The actual text is then handed to expectFailure(), so the log and the report
        // must carry exactly the same values. The pattern is anchored and has to match the whole
        // message.
        const QString message = model->appState().phase().message();
        EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(message).hasMatch())
            << "message: " << message.toStdString() << "\nlog:\n" << logLines().join('\n').toStdString();
        expectFailure(message);
        return message;
    }

    // Finds a part of a line, where logContains() wants the whole line.
    void expectLogHolds(const QString &fragment)
    {
        EXPECT_FALSE(logLines().filter(fragment).isEmpty()) << "no log line holds: " << fragment.toStdString();
    }

    // Needs m_before from installGood() or from the test itself. It looks for leftovers in three
    // places: the temp folder, new copies of the game and new copies of the engine. The installed
    // tree must then equal the earlier snapshot.
    void expectNothingLost()
    {
        EXPECT_EQ(namesMatching(QDir::tempPath(), QStringLiteral("^LanternvalePlatformer-")), QStringList());
        EXPECT_EQ(namesMatching(Paths::root(), QStringLiteral("^Game\\.new-")), QStringList());
        EXPECT_EQ(namesMatching(Paths::engineFolder(), QStringLiteral("\\.new-")), QStringList());
        const Tree after = snapshot(Paths::root());
        // Comparing the names first makes a failure list the differing paths. The full comparison
        // after it prints a short sentence instead of whole file contents.
        EXPECT_EQ(after.keys(), m_before.keys());
        EXPECT_TRUE(after == m_before) << "the installed copy changed";
    }

    // unzip asks on stdin whether to go on after a write error. Our stdin becomes a
    // pipe that never answers, like a terminal nobody looks at: the unpack must not wait on it.
    void silentStdin()
    {
        // A duplicate of the real stdin is kept for TearDown to put back.
        m_savedStdin = ::dup(STDIN_FILENO);
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        // The write end stays open on purpose: once it closed, a reader would get end-of-file and
        // stop waiting, and the pipe would no longer act like a silent terminal.
        m_silentWriter = fds[1];
    }

    Tmpfs m_tmpfs;
    Tree m_before;
    // Set by a test that takes away write permission; empty means there is nothing for TearDown to
    // give back.
    QString m_readOnlyFolder;

private:
    QList<QPair<QByteArray, QByteArray>> m_savedEnv;
    int m_savedStdin = -1;
    int m_silentWriter = -1;
};

// ---- Downloads and archives that go wrong ------------------------------------

namespace {

enum class Target { Game, Engine };

// One row of the table below: the bytes to serve, how the connection ends, and what the launcher
// must then say.
struct ArchiveFault
{
    const char *name;
    Target target;
    // A function rather than bytes, because the table is a global: building archives starts
    // programs and asks for Paths::root(), which has to wait until the test runs. Each test also
    // builds only its own body.
    std::function<QByteArray()> body;
    TestHttpServer::Ending ending = TestHttpServer::Ending::Complete;
    // Goes into Timing::downloadInactivity. The stalling rows use 500 ms so the timeout comes
    // quickly; for the others 60 s keeps it out of the way.
    std::chrono::milliseconds inactivity{60000};
    QString message;
    QStringList causes; // each held by some log line
    QString reported{};   // held by the failure report, when set
};

// GoogleTest would otherwise print the raw bytes of the struct in its messages.
void PrintTo(const ArchiveFault &fault, std::ostream *out)
{
    *out << fault.name;
}

const QString gameStepLine = QStringLiteral("Downloading the game source from GitHub (branch master)\u2026");
const QString engineStepLine = QStringLiteral("Downloading Godot_v3.5.3-stable_x11.64.zip from godotengine/godot releases\u2026");
const QString unzipGameLine = QStringLiteral("Unpacking the game with unzip\u2026");
const QString linkMessage = QStringLiteral("The archive holds a link that points outside its folder, so it was not unpacked.");

QByteArray bigPayload()
{
    // Not an archive at all, which does not matter: the rows that use it drop or stall the
    // connection before the body is complete, so nothing gets as far as unzip.
    return randomBytes(4 * 1024 * 1024);
}

QByteArray escapingEntries()
{
    // The game is unpacked in a Game.new- folder directly below Paths::root(). From there "../"
    // would reach the root itself and "../../" its parent, while the last entry is an absolute
    // path beside the root. The test looks for a file at each of these three places.
    QList<QPair<QString, QByteArray>> entries;
    entries.append({archiveTop + QStringLiteral("/project.godot"), projectFile({})});
    entries.append({QStringLiteral("../escaped-up.txt"), "up"});
    entries.append({QStringLiteral("../../escaped-up2.txt"), "up2"});
    entries.append({Paths::root() + QStringLiteral("-escaped-absolute.txt"), "absolute"});
    return zipWithNames(entries);
}

// A path deeper than the file system allows; unzip gives up on it with code 2.
QByteArray tooDeepEntries()
{
    // "a/" repeated 2100 times makes 4200 characters, beyond the 4096 that Linux allows for a
    // path. The ordinary first entry shows that one bad entry is enough to refuse the archive.
    return zipWithNames({{archiveTop + QStringLiteral("/project.godot"), projectFile({})},
                         {archiveTop + QLatin1Char('/') + QStringLiteral("a/").repeated(2100) + QStringLiteral("deep.txt"), "deep"}});
}

// Most faults come as a pair, one for the game and one for the engine. The engine rows that get as
// far as unzip expect "Checksum OK." because the test lists the hash of the faulty body itself, so
// the checksum cannot be what stops them. In GameEntriesEscape unzip only warns, with exit code 1,
// and strips the leading parts; the launcher must count that as a failure too.
const ArchiveFault archiveFaults[] = {
    {"GameCutMidBody", Target::Game, bigPayload, TestHttpServer::Ending::Drop, std::chrono::milliseconds(60000),
     QStringLiteral("Connection closed"), {gameStepLine}},
    {"EngineCutMidBody", Target::Engine, bigPayload, TestHttpServer::Ending::Drop, std::chrono::milliseconds(60000),
     QStringLiteral("Connection closed"), {engineStepLine}},
    {"GameServerStalls", Target::Game, bigPayload, TestHttpServer::Ending::Stall, std::chrono::milliseconds(500),
     QStringLiteral("The request timed out."), {gameStepLine}},
    {"EngineServerStalls", Target::Engine, bigPayload, TestHttpServer::Ending::Stall, std::chrono::milliseconds(500),
     QStringLiteral("The request timed out."), {engineStepLine}},
    {"GameArchiveCorrupted", Target::Game, [] { return randomBytes(300000); }, TestHttpServer::Ending::Complete,
     std::chrono::milliseconds(60000), QStringLiteral("Unzipping failed (unzip exit code 9)."),
     {unzipGameLine, QStringLiteral("End-of-central-directory signature not found")}},
    {"EngineArchiveCorrupted", Target::Engine, [] { return randomBytes(300000); }, TestHttpServer::Ending::Complete,
     std::chrono::milliseconds(60000), QStringLiteral("Unzipping failed (unzip exit code 9)."),
     {QStringLiteral("Checksum OK."), QStringLiteral("End-of-central-directory signature not found")}},
    {"GameEntriesEscape", Target::Game, escapingEntries, TestHttpServer::Ending::Complete,
     std::chrono::milliseconds(60000), QStringLiteral("Unzipping failed (unzip exit code 1)."),
     {QStringLiteral("stripped absolute path spec from /")}},
    {"GamePathTooDeep", Target::Game, tooDeepEntries, TestHttpServer::Ending::Complete,
     std::chrono::milliseconds(60000), QStringLiteral("Unzipping failed (unzip exit code 2)."),
     {QStringLiteral("checkdir error:  path too long")}, QStringLiteral("checkdir error:  path too long")},
    {"EnginePathTooDeep", Target::Engine, tooDeepEntries, TestHttpServer::Ending::Complete,
     std::chrono::milliseconds(60000), QStringLiteral("Unzipping failed (unzip exit code 2)."),
     {QStringLiteral("Checksum OK."), QStringLiteral("checkdir error:  path too long")}, QStringLiteral("checkdir error:  path too long")},
    {"GameLinkEscapes", Target::Game, gameWithEscapingLink, TestHttpServer::Ending::Complete,
     std::chrono::milliseconds(60000), linkMessage, {unzipGameLine}},
    {"EngineLinkEscapes", Target::Engine, engineWithEscapingLink, TestHttpServer::Ending::Complete,
     std::chrono::milliseconds(60000), linkMessage, {QStringLiteral("Checksum OK.")}},
};

} // namespace

class ArchiveFaultTest : public FaultTest, public ::testing::WithParamInterface<ArchiveFault>
{
};

// A game fault strikes an update of a working install, an engine fault the first Play without a
// plain engine. Both must end with the expected message and an unchanged data folder.
TEST_P(ArchiveFaultTest, FailsWithItsCauseAndKeepsTheInstalledCopy)
{
    const ArchiveFault &fault = GetParam();
    serveEverything();
    // Built once and kept: the response and the checksum list must describe the same bytes.
    const QByteArray body = fault.body();
    auto response = TestHttpServer::Response::withBody(body);
    response.ending = fault.ending;
    Timing timing = fastTiming();
    timing.downloadInactivity = fault.inactivity;

    if (fault.target == Target::Game) {
        // Replaces the good archive that serveEverything() put under this path.
        server->serve(gamePath, response);
        installGood();
        makeModel(timing);
        ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));
        model->updateGame();
        ASSERT_TRUE(model->flow().isRunning());
    } else {
        // The plain engine is missing; the C# one installed beside it must survive.
        server->serve(releasePath + plainArchiveName, response);
        // The hash belongs to the faulty archive, so the download passes its check and the fault
        // reaches the unpacking. The C# entry is not downloaded in this test.
        server->serve(releasePath + QStringLiteral("SHA512-SUMS.txt"),
                      TestHttpServer::Response::withBody(checksumList(body, engineArchive(true))));
        installGame({}, true);
        installEngine(true);
        // installGood() would install the plain engine and leave Play nothing to download, so the
        // snapshot is taken by hand.
        m_before = snapshot(Paths::root());
        makeModel(timing);
        model->play();
    }
    waitForFlowEnd();

    expectFailure(fault.message);
    for (const QString &cause : fault.causes)
        expectLogHolds(cause);
    if (!fault.reported.isEmpty()) {
        ASSERT_TRUE(model->appState().failureText());
        EXPECT_TRUE(model->appState().failureText()->contains(fault.reported)) << model->appState().failureText()->left(6000).toStdString();
    }
    expectNothingLost();
    if (fault.target == Target::Engine) {
        // Not even an empty engine folder may remain, since a later start could take it for an
        // installed engine.
        EXPECT_FALSE(Paths::exists(EngineManager(false).folder()));
    } else {
        // A refused update keeps the game set up, not merely present.
        EXPECT_TRUE(QFileInfo::exists(markerFile(false)));
        // The project's config version must still be readable; 0 stands for no project
        // information.
        EXPECT_EQ(model->appState().info() ? model->appState().info()->configVersion : 0, 4);
    }
    // Nothing reached the folders above the unpack folder, nor the absolute path.
    EXPECT_FALSE(Paths::exists(Paths::root() + QStringLiteral("/escaped-up.txt")));
    EXPECT_FALSE(Paths::exists(QFileInfo(Paths::root()).absolutePath() + QStringLiteral("/escaped-up2.txt")));
    EXPECT_FALSE(Paths::exists(Paths::root() + QStringLiteral("-escaped-absolute.txt")));
    // No engine run after a failed install or update.
    EXPECT_TRUE(engineRuns().isEmpty());
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Faults, ArchiveFaultTest, ::testing::ValuesIn(archiveFaults),
                         [](const ::testing::TestParamInfo<ArchiveFault> &info) { return std::string(info.param.name); });

// ---- Disks that fill up or cannot be written ---------------------------------

TEST_F(FaultTest, ADiskThatFillsDuringTheDownloadLeavesNoPartialFile)
{
    serveEverything();
    // A 4 MiB body for a 2 MiB disk: the space runs out partway through the download, long before
    // the bytes could be taken for a bad archive.
    server->serve(gamePath, TestHttpServer::Response::withBody(randomBytes(4 * 1024 * 1024)));
    installGood();
    const QString small = m_tmpfs.mount("2m");
    if (small.isEmpty())
        GTEST_SKIP() << m_tmpfs.whyNot().toStdString();
    // Only the temp folder moves to the small disk. The installed copy stays where it is, so what
    // fails is the download file alone.
    redirect("TMPDIR", small);
    ASSERT_EQ(QDir::tempPath(), small);
    makeModel();

    model->updateGame();
    waitForFlowEnd();

    // The expected text is the path of the partial file inside its scratch folder, then ".part: "
    // and the system's own words for ENOSPC, taken from strerror so that they fit the platform.
    expectFailureMatching(QRegularExpression::escape(small + QStringLiteral("/LanternvalePlatformer-")) + uuidPattern
                          + QRegularExpression::escape(QStringLiteral("/.master.zip.")) + uuidPattern
                          + QRegularExpression::escape(QStringLiteral(".part: ") + QString::fromLocal8Bit(std::strerror(ENOSPC))));
    expectLogHolds(gameStepLine);
    expectNothingLost();
    // The pattern "." matches any name, so nothing at all may be left on the small disk.
    EXPECT_EQ(namesMatching(small, QStringLiteral(".")), QStringList());
}

TEST_F(FaultTest, AnArchiveLargerThanTheFreeSpaceIsRefusedAndKeepsTheInstalledGame)
{
    const QString small = m_tmpfs.mount("2m");
    if (small.isEmpty())
        GTEST_SKIP() << m_tmpfs.whyNot().toStdString();
    serveEverything();
    // Here the data folder sits on the 2 MiB disk and the temp folder does not. The small archive
    // downloads without trouble, and it is its 8 MiB of content that does not fit.
    server->serve(gamePath, TestHttpServer::Response::withBody(gameThatUnpacksLarge(8 * 1024 * 1024)));
    redirect("XDG_DATA_HOME", small);
    ASSERT_TRUE(Paths::root().startsWith(small));
    installGood();
    // Should the unpacking ever get as far as unzip's question, it would hang on this stdin and
    // the wait for the flow would report it.
    silentStdin();
    makeModel();

    model->updateGame();
    waitForFlowEnd();

    // Refused from the archive's own listing, before unzip writes anything.
    expectFailureMatching(QStringLiteral(R"(The archive unpacks to \S+ MB and needs \S+ MB of free disk space, but only \S+ MB is free\.)"));
    expectNothingLost();
}

TEST_F(FaultTest, ADataFolderThatCannotBeWrittenKeepsTheInstalledGame)
{
    // The same refusal is reached in two ways: read-only permissions for an ordinary user, a
    // read-only file system for root. Only the expected error text differs between them.
    int expectedErrno = EACCES;
    if (::geteuid() == 0) {
        // Permissions do not stop root; a read-only file system does.
        const QString data = m_tmpfs.mount("16m");
        if (data.isEmpty())
            GTEST_SKIP() << m_tmpfs.whyNot().toStdString();
        redirect("XDG_DATA_HOME", data);
        // The install has to be written before the remount, after which nothing on this disk can
        // change.
        installGood();
        if (!m_tmpfs.remountReadOnly())
            GTEST_SKIP() << "cannot remount the tmpfs read-only";
        expectedErrno = EROFS;
    } else {
        installGood();
        // Recorded before the permissions change, so TearDown restores them even if the assertion
        // below ends the test.
        m_readOnlyFolder = Paths::root();
        ASSERT_TRUE(QFile::setPermissions(m_readOnlyFolder, QFile::ReadOwner | QFile::ExeOwner));
    }
    serveEverything();
    makeModel();

    model->updateGame();
    waitForFlowEnd();

    // The update fails when it creates the new copy's folder, so the message is that path followed
    // by the system's error text. The unzip line in the log shows that the download had already
    // finished by then.
    expectFailureMatching(QRegularExpression::escape(Paths::root() + QStringLiteral("/Game.new-")) + uuidPattern
                          + QRegularExpression::escape(QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(expectedErrno))));
    expectLogHolds(unzipGameLine);
    expectNothingLost();
}

// The import's own writes fill the data folder's disk: an engine that reports
// nothing of it and exits 0, as the real one does. What the import left decides,
// not the free space: a whole import on a nearly full disk is set up.
TEST_F(FaultTest, ADiskThatFillsDuringTheImportIsNotSetUpAndSaysTheDiskIsFull)
{
    struct Case
    {
        const char *name;
        qint64 leaveFree;   // bytes the filler leaves; -1 fills everything
        bool freedAfterward; // the filler is gone again before the engine exits
        bool full;           // the import's files could not all be written
    };
    // The second case frees the space before the engine exits, so looking at the free space
    // afterwards would miss the failure. The third leaves little space after a whole import, so
    // the same look would report a failure that did not happen.
    const QList<Case> cases{
        {"full while the imported files are written", -1, false, true},
        {"full then, space again by the end", -1, true, true},
        {"every file written, next to nothing left", 256 * 1024, false, false},
    };
    const QString disk = m_tmpfs.mount("8m");
    if (disk.isEmpty())
        GTEST_SKIP() << m_tmpfs.whyNot().toStdString();
    redirect("XDG_DATA_HOME", disk);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Paths::removeQuietly(Paths::root());
        installGame({}, false);
        // The order inside the script matters: the sidecars are written first, then the filler,
        // then the .stex targets. On a full disk the sidecars are therefore there while their
        // targets are missing or cut short. Write errors are hidden and the exit code is 0, so the
        // files are the only evidence.
        installEngineScript(QByteArrayLiteral(R"SH(
project=""; prev=""; editor=no
for a in "$@"; do
  [ "$prev" = "--path" ] && project="$a"
  [ "$a" = --editor ] && editor=yes
  prev="$a"
done
if [ "$editor" = no ]; then echo "Fake game: running"; exec sleep 600; fi
echo "Fake editor: importing"
mkdir -p "$project/.import"
for f in "$project"/assets/*.png; do
  n=${f##*/}
  printf '[remap]
path="res://.import/%s.stex"
' "$n" > "$f.import"
done
head -c "$(cat "$FAKE_GODOT_CONTROL/fill")" /dev/zero > "$project/../filler" 2>/dev/null
for f in "$project"/assets/*.png; do
  n=${f##*/}
  head -c 8192 /dev/urandom > "$project/.import/$n.stex" 2>/dev/null
done
if [ -f "$FAKE_GODOT_CONTROL/free-again" ]; then rm -f "$project/../filler"; fi
exit 0
)SH"));
        // Measured after the install, so the filler is sized for what is really left on the disk.
        const qint64 free = Unzipper::freeSpace(disk);
        ASSERT_GT(free, 1024 * 1024);
        // With -1 the filler asks for 64 MiB on an 8 MiB disk and takes all of it. Otherwise, with
        // 7340032 bytes free and 262144 to leave, it writes 7077888, and the 8192-byte target
        // still fits.
        TestSupport::writeFile(controlDir + QStringLiteral("/fill"),
                               QByteArray::number(c.leaveFree < 0 ? 64 * 1024 * 1024 : free - c.leaveFree));
        // The control folder is shared by all the cases, so the flag of an earlier one has to go.
        QFile::remove(controlDir + QStringLiteral("/free-again"));
        if (c.freedAfterward)
            TestSupport::writeFile(controlDir + QStringLiteral("/free-again"), "yes");
        makeModel();

        model->play();
        if (!c.full) {
            // Also stops waiting when the flow ends, so a failed start is reported at once instead
            // of after the time limit.
            ASSERT_TRUE(TestSupport::waitFor([&] { return model->appState().phase() == Phase(Phase::Kind::Playing) || !model->flow().isRunning(); }))
                << logLines().join('\n').toStdString();
            EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Playing)) << logLines().join('\n').toStdString();
            EXPECT_TRUE(QFileInfo::exists(markerFile(false))) << "a whole import was not marked as set up";
            model->stopGame();
            waitForFlowEnd();
            model.reset();
            continue;
        }
        waitForFlowEnd();

        expectLogHolds(QStringLiteral("Fake editor: importing"));
        expectFailureMatching(QStringLiteral(R"(The disk ran full during the first-time setup \(\d+(\.\d)? (bytes|kB|MB) free now\), )"
                                             R"(so the imported files could not be written\. Free some space and press Play again\.)"));
        EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
        EXPECT_TRUE(logLines().filter(QStringLiteral("Fake game")).isEmpty());
        // The second model stands for a restart of the launcher: it knows only what is on the disk
        // and must not take the broken import for a finished setup.
        model.reset();
        makeModel();
        EXPECT_NE(model->appState().phase(), Phase(Phase::Kind::Ready)) << "a start after it reads as set up";
        model.reset();
    }
}

// The import is whole, but the disk has no room left for the empty marker file
// (a tmpfs out of inodes, which holds for root too): the game still starts, the
// log says why the setup is not recorded, and the next start reads as not set up.
TEST_F(FaultTest, AMarkerThatCannotBeWrittenIsLoggedAndTheGameStarts)
{
    // The limit is on the number of files, not on bytes. An empty marker needs no data block but
    // does need an inode, so running out of inodes is what stops it.
    const QString disk = m_tmpfs.mount("8m,nr_inodes=300");
    if (disk.isEmpty())
        GTEST_SKIP() << m_tmpfs.whyNot().toStdString();
    redirect("XDG_DATA_HOME", disk);
    installGame({}, false);
    // The import is completed first, and only then does the loop create empty files until one
    // cannot be made. The launcher thus finds a whole import but has no room for its marker.
    installEngineScript(QByteArrayLiteral(R"SH(
project=""; prev=""; editor=no
for a in "$@"; do
  [ "$prev" = "--path" ] && project="$a"
  [ "$a" = --editor ] && editor=yes
  prev="$a"
done
if [ "$editor" = no ]; then echo "Fake game: running"; exec sleep 600; fi
echo "Fake editor: importing"
mkdir -p "$project/.import"
for f in "$project"/assets/*.png; do
  n=${f##*/}
  printf '[remap]
path="res://.import/%s.stex"
' "$n" > "$f.import"
  echo stex > "$project/.import/$n.stex"
done
# Every inode taken: no new file fits on the disk any more.
mkdir -p "$project/../filler"
i=0
while : 2>/dev/null > "$project/../filler/$i"; do i=$((i+1)); done
exit 0
)SH"));
    makeModel();

    model->play();
    ASSERT_TRUE(TestSupport::waitFor([&] { return model->appState().phase() == Phase(Phase::Kind::Playing) || !model->flow().isRunning(); }))
        << logLines().join('\n').toStdString();
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Playing)) << model->appState().phase().message().toStdString() << "\n"
                                                          << logLines().join('\n').toStdString();
    expectLogHolds(QStringLiteral("Could not record the finished setup in ") + markerFile(false) + QStringLiteral(": ")
                   + QString::fromLocal8Bit(std::strerror(ENOSPC)) + QStringLiteral(". The next Play sets the game up again."));
    // The game's output reaches the log separately from the change of phase, so the line is waited
    // for.
    EXPECT_TRUE(TestSupport::waitFor([&] { return !logLines().filter(QStringLiteral("Fake game: running")).isEmpty(); }))
        << logLines().join('\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
    model->stopGame();
    waitForFlowEnd();
    model.reset();
    makeModel();
    EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::NotDownloaded)) << "a start after it reads as set up";
}

// The power goes while Update replaces the game (the data folder on an ext4 image,
// shut down without flushing): the next start has the old game, whole and set up,
// or the new one, whole, to set up again; either way Play plays.
TEST_F(FaultTest, APowerCutDuringAnUpdateLeavesTheOldGameOrTheNewOneWhole)
{
    struct Case
    {
        const char *name;
        std::function<bool()> reached;
    };
    // The log line announces that the new copy has taken the old one's place, so it tells the two
    // moments of the cut apart.
    const auto swapped = [this] { return !logLines().filter(QStringLiteral("Game ready at ")).isEmpty(); };
    const QList<Case> cases{
        {"while the new copy is unpacked", [] { return !namesMatching(Paths::root(), QStringLiteral("^Game\\.new-")).isEmpty(); }},
        {"right after the swap", swapped},
    };
    TestSupport::Ext4Image disk;
    const QString data = TestSupport::scratchDir();
    if (!disk.mount(data))
        GTEST_SKIP() << disk.whyNot().toStdString();
    redirect("XDG_DATA_HOME", data);
    serveEverything();
    // 32 MiB of zeros keep the download small but make the unpacking long enough to be caught in
    // progress.
    server->serve(gamePath, TestHttpServer::Response::withBody(gameThatUnpacksLarge(32 * 1024 * 1024)));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Paths::removeQuietly(Paths::root());
        installGood();
        // Only the game folder is compared later, since the cut falls during an update of the
        // game.
        const Tree gameBefore = snapshot(Paths::gameFolder());
        ::sync(); // the installed copy is on the disk before the Update
        makeModel();

        model->updateGame();
        ASSERT_TRUE(TestSupport::waitFor([&] { return c.reached() || !model->flow().isRunning(); }, 120s));
        // If the flow had already ended, the cut would no longer fall inside the update and the
        // case would prove nothing.
        ASSERT_TRUE(model->flow().isRunning()) << logLines().join('\n').toStdString();
        // Noted before the cut: the state after the restart is judged by whether the swap had been
        // announced by then.
        const bool newInPlace = swapped();
        ASSERT_TRUE(disk.cutPower()) << disk.whyNot().toStdString();
        model.reset();
        DataLockTestAccess::release(); // its file is on the image
        ASSERT_TRUE(disk.remount()) << disk.whyNot().toStdString();

        makeModel();
        // Ready is accepted only with exactly the old files, because a new copy still has to be
        // set up. Any other phase is accepted only if the new copy was already in place.
        if (model->appState().phase() == Phase(Phase::Kind::Ready)) {
            EXPECT_TRUE(snapshot(Paths::gameFolder()) == gameBefore) << "Ready, but not with the installed copy";
        } else {
            EXPECT_TRUE(newInPlace) << "the old game was lost before the new one was in place";
            const QString project = Paths::gameFolder() + u'/' + archiveTop + QStringLiteral("/project.godot");
            // After a power cut a file can keep its name and lose its content, so the size is
            // checked and not mere existence.
            EXPECT_GT(QFileInfo(project).size(), 0) << "the new game is not whole";
        }
        // Before the swap the old game was still the installed one, so the restart has to find it
        // ready to play.
        if (!newInPlace) {
            EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready)) << model->appState().phase().message().toStdString();
        }

        model->play();
        EXPECT_TRUE(TestSupport::waitFor([&] { return model->appState().phase() == Phase(Phase::Kind::Playing) || !model->flow().isRunning(); }, 120s));
        EXPECT_EQ(model->appState().phase(), Phase(Phase::Kind::Playing)) << logLines().join('\n').toStdString();
        model->stopGame();
        waitForFlowEnd();
        model.reset();
    }
}

// ---- Engines that die ----------------------------------------------------------

TEST_F(FaultTest, AnEngineKilledDuringTheImportFailsTheSetupWithoutAMarker)
{
    installGame({}, false);
    // The script writes its process number and then uses exec, which keeps that number. The signal
    // sent below therefore hits the running import itself and not a shell around it.
    installEngineScript(QByteArrayLiteral(R"SH(
for a in "$@"; do
  if [ "$a" = --editor ]; then
    echo "Fake editor: importing"
    echo $$ > "$FAKE_GODOT_CONTROL/import.pid"
    exec sleep 600
  fi
done
echo "Fake game: running"
)SH"));
    writeMarker(false); // an earlier setup whose imported data went missing
    m_before = snapshot(Paths::root());
    makeModel();

    model->play();
    const QString pidFile = controlDir + QStringLiteral("/import.pid");
    // The shell creates the file before echo fills it, so the wait is for content and not for
    // existence.
    ASSERT_TRUE(TestSupport::waitFor([&] { return QFileInfo(pidFile).size() > 0; }));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t pid = file.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    waitForFlowEnd();

    // The count is 1 because a default TestGame has one PNG and the script writes neither its
    // sidecar nor its target.
    expectFailure(QStringLiteral(
        "The first-time setup did not finish: 1 game assets were not imported (engine stopped by signal 9, Killed)."));
    expectLogHolds(QStringLiteral("Fake editor: importing"));
    // The marker written above must be gone, or the next start would take the failed setup for a
    // finished one.
    EXPECT_FALSE(QFileInfo::exists(markerFile(false)));
    EXPECT_EQ(ModelTestAccess::runner(*model).process(), nullptr);
    EXPECT_TRUE(logLines().filter(QStringLiteral("Fake game")).isEmpty());
    expectNothingLost();
}

// A signal's number is no exit code: the message names the signal, as the
// platform calls it; a program that exits with the same number keeps its code.
TEST_F(FaultTest, AGameEndedByASignalIsReportedWithItsSignal)
{
    struct Case
    {
        const char *name;
        QByteArray script;
        bool late; // killed from outside once the start watch has passed
        QString pattern;
    };
    // Shells report a child killed by signal 9 as 128 + 9 = 137. The third script exits with that
    // number by itself, so it must be reported as an exit code, while the last one really dies by
    // signal 9.
    const Case cases[] = {
        {"Segfault", "kill -SEGV $$\n", false,
         QStringLiteral("The game closed after \\d+ seconds \\(stopped by signal 11, Segmentation fault\\), so it "
                        "did not start properly\\.")},
        // What the engine's crash handler ends in.
        {"Abort", "exec python3 -c 'import os; os.abort()'\n", false,
         QStringLiteral("The game closed after \\d+ seconds \\(stopped by signal 6, Aborted\\), so it did not "
                        "start properly\\.")},
        {"ExitCodeOfAKilledShell", "exit 137\n", false,
         QStringLiteral("The game closed after \\d+ seconds \\(exit code 137\\), so it did not start properly\\.")},
        {"KilledLater", "echo $$ > \"$FAKE_GODOT_CONTROL/game.pid\"\nexec sleep 600\n", true,
         QStringLiteral("The game stopped unexpectedly \\(stopped by signal 9, Killed\\)\\.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp and TearDown run for each case, so each one starts with an empty
        // data folder and a control folder without an old pid file.
        SetUp();
        installGame({}, true);
        // With the core size limit at 0 a crash writes no core file, which could otherwise turn up
        // in the data folder and upset the comparison at the end.
        installEngineScript("ulimit -c 0\necho \"Crashing engine: starting\"\n" + c.script);
        writeMarker(false);
        m_before = snapshot(Paths::root());
        makeModel();
        ASSERT_EQ(model->appState().phase(), Phase(Phase::Kind::Ready));

        model->play();
        if (c.late) {
            const QString pidFile = controlDir + QStringLiteral("/game.pid");
            ASSERT_TRUE(TestSupport::waitFor([&] { return QFileInfo(pidFile).size() > 0; }));
            // The signal must come after the start watch has passed. Any earlier, the end would
            // count as a failed start and bring the other message.
            ASSERT_TRUE(TestSupport::waitFor([&] { return !model->appState().stillStarting(); }));
            QFile file(pidFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const pid_t pid = file.readAll().trimmed().toInt();
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        waitForFlowEnd();

        expectFailureMatching(c.pattern);
        expectLogHolds(QStringLiteral("Crashing engine: starting"));
        // An early exit drops the marker so the next Play runs the setup again; a later end keeps it.
        EXPECT_EQ(QFileInfo::exists(markerFile(false)), c.late);
        expectNothingLost();
        TearDown();
    }
}

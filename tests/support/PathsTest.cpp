/*
 * Checks how the data folder and the temporary folder follow from environment variables, and how
 * folder trees are measured, made, deleted, moved and swapped on a real file system. The file
 * tests build small trees below a scratch folder, call Paths on them and then look at what is left
 * on disk. The environment belongs to the whole process, so a test that changes a variable notes
 * its value first and writes it back for the tests that run after it. Failed file operations are
 * expected as PlatformError, whereas the settle functions return notes for the user and
 * rootProblem an optional error. Checks that rest on folder permissions are left out for root.
 */
#include "support/Paths.h"
#include "support/PlatformError.h"

#include "testlib/TestKit.h"

#include <gtest/gtest.h>

#include <optional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes a symbolic link at link; the target need not exist, which is how the tests get dangling
// links. A failed ASSERT leaves just this helper, so the calling test carries on without the link.
void symlinkTo(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

TEST(Paths, RootFollowsTheDataFolder)
{
    // Read before anything changes it: this is both the expected parent of root and the value put
    // back below.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    EXPECT_EQ(Paths::root(), QString::fromLocal8Bit(data) + QStringLiteral("/Lanternvale Platformer"));
    EXPECT_EQ(Paths::gameFolder(), Paths::root() + QStringLiteral("/Game"));
    EXPECT_EQ(Paths::engineFolder(), Paths::root() + QStringLiteral("/Engine"));
    EXPECT_FALSE(Paths::exists(Paths::root())) << "reading root must not create it";

    qunsetenv("XDG_DATA_HOME");
    // Taken while the variable is unset; the variable is back in place before the result is
    // compared.
    const QString withoutXdg = Paths::root();
    qputenv("XDG_DATA_HOME", data);
    EXPECT_EQ(withoutXdg, QDir::homePath() + QStringLiteral("/.local/share/Lanternvale Platformer"));
}

TEST(Paths, TempDirsAreNewEmptyAndNamedWithAnUuid)
{
    const QString first = Paths::newTempDir();
    const QString second = Paths::newTempDir();
    EXPECT_NE(first, second);
    // Five groups of upper-case hex digits, 8-4-4-4-12, the layout of a UUID; lower-case digits
    // would fail the match.
    static const QRegularExpression name(
        QStringLiteral("^LanternvalePlatformer-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    for (const QString &folder : {first, second}) {
        const QFileInfo info(folder);
        EXPECT_TRUE(info.isDir());
        // For a QFileInfo, absolutePath is the folder that holds the entry, so this compares the
        // parent with the temporary folder.
        EXPECT_EQ(info.absolutePath(), QDir(QDir::tempPath()).absolutePath());
        EXPECT_TRUE(name.match(info.fileName()).hasMatch()) << info.fileName().toStdString();
        // The first group is not random: it is the scratch tag of the data folder. With a tag of
        // 1A2B3C4D the name begins LanternvalePlatformer-1A2B3C4D-, and the remaining groups tell
        // two folders apart.
        EXPECT_TRUE(info.fileName().startsWith(QStringLiteral("LanternvalePlatformer-") + Paths::scratchTag() + u'-'));
        // Hidden and System are asked for so that dot files, dangling links and pipes would count
        // as content too.
        EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
}

// A TMPDIR that cannot hold scratch folders gives way to /tmp, for this process
// and its children, and says so; a good one stays. Nothing is made where it pointed.
TEST(Paths, AnUnusableTemporaryFolderFallsBackToTmp)
{
    const QByteArray outer = qgetenv("TMPDIR");
    const QString scratch = TestSupport::scratchDir();
    TestSupport::writeFile(scratch + QStringLiteral("/a file"), "x");
    QDir().mkpath(scratch + QStringLiteral("/closed"));
    // Readable and searchable but not writable: the folder exists and can be entered, yet nothing
    // can be created in it, which gives the "Permission denied" row.
    QFile::setPermissions(scratch + QStringLiteral("/closed"), QFile::ReadOwner | QFile::ExeOwner);
    struct Row
    {
        QString tmpdir;
        QString note; // empty: TMPDIR is kept
        // Marks a row that depends on missing write permission. For root the folder would be
        // usable and the expected note would not come.
        bool rootCanWrite = false;
    };
    // One good folder, then three ways to be unusable: a path that is missing, a path that is a
    // file, and a folder closed to writing. Each has its own reason in the note.
    const Row rows[] = {
        {scratch, QString()},
        {scratch + QStringLiteral("/missing/deeper"),
         QStringLiteral("The temporary folder %1/missing/deeper (TMPDIR) does not exist, so /tmp is used instead.").arg(scratch)},
        {scratch + QStringLiteral("/a file"),
         QStringLiteral("The temporary folder %1/a file (TMPDIR) cannot be used (Not a directory), so /tmp is used instead.").arg(scratch)},
        {scratch + QStringLiteral("/closed"),
         QStringLiteral("The temporary folder %1/closed (TMPDIR) cannot be used (Permission denied), so /tmp is used instead.").arg(scratch),
         true},
    };
    for (const Row &row : rows) {
        if (row.rootCanWrite && ::geteuid() == 0)
            continue; // permissions do not stop root
        qputenv("TMPDIR", QFile::encodeName(row.tmpdir));
        // Asked before settleTempFolder, while TMPDIR still holds the row's value, so tempFolder
        // has to find the fallback by itself. Afterwards TMPDIR is already rewritten and would
        // hide a wrong answer.
        EXPECT_EQ(Paths::tempFolder(), row.note.isEmpty() ? row.tmpdir : QStringLiteral("/tmp")) << row.tmpdir.toStdString();
        EXPECT_EQ(Paths::settleTempFolder(), row.note.isEmpty() ? QStringList() : QStringList{row.note});
        EXPECT_EQ(qEnvironmentVariable("TMPDIR"), row.note.isEmpty() ? row.tmpdir : QStringLiteral("/tmp"));
    }
    // Looks at the upper of the two absent folders, so a half-made path would be noticed as well.
    EXPECT_FALSE(Paths::exists(scratch + QStringLiteral("/missing")));

    // A runtime folder that is not there is dropped rather than made.
    const QByteArray outerRuntime = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv gives an empty array both for an unset and for an empty variable, so whether it was
    // set is kept separately.
    const bool runtimeWasSet = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    // A usable TMPDIR again, so that the note about the runtime folder is the sole one expected.
    qputenv("TMPDIR", QFile::encodeName(scratch));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(scratch + QStringLiteral("/run")));
    EXPECT_EQ(Paths::settleTempFolder(),
              QStringList{QStringLiteral("The runtime folder %1/run (XDG_RUNTIME_DIR) cannot be used, so it is left aside.").arg(scratch)});
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"));
    EXPECT_FALSE(Paths::exists(scratch + QStringLiteral("/run")));
    // If it was unset at the start there is nothing to do, as the settling has just removed it.
    if (runtimeWasSet)
        qputenv("XDG_RUNTIME_DIR", outerRuntime);

    QFile::setPermissions(scratch + QStringLiteral("/closed"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TMPDIR", outer);
}

// XDG folder variables with relative paths are dropped, so that Qt, the settings
// and the engine all take the defaults under the home folder; the notes say so.
TEST(Paths, RelativeXdgFoldersAreDropped)
{
    const char *const names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"};
    // Runs parallel to names, index by index. An empty optional stands for a variable that was not
    // set, as opposed to one set to an empty value.
    QList<std::optional<QByteArray>> outer;
    for (const char *name : names)
        outer.append(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    // The notes name the default folders by full path, so the expected texts are built from the
    // home folder.
    const QString home = QDir::homePath();

    qputenv("XDG_DATA_HOME", "data");
    qputenv("XDG_CONFIG_HOME", "/abs/config");
    qputenv("XDG_CACHE_HOME", "./cache");
    qunsetenv("XDG_STATE_HOME");
    qputenv("XDG_RUNTIME_DIR", "run/user");
    // Splits at the colons into share, /usr/share, an empty entry and local. The two relative ones
    // are named in the note, the empty one goes without a word, and /usr/share is what stays.
    qputenv("XDG_DATA_DIRS", "share:/usr/share::local");
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
    // The list is compared in order, and the absolute and unset variables must add nothing to it.
    EXPECT_EQ(Paths::settleXdgFolders(),
              (QStringList{
                  QStringLiteral("The folder data (XDG_DATA_HOME) is not an absolute path, so %1/.local/share is used instead.").arg(home),
                  QStringLiteral("The folder ./cache (XDG_CACHE_HOME) is not an absolute path, so %1/.cache is used instead.").arg(home),
                  QStringLiteral("The folder run/user (XDG_RUNTIME_DIR) is not an absolute path, so a private folder is used instead."),
                  QStringLiteral("The folders share, local in XDG_DATA_DIRS are not absolute paths, so they are left out."),
              }));
    // A single-folder variable with a relative path is removed altogether, not rewritten to the
    // default; the list variable further down keeps its absolute part instead.
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_DATA_HOME"));
    EXPECT_EQ(qgetenv("XDG_CONFIG_HOME"), "/abs/config");
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_CACHE_HOME"));
    EXPECT_FALSE(qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"));
    EXPECT_EQ(qgetenv("XDG_DATA_DIRS"), "/usr/share");
    EXPECT_EQ(qgetenv("XDG_CONFIG_DIRS"), "/etc/xdg");
    // As Qt sees it now: the data folder under the home folder.
    EXPECT_EQ(Paths::root(), home + QStringLiteral("/.local/share/Lanternvale Platformer"));
    // Settled once, nothing more to say.
    EXPECT_EQ(Paths::settleXdgFolders(), QStringList());

    // Unset and empty are restored as different states, so later tests see the environment they
    // would have had without this one.
    for (qsizetype i = 0; i < outer.size(); ++i) {
        if (outer[i])
            qputenv(names[i], *outer[i]);
        else
            qunsetenv(names[i]);
    }
}

// Launchers of two data folders sharing a temporary folder tell their scratch folders apart.
TEST(Paths, TheScratchTagFollowsTheDataFolder)
{
    const QByteArray outer = qgetenv("XDG_DATA_HOME");
    const QString tag = Paths::scratchTag();
    // A second call must give the same tag, otherwise a launcher could not recognise its scratch
    // folders by it.
    EXPECT_EQ(Paths::scratchTag(), tag);
    qputenv("XDG_DATA_HOME", outer + "/other");
    EXPECT_NE(Paths::scratchTag(), tag);
    qputenv("XDG_DATA_HOME", outer);
    // Eight upper-case hex digits, so that the tag fits as the first group of a temporary folder's
    // name.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-F]{8}$"));
    EXPECT_TRUE(hex.match(tag).hasMatch()) << tag.toStdString();
}

TEST(Paths, SizeCountsAllocatedBlocksOfRegularFilesOnly)
{
    const QString scratch = TestSupport::scratchDir();
    const QString folder = scratch + QStringLiteral("/measured");
    TestSupport::writeFile(folder + QStringLiteral("/one"), "x");
    // Measured rather than written down, because the space allocated for a one-byte file depends
    // on the file system. The later sums are multiples of it.
    const qint64 oneFile = Paths::size(folder);
    EXPECT_GE(oneFile, 512);
    // Allocated space is counted in blocks of 512 bytes, so a size taken from the file's length,
    // here 1, would fail.
    EXPECT_EQ(oneFile % 512, 0);

    TestSupport::writeFile(folder + QStringLiteral("/sub/.hidden"), "y");
    // Exactly two files' worth: the hidden file counts, while the folder sub adds nothing for
    // itself.
    EXPECT_EQ(Paths::size(folder), 2 * oneFile);

    // Links count nothing and are not followed, even to a big folder.
    const QString big = scratch + QStringLiteral("/big");
    TestSupport::writeFile(big + QStringLiteral("/blob"), QByteArray(1 << 20, 'z'));
    // Makes sure the blob really takes up space; otherwise the check after the links could not
    // tell whether one had been followed.
    ASSERT_GE(Paths::size(big), 1 << 20);
    symlinkTo(big, folder + QStringLiteral("/to-big"));
    symlinkTo(big + QStringLiteral("/blob"), folder + QStringLiteral("/to-blob"));
    symlinkTo(scratch + QStringLiteral("/nowhere"), folder + QStringLiteral("/dangling"));
    EXPECT_EQ(Paths::size(folder), 2 * oneFile);

    // A missing folder measures 0 and does not throw.
    EXPECT_EQ(Paths::size(scratch + QStringLiteral("/missing")), 0);
}

TEST(Paths, SizeOfABigTreeCountsEveryFileOnce)
{
    // Enough files for the walk to spread over threads, a file as the root, a named pipe.
    const QString folder = TestSupport::scratchDir() + QStringLiteral("/big-tree");
    const QString one = TestSupport::writeFile(folder + QStringLiteral("/one"), "x");
    // Here the path handed over is a file itself, not a folder to walk.
    const qint64 oneFile = Paths::size(one);
    EXPECT_GE(oneFile, 512);
    for (int f = 0; f < 50; ++f) {
        for (int i = 0; i < 80; ++i)
            TestSupport::writeFile(folder + QStringLiteral("/deep/set%1/file%2").arg(f).arg(i), "x");
    }
    // A pipe must be neither counted nor opened: opening one for reading blocks until a writer
    // comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + QStringLiteral("/pipe")).constData(), 0600), 0);
    // 1 + 50 * 80 = 4001 files. A file counted twice or missed by the walk shifts the sum by one
    // oneFile.
    EXPECT_EQ(Paths::size(folder), (1 + 50 * 80) * oneFile);
}

TEST(Paths, SizeLeavesOutFoldersThatCannotBeRead)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads folders whatever their permissions";
    const QString folder = TestSupport::scratchDir() + QStringLiteral("/locked-tree");
    const qint64 oneFile = Paths::size(TestSupport::writeFile(folder + QStringLiteral("/open/a"), "x"));
    TestSupport::writeFile(folder + QStringLiteral("/unlisted/b"), "x");
    TestSupport::writeFile(folder + QStringLiteral("/unsearchable/c"), "x");
    // Search permission without read: the names inside cannot be listed, so b is never found.
    ASSERT_TRUE(QFile::setPermissions(folder + QStringLiteral("/unlisted"), QFile::ExeOwner));
    // Read permission without search: the name c can be listed, but the file behind it cannot be
    // examined.
    ASSERT_TRUE(QFile::setPermissions(folder + QStringLiteral("/unsearchable"), QFile::ReadOwner));
    // Only open/a remains; the two closed folders are passed over without an exception.
    EXPECT_EQ(Paths::size(folder), oneFile);
    // Without these permissions the folders could not be emptied when the scratch tree is cleared
    // away.
    for (const char *name : {"/unlisted", "/unsearchable"})
        QFile::setPermissions(folder + QLatin1String(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(Paths, EnsureCreatesParentsAndAcceptsAnExistingFolder)
{
    const QString scratch = TestSupport::scratchDir();
    const QString nested = scratch + QStringLiteral("/a/b/c");
    Paths::ensure(nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());

    TestSupport::writeFile(nested + QStringLiteral("/keep"), "data");
    // Calling ensure on a folder with content must leave that content alone.
    Paths::ensure(nested);
    EXPECT_TRUE(QFile::exists(nested + QStringLiteral("/keep")));

    const QString file = TestSupport::writeFile(scratch + QStringLiteral("/file"), "f");
    // A file in the folder's place is an error, and so is a file where a parent folder would have
    // to be, as in the next check.
    EXPECT_THROW(Paths::ensure(file), PlatformError);
    EXPECT_THROW(Paths::ensure(file + QStringLiteral("/below")), PlatformError);
}

TEST(Paths, RemoveDeletesTheTreeButNeverFollowsLinks)
{
    const QString scratch = TestSupport::scratchDir();
    const QString outside = TestSupport::writeFile(scratch + QStringLiteral("/outside/precious"), "keep me");
    const QString tree = scratch + QStringLiteral("/tree");
    TestSupport::writeFile(tree + QStringLiteral("/a/b/.hidden"), "1");
    TestSupport::writeFile(tree + QStringLiteral("/top"), "2");
    Paths::ensure(tree + QStringLiteral("/empty"));
    // Links at two depths, to a folder, to a file and to nothing: a walk that followed the first
    // would delete the file named precious.
    symlinkTo(scratch + QStringLiteral("/outside"), tree + QStringLiteral("/a/link-to-folder"));
    symlinkTo(outside, tree + QStringLiteral("/link-to-file"));
    symlinkTo(scratch + QStringLiteral("/nowhere"), tree + QStringLiteral("/dangling"));

    Paths::remove(tree);
    EXPECT_FALSE(Paths::exists(tree));
    EXPECT_TRUE(QFile::exists(outside));

    EXPECT_NO_THROW(Paths::remove(tree)); // already gone

    // A link itself is removed, not what it points to.
    const QString link = scratch + QStringLiteral("/link");
    symlinkTo(scratch + QStringLiteral("/outside"), link);
    EXPECT_TRUE(Paths::exists(link));
    Paths::remove(link);
    EXPECT_FALSE(Paths::exists(link));
    EXPECT_TRUE(QFile::exists(outside));
}

TEST(Paths, RemoveReportsTheEntryThatCouldNotBeDeleted)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    const QString scratch = TestSupport::scratchDir();
    const QString locked = scratch + QStringLiteral("/locked");
    const QString child = TestSupport::writeFile(locked + QStringLiteral("/child"), "c");
    // Deleting an entry needs write permission on the folder that holds it, not on the entry. So
    // child is what fails here, although the call is made for scratch.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    try {
        Paths::remove(scratch);
        ADD_FAILURE() << "removing below a read-only folder succeeded";
    } catch (const PlatformError &error) {
        // The message begins with the path of the entry that stood in the way, two levels below
        // the folder passed in.
        EXPECT_TRUE(error.message().startsWith(child + QStringLiteral(": "))) << error.message().toStdString();
    }
    EXPECT_TRUE(QFile::exists(child));
    // Meets the same obstacle as remove above but must not throw.
    EXPECT_NO_THROW(Paths::removeQuietly(scratch));
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Paths::remove(scratch);
    EXPECT_FALSE(Paths::exists(scratch));
}

TEST(Paths, MoveRenamesAndReportsFailure)
{
    const QString scratch = TestSupport::scratchDir();
    TestSupport::writeFile(scratch + QStringLiteral("/from/file"), "moved");
    Paths::move(scratch + QStringLiteral("/from"), scratch + QStringLiteral("/to"));
    EXPECT_FALSE(Paths::exists(scratch + QStringLiteral("/from")));
    EXPECT_TRUE(QFile::exists(scratch + QStringLiteral("/to/file")));
    // The first move has taken the source away, so this one has nothing to rename.
    EXPECT_THROW(Paths::move(scratch + QStringLiteral("/from"), scratch + QStringLiteral("/again")), PlatformError);
}

} // namespace

TEST(Paths, ReplaceSwapsTheNewFolderInAndDropsTheOld)
{
    const QString dir = TestSupport::scratchDir();
    const QString target = dir + QStringLiteral("/Game");
    // The second pass builds on the first. Game then already holds new from the earlier swap and
    // gets old beside it, so finding just new at the end shows that the whole folder was exchanged
    // and not merged.
    for (const bool hadTarget : {false, true}) {
        if (hadTarget)
            TestSupport::writeFile(target + QStringLiteral("/old"), "old");
        const QString replacement = dir + QStringLiteral("/Game.new");
        TestSupport::writeFile(replacement + QStringLiteral("/new"), "new");

        Paths::replace(target, replacement);

        // Game.new has to be gone from the listing too: it becomes Game and is not copied.
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Game")});
        EXPECT_EQ(QDir(target).entryList(QDir::Files), QStringList{QStringLiteral("new")}) << hadTarget;
    }
}

TEST(Paths, AFailedReplacePutsTheOldFolderBack)
{
    const QString dir = TestSupport::scratchDir();
    const QString kept = TestSupport::writeFile(dir + QStringLiteral("/Game/old"), "old");
    // The old folder is already aside when the rename of a missing replacement fails.
    EXPECT_THROW(Paths::replace(dir + QStringLiteral("/Game"), dir + QStringLiteral("/Game.new")), PlatformError);
    // The old folder is back under its own name, with its file still inside.
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Game")});
    EXPECT_TRUE(QFile::exists(kept));
}

TEST(Paths, ADataFolderWhoseNameIsNotUtf8IsRefusedByName)
{
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    const QByteArray home = qgetenv("HOME");
    struct Row
    {
        QByteArray xdg;
        QByteArray home;
        // Bytes that are not valid UTF-8 are expected as \x and two hex digits; valid text stays
        // as it is. No value means that the data folder is accepted.
        std::optional<QString> folder; // as the message names it
    };
    // In the row with \xC3x the lead byte is followed by a plain x, so C3 alone is escaped and x
    // is kept; E2 82 lacks its third byte, so both are escaped. An empty XDG_DATA_HOME counts as
    // unset, which brings HOME into play.
    const Row rows[] = {
        {data, home, std::nullopt},
        {"/tmp/d\xC3\xA9j\xC3\xA0", home, std::nullopt}, // plain UTF-8 is fine
        {"/tmp/bad\xFFname", home, QStringLiteral("/tmp/bad\\xFFname/Lanternvale Platformer")},
        // A lead byte without its continuation, and one cut off at the end.
        {"/tmp/\xC3x/\xE2\x82", home, QStringLiteral("/tmp/\\xC3x/\\xE2\\x82/Lanternvale Platformer")},
        {"", "/home/\xFE", QStringLiteral("/home/\\xFE/.local/share/Lanternvale Platformer")},
        {"/tmp/fine", "/home/\xFE", std::nullopt}, // HOME is not used then
    };
    for (const Row &row : rows) {
        qputenv("XDG_DATA_HOME", row.xdg);
        qputenv("HOME", row.home);
        const auto problem = Paths::rootProblem();
        // Put back right after the call and ahead of the checks, since a failed ASSERT leaves the
        // test at once and would otherwise leave a broken data folder to the tests that follow.
        qputenv("XDG_DATA_HOME", data);
        qputenv("HOME", home);
        if (!row.folder) {
            EXPECT_EQ(problem, std::nullopt) << row.xdg.toStdString();
            continue;
        }
        ASSERT_TRUE(problem.has_value()) << row.xdg.toStdString();
        EXPECT_EQ(problem->message(), QStringLiteral("The data folder ") + *row.folder
                                          + QStringLiteral(" has a name that is not valid UTF-8, so the launcher "
                                                           "cannot use it. Set XDG_DATA_HOME to another folder."));
    }
}

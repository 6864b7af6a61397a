// Saves kept in the game folder, carried into the new copy: links in the old
// folder never lead the copy out of it.

#include "core/flow/GameFolderSaves.h"
#include "install/RepoDownloader.h"
#include "testlib/TestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every path below folder, links listed but not followed.
QStringList everythingBelow(const QString &folder)
{
    QStringList found;
    QDirIterator walk(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        found.append(QDir(folder).relativeFilePath(walk.next()));
    found.sort();
    return found;
}

struct Snapshot
{
    QByteArray bytes;
    qint64 modified = 0;
    mode_t mode = 0;
    bool operator==(const Snapshot &) const = default;
};

Snapshot snapshot(const QString &path)
{
    struct stat info{};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    QFile file(path);
    Snapshot shot;
    ::chmod(QFile::encodeName(path).constData(), 0600);
    if (file.open(QIODevice::ReadOnly))
        shot.bytes = file.readAll();
    ::chmod(QFile::encodeName(path).constData(), info.st_mode & 07777);
    shot.modified = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    shot.mode = info.st_mode;
    return shot;
}

} // namespace

// The old project holds a real save, a link to a file outside the game folder,
// and a link to a folder outside it with saves of its own, one level deep and
// deeper. Only the real save is carried; outside, nothing is copied or changed.
TEST(GameFolderSaves, NeverFollowsALinkOutOfTheGameFolder)
{
    const QString scratch = TestSupport::scratchDir();
    const QString outside = scratch + QStringLiteral("/elsewhere");
    const QString outsideFile = TestSupport::writeFile(outside + QStringLiteral("/private.key"), "not a save");
    const QString outsideDeep =
        TestSupport::writeFile(outside + QStringLiteral("/docs/sub/deep.save"), "someone else's");
    const QString outsideTop = TestSupport::writeFile(outside + QStringLiteral("/docs/top.save"), "someone else's too");
    // Unreadable, so a copy that follows a link fails outright (root reads them all the same).
    for (const QString &path : {outsideFile, outsideDeep, outsideTop})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);

    const QString oldGame = scratch + QStringLiteral("/Game");
    const QString oldProject = oldGame + QStringLiteral("/demo-master");
    TestSupport::writeFile(oldProject + QStringLiteral("/project.godot"), "config_version=4\n");
    TestSupport::writeFile(oldGame + QLatin1Char('/') + RepoDownloader::contentsFileName, "demo-master/project.godot\n");
    TestSupport::writeFile(oldProject + QStringLiteral("/slot1.save"), "mine");
    ASSERT_TRUE(QFile::link(outsideFile, oldProject + QStringLiteral("/key-link.save")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../elsewhere/private.key"), oldProject + QStringLiteral("/relative-link.save")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/docs"), oldProject + QStringLiteral("/linked-saves")));
    QDir().mkpath(oldProject + QStringLiteral("/saves"));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../../elsewhere/docs"), oldProject + QStringLiteral("/saves/nested-link")));

    const QStringList outsideBefore = everythingBelow(outside);
    QList<Snapshot> before;
    for (const QString &path : {outsideFile, outsideDeep, outsideTop})
        before.append(snapshot(path));

    const QString staged = scratch + QStringLiteral("/staged/demo-master");
    TestSupport::writeFile(staged + QStringLiteral("/project.godot"), "config_version=4\n");
    std::optional<int> copied;
    try {
        copied = GameFolderSaves::carry(oldGame, oldProject, staged);
    } catch (const std::exception &error) {
        FAIL() << "the copy read something it should not have: " << error.what();
    }

    EXPECT_EQ(copied, 1);
    EXPECT_EQ(everythingBelow(staged), (QStringList{QStringLiteral("project.godot"), QStringLiteral("slot1.save")}))
        << "only the real save is carried, neither a link nor what it points to";
    EXPECT_EQ(everythingBelow(outside), outsideBefore);
    QList<Snapshot> after;
    for (const QString &path : {outsideFile, outsideDeep, outsideTop})
        after.append(snapshot(path));
    EXPECT_TRUE(after == before) << "something outside the game folder was read or changed";
}

/*
 * Finds saves by elimination: a regular file below the old project is copied when the installed
 * archive's list lacks it and it is no import output. The list is searched by path from the game
 * folder while the walk yields paths from the project, so a prefix joins the two. Files already in
 * the staged copy are never overwritten.
 */
#include "core/flow/GameFolderSaves.h"

#include "install/RepoDownloader.h"
#include "support/GodotEngine.h"
#include "support/Paths.h"
#include "support/PlatformError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

bool isImportOutput(const QString &relative)
{
    // The added slash keeps a folder whose name merely begins with the import folder's name from
    // matching.
    return relative == GodotEngine::importFolderName
        || relative.startsWith(GodotEngine::importFolderName + QLatin1Char('/'))
        || relative.endsWith(GodotEngine::sidecarSuffix);
}

} // namespace

namespace GameFolderSaves {

std::optional<int> carry(const QString &oldGame, const QString &oldProject, const QString &stagedProject)
{
    if (!QFileInfo(oldProject).isDir())
        return 0;
    // Without the list every old file would pass for a save, even those upstream deleted.
    const std::optional<QStringList> listed = RepoDownloader::installedContents(oldGame);
    if (!listed)
        return std::nullopt;
    const QSet<QString> archived(listed->begin(), listed->end());
    const QString projectInGame = QDir(oldGame).relativeFilePath(oldProject);
    // For a project in the subfolder src, save.dat is looked up as src/save.dat; when the project
    // is the game folder itself, relativeFilePath gives "." and the prefix stays empty.
    const QString prefix = projectInGame == u"." ? QString() : projectInGame + QLatin1Char('/');

    const QDir from(oldProject);
    int copied = 0;
    QDirIterator walk(oldProject, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString source = walk.next();
        const QFileInfo info = walk.fileInfo();
        if (info.isSymLink() || !info.isFile())
            continue;
        const QString relative = from.relativeFilePath(source);
        if (isImportOutput(relative) || relative == RepoDownloader::contentsFileName
            || archived.contains(prefix + relative))
            continue;
        // Below a linked folder the walk may have left the project: skip anything not under it.
        if (relative.startsWith(QStringLiteral("../")) || QFileInfo(info.path()).isSymLink())
            continue;
        const QString target = stagedProject + QLatin1Char('/') + relative;
        if (Paths::exists(target))
            continue; // the new copy's own file wins
        // QFile::copy creates no missing folders.
        Paths::ensure(QFileInfo(target).absolutePath());
        QFile file(source);
        // A failed copy ends the walk; files copied before it stay in stagedProject.
        if (!file.copy(target))
            throw PlatformError(file.errorString() + QStringLiteral(": ") + source);
        ++copied;
    }
    return copied;
}

} // namespace GameFolderSaves

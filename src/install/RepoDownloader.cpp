#include "install/RepoDownloader.h"

#include "install/CodeHost.h"
#include "install/FileDownloader.h"
#include "install/InstallTexts.h"
#include "project/ProjectInspector.h"
#include "support/AppError.h"
#include "support/Background.h"
#include "support/DurableFile.h"
#include "support/GodotEngine.h"
#include "support/Paths.h"
#include "support/ScratchNames.h"
#include "support/Unzipper.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>


#include <memory>

namespace RepoDownloader {

namespace {

// What the archive brought, so a later update can tell it from what the game wrote.
void writeContents(const QString &gameFolder)
{
    QStringList entries;
    const QDir base(gameFolder);
    QDirIterator walk(gameFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (walk.hasNext())
        entries.append(base.relativeFilePath(walk.next()));
    entries.sort();
    DurableFile::write(gameFolder + QLatin1Char('/') + contentsFileName, entries.join(QLatin1Char('\n')).toUtf8());
}

} // namespace

QUrl zipURL()
{
    const QUrl url = CodeHost::url(repositoryPath + QStringLiteral("/archive/refs/heads/") + branch + QStringLiteral(".zip"));
    if (!url.isValid() || url.isRelative())
        throw AppError(InstallTexts::invalidGameUrl());
    return url;
}

std::optional<QStringList> installedContents(const QString &gameFolder)
{
    QFile file(gameFolder + QLatin1Char('/') + contentsFileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QCoro::Task<QString> fetch(FileDownloader &downloader, LogSink log, StagedCheck check, CancelToken cancel)
{
    // Held on the heap, the parameter itself left empty: the g++ 12 note in Background.h.
    const auto checkStaged = std::make_shared<const StagedCheck>(std::move(check));
    const Paths::RemoveOnExit scratch{Paths::newTempDir()};

    log(InstallTexts::downloadingGame(branch));
    const QUrl url = zipURL();
    // A cancel by the owner, during the transfer or just after it, makes start() throw.
    const QString archive = co_await downloader.start(url, scratch.path, cancel);
    cancel.throwIfCancelled();

    log(InstallTexts::unpackingGame());
    Paths::ensure(Paths::root());
    // Removed on every way out; after the swap nothing is left at this path.
    const Paths::RemoveOnExit staged{ScratchNames::staged(Paths::gameFolder())};
    co_await Unzipper::unzip(archive, staged.path, log, cancel);
    cancel.throwIfCancelled();

    const std::optional<QString> stagedProject = ProjectInspector::findProject(staged.path, log);
    if (!stagedProject)
        throw AppError(InstallTexts::downloadHasNoProject(GodotEngine::projectFileName));
    const QString stagedGame = staged.path;
    // Named, not made in the co_await expression: the g++ 12 note in Background.h.
    const auto work = [stagedGame, project = *stagedProject, checkStaged] {
        writeContents(stagedGame);
        if (*checkStaged)
            (*checkStaged)(stagedGame, project);
    };
    co_await Background::run(work);
    // The last point where a cancel can keep the installed copy.
    cancel.throwIfCancelled();

    const QString gameFolder = Paths::gameFolder();
    // Off the main thread: the swap waits for the new tree to reach the disk.
    const QString *target = &gameFolder;
    const QString *replacement = &staged.path;
    co_await Background::run([target, replacement] { Paths::replace(*target, *replacement); });

    const std::optional<QString> project = ProjectInspector::findProject(gameFolder);
    if (!project)
        throw AppError(InstallTexts::unpackedGameHasNoProject(GodotEngine::projectFileName));
    log(InstallTexts::gameReady(*project));
    co_return *project;
}

} // namespace RepoDownloader

#include "install/RepoDownloader.h"

#include "install/CodeHost.h"
#include "install/FileDownloader.h"
#include "project/ProjectInspector.h"
#include "support/AppError.h"
#include "support/Paths.h"
#include "support/Unzipper.h"

namespace RepoDownloader {

QUrl zipURL()
{
    const QUrl url(CodeHost::address() + repositoryPath + QStringLiteral("/archive/refs/heads/") + branch + QStringLiteral(".zip"),
                   QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw AppError(QStringLiteral("Invalid game URL."));
    return url;
}

QCoro::Task<QString> fetch(FileDownloader &downloader, LogSink log)
{
    const Paths::RemoveOnExit scratch{Paths::newTempDir()};

    log(QStringLiteral("Downloading the game source from GitHub (branch ") + branch + QStringLiteral(")\u2026"));
    const QUrl url = zipURL();
    // A cancel by the owner, during the transfer or just after it, makes start() throw.
    const QString archive = co_await downloader.start(url, scratch.path);

    log(QStringLiteral("Unpacking the game with unzip\u2026"));
    Paths::ensure(Paths::root());
    const QString unpackFolder = Paths::root() + QStringLiteral("/Game.new-") + Paths::newUuidText();
    try {
        co_await Unzipper::unzip(archive, unpackFolder, log);
    } catch (...) {
        Paths::removeQuietly(unpackFolder);
        throw;
    }
    if (!ProjectInspector::findProject(unpackFolder)) {
        Paths::removeQuietly(unpackFolder);
        throw AppError(QStringLiteral("The downloaded game does not contain a project.godot file."));
    }

    const QString gameFolder = Paths::gameFolder();
    Paths::replace(gameFolder, unpackFolder);

    const std::optional<QString> project = ProjectInspector::findProject(gameFolder);
    if (!project)
        throw AppError(QStringLiteral("The game folder was unpacked but project.godot was not found."));
    log(QStringLiteral("Game ready at ") + *project);
    co_return *project;
}

} // namespace RepoDownloader

#pragma once

#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <optional>

class FileDownloader;

// Downloads, unpacks and swaps in the game's source archive.
namespace RepoDownloader {

inline const QString repositoryPath = QStringLiteral("/brightforge-demos/cliffline-demo");
inline const QString branch = QStringLiteral("master");
// In the game folder, beside the project: the archive's entries, one relative path a line.
inline const QString contentsFileName = QStringLiteral(".archive-contents");

// code host + "/brightforge-demos/cliffline-demo/archive/refs/heads/master.zip". Throws AppError "Invalid game URL.".
[[nodiscard]] QUrl zipURL();

// Runs on a worker thread with the staged game folder and the project folder
// inside it, before the staged copy replaces the installed one; throws to refuse
// it. May also add to the staged copy (files carried over from the installed one).
using StagedCheck = std::function<void(const QString &stagedGame, const QString &stagedProject)>;

// Returns the project folder inside the freshly installed game folder. The
// installed game stays untouched until the new one has passed check; the
// scratch and staging folders are removed in every outcome, and nothing is
// swapped in once cancel is set.
QCoro::Task<QString> fetch(FileDownloader &downloader, LogSink log, StagedCheck check = {}, CancelToken cancel = {});

// The entries listed by contentsFileName in gameFolder; nothing when there is no
// list to read (a game installed before the list was kept).
[[nodiscard]] std::optional<QStringList> installedContents(const QString &gameFolder);

} // namespace RepoDownloader

#pragma once

#include "support/LogSink.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

class FileDownloader;

// Downloads, unpacks and swaps in the game's source archive.
namespace RepoDownloader {

inline const QString repositoryPath = QStringLiteral("/brightforge-demos/cliffline-demo");
inline const QString branch = QStringLiteral("master");

// code host + "/brightforge-demos/cliffline-demo/archive/refs/heads/master.zip". Throws AppError "Invalid game URL.".
[[nodiscard]] QUrl zipURL();

// Returns the project folder inside the freshly installed game folder. The
// installed game stays untouched until the new one is checked; the scratch
// folder is removed in every outcome.
QCoro::Task<QString> fetch(FileDownloader &downloader, LogSink log);

} // namespace RepoDownloader

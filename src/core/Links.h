#pragma once

#include "install/CodeHost.h"
#include "install/RepoDownloader.h"

#include <QString>

// Addresses the window shows, so the views need not know where the install
// layer fetches from.
namespace Links {

// The game's repository page on the code host (a mirror when LANTERNVALE_CODE_HOST says so).
[[nodiscard]] inline QString gameRepository()
{
    return CodeHost::address() + RepoDownloader::repositoryPath;
}

} // namespace Links

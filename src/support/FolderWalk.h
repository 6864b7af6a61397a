#pragma once

#include <functional>
#include <span>

// A walk over the folders below an open folder, spread over a few threads once
// the tree proves big enough to pay for them. Every folder is opened relative to
// the root's descriptor and listed once; what happens to its entries is the
// visitor's business. Links are never followed: a folder is only entered when
// the visitor asks for an entry it has found to be a real folder.
namespace FolderWalk {

struct Entry
{
    const char *name; // never "." or ".."
    unsigned char type; // d_type: DT_REG, DT_DIR, DT_LNK, ... or DT_UNKNOWN
};

// Called once per folder, on any of the walk's threads, possibly several at the
// same time. folderFd stays open for the call; descend(name) asks for the
// sub-folder name of this folder to be walked too.
using Visit = std::function<void(int folderFd, std::span<const Entry> entries,
                                 const std::function<void(const char *name)> &descend)>;

// Visits the folder rootFd and every folder below it the visitor descends into.
// A folder that cannot be opened or listed is skipped. rootFd stays the caller's.
// An exception thrown by the visitor stops the walk and is rethrown here.
void walk(int rootFd, const Visit &visit);

} // namespace FolderWalk

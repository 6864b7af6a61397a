#include "core/flow/PendingGameDownload.h"

#include "support/DurableFile.h"
#include "support/Paths.h"

namespace PendingGameDownload {

QString markerFile()
{
    return Paths::root() + QStringLiteral("/.game-download-pending");
}

void mark()
{
    Paths::ensure(Paths::root());
    // One left by an earlier reinstall holds the same promise: kept, even when this fails.
    if (isPending()) {
        DurableFile::syncFile(markerFile());
        DurableFile::syncFolder(Paths::root());
        return;
    }
    DurableFile::write(markerFile(), {});
}

bool isPending()
{
    return Paths::exists(markerFile());
}

void clear()
{
    Paths::removeQuietly(markerFile());
}

} // namespace PendingGameDownload

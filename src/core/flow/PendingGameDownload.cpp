#include "core/flow/PendingGameDownload.h"

#include "support/Paths.h"
#include "support/PlatformError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace PendingGameDownload {

namespace {

// Flushes what path holds (a file or a folder) to the disk.
void sync(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, path);
    const int synced = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (synced != 0)
        throw PlatformError::fromErrno(error, path);
}

} // namespace

QString markerFile()
{
    return Paths::root() + QStringLiteral("/.game-download-pending");
}

void mark()
{
    Paths::ensure(Paths::root());
    sync(markerFile(), O_WRONLY | O_CREAT);
    // The file's name lives in the folder: flushed too, so it survives a power cut.
    sync(Paths::root(), O_RDONLY | O_DIRECTORY);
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

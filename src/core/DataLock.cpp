#include "core/DataLock.h"

#include "support/Paths.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
int g_fd = -1;

} // namespace

namespace DataLock {

QString path()
{
    return Paths::root() + QStringLiteral(".lock");
}

bool acquire()
{
    std::lock_guard guard(g_mutex);
    if (g_fd >= 0)
        return true;
    const QString file = path();
    try {
        Paths::ensure(QFileInfo(file).absolutePath());
    } catch (...) {
        // Reported by whatever then fails to write there.
    }
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return true; // no place for a lock at all: nothing to share with either
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    g_fd = fd;
    return true;
}

void releaseForTesting()
{
    std::lock_guard guard(g_mutex);
    if (g_fd >= 0)
        ::close(g_fd);
    g_fd = -1;
}

QString busyMessage()
{
    return QStringLiteral("Another Lanternvale Platformer window is using the game's files. Close it and try again.");
}

} // namespace DataLock

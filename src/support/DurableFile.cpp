/*
 * Wraps the POSIX open, write and sync calls so that a refusal surfaces as a PlatformError built
 * from errno and the path. Descriptors come from openOrThrow() and are held in a UniqueFd, so a
 * throw does not leak them. write() flushes the file's bytes first and the folder entry naming it
 * second, while Stream only appends.
 */
#include "support/DurableFile.h"

#include "support/PlatformError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

UniqueFd openOrThrow(const QString &path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, path);
    return UniqueFd(fd);
}

// Writes all of bytes to fd; false with errno set when the system refused.
bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so one is supplied for the callers, which build
        // their exception from it.
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        // The system may take only part: with 10 bytes left and n = 4, the next round writes the
        // remaining 6.
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

namespace DurableFile {

void syncFileSystem(const QString &path)
{
    // O_NONBLOCK keeps the open from waiting for a writer when path is a FIFO.
    const UniqueFd file = openOrThrow(path, O_RDONLY | O_NONBLOCK);
    if (::syncfs(file.get()) != 0)
        throw PlatformError::fromErrno(errno, path);
}

void syncFolder(const QString &folder)
{
    const UniqueFd file = openOrThrow(folder, O_RDONLY | O_DIRECTORY);
    // Some file systems cannot flush a folder at all; that is no failure of ours.
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS)
        throw PlatformError::fromErrno(errno, folder);
}

void syncFile(const QString &path)
{
    const UniqueFd file = openOrThrow(path, O_RDONLY);
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS)
        throw PlatformError::fromErrno(errno, path);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" gives "/a"; "/a" has its slash at 0 and gives "/", not an empty string.
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

void write(const QString &path, const QByteArray &bytes)
{
    const UniqueFd file = openOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // A file that is not known to be whole is not left behind.
    const auto fail = [&path](int err) {
        ::unlink(QFile::encodeName(path).constData());
        return PlatformError::fromErrno(err, path);
    };
    // errno is passed by value, so the unlink() inside fail cannot overwrite the reason reported.
    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0)
        throw fail(errno);
    try {
        syncFolder(parentOf(path));
    } catch (...) {
        ::unlink(QFile::encodeName(path).constData());
        throw;
    }
}

Stream::Stream(const QString &path)
    : m_path(path)
    , m_file(openOrThrow(path, O_WRONLY | O_CREAT | O_EXCL, 0666))
{
}

void Stream::append(QByteArrayView bytes)
{
    if (!writeAll(m_file.get(), bytes))
        throw PlatformError::fromErrno(errno, m_path);
}

} // namespace DurableFile

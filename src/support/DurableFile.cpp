#include "support/DurableFile.h"

#include "support/PlatformError.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// An open descriptor that closes itself.
struct Descriptor
{
    explicit Descriptor(int fd) : fd(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

Descriptor openOrThrow(const QString &path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, path);
    return Descriptor(fd);
}

} // namespace

namespace DurableFile {

void syncFileSystem(const QString &path)
{
    const Descriptor file = openOrThrow(path, O_RDONLY | O_NONBLOCK);
    if (::syncfs(file.fd) != 0)
        throw PlatformError::fromErrno(errno, path);
}

void syncFolder(const QString &folder)
{
    const Descriptor file = openOrThrow(folder, O_RDONLY | O_DIRECTORY);
    // Some file systems cannot flush a folder at all; that is no failure of ours.
    if (::fsync(file.fd) != 0 && errno != EINVAL && errno != EROFS)
        throw PlatformError::fromErrno(errno, folder);
}

void syncFile(const QString &path)
{
    const Descriptor file = openOrThrow(path, O_RDONLY);
    if (::fsync(file.fd) != 0 && errno != EINVAL && errno != EROFS)
        throw PlatformError::fromErrno(errno, path);
}

QString parentOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

void write(const QString &path, const QByteArray &bytes)
{
    const Descriptor file = openOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // A file that is not known to be whole is not left behind.
    const auto fail = [&path](int err) {
        ::unlink(QFile::encodeName(path).constData());
        return PlatformError::fromErrno(err, path);
    };
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(errno);
        done += n;
    }
    if (::fsync(file.fd) != 0)
        throw fail(errno);
    try {
        syncFolder(parentOf(path));
    } catch (...) {
        ::unlink(QFile::encodeName(path).constData());
        throw;
    }
}

} // namespace DurableFile

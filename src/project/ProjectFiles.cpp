#include "project/ProjectFiles.h"
#include "support/UniqueFd.h"

#include <QStringDecoder>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProjectFiles {

std::optional<std::vector<Entry>> list(const QByteArray &folder)
{
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return std::nullopt;
    std::vector<Entry> entries;
    const int dirFd = ::dirfd(dir);
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool isDirectory = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            isDirectory = ::fstatat(dirFd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries.push_back({QByteArray(name), isDirectory});
    }
    ::closedir(dir);
    return entries;
}

std::optional<QByteArray> readFile(int dirFd, const char *name)
{
    return readStart(dirFd, name, -1);
}

std::optional<QByteArray> readStart(int dirFd, const char *name, qsizetype maxBytes)
{
    // O_NONBLOCK so that a named pipe carrying a file's name cannot hang the reader.
    const UniqueFd file(::openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.isOpen())
        return std::nullopt;
    const int fd = file.get();
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // Sized from fstat with one byte to spare, so a file that did not grow is
    // read in a single call: a short read of a regular file is its end. The
    // engine may be writing the file as we read it; we take what it holds.
    const bool bounded = maxBytes >= 0;
    qsizetype size = qsizetype(info.st_size) + 1;
    if (bounded && size > maxBytes + 1)
        size = maxBytes + 1; // one byte past the bound tells that the file goes on
    QByteArray bytes(size, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        const qsizetype wanted = bytes.size() - filled;
        if (wanted == 0)
            break;
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(wanted));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        filled += got;
        if (got < wanted)
            break;
        qsizetype grown = bytes.size() * 2;
        if (bounded && grown > maxBytes + 1)
            grown = maxBytes + 1;
        bytes.resize(grown);
    }
    bytes.truncate(filled);
    if (bounded && bytes.size() > maxBytes) {
        const qsizetype lastLineFeed = bytes.lastIndexOf('\n', maxBytes - 1);
        bytes.truncate(lastLineFeed < 0 ? 0 : lastLineFeed + 1);
    }
    return bytes;
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless: a sequence cut off at the end is an error, not state kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::vector<QStringView> lines(QStringView text)
{
    std::vector<QStringView> result;
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype lineFeed = text.indexOf(u'\n', start);
        if (lineFeed < 0) {
            result.push_back(text.sliced(start));
            break;
        }
        qsizetype end = lineFeed;
        if (end > start && text[end - 1] == u'\r')
            --end;
        result.push_back(text.sliced(start, end - start));
        start = lineFeed + 1;
    }
    return result;
}

QString capped(QStringView text)
{
    if (text.size() <= maxValueChars)
        return text.toString();
    qsizetype size = maxValueChars;
    if (text[size - 1].isHighSurrogate())
        --size;
    return text.first(size).toString();
}

QString stripEdges(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace ProjectFiles

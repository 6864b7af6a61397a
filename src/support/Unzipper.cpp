#include "support/Unzipper.h"

#include "support/AppError.h"
#include "support/Background.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"
#include "support/PlatformError.h"
#include "support/SupportTexts.h"
#include "support/ZipListing.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fts.h>
#include <optional>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool isInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

std::optional<QString> realPath(const QString &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return std::nullopt;
    return QFile::decodeName(resolved);
}

// Where a link's target really leads: the kernel resolves the longest prefix
// that exists (links and ".." included), the missing rest is taken literally.
QString resolveTarget(const QString &linkFolder, const QString &target)
{
    const QStringList parts = target.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype existing = parts.size(); existing >= 0; --existing) {
        const QString prefix = linkFolder + QLatin1Char('/') + parts.mid(0, existing).join(QLatin1Char('/'));
        if (const auto resolved = realPath(prefix)) {
            const QStringList rest = parts.mid(existing);
            return QDir::cleanPath(rest.isEmpty() ? *resolved : *resolved + QLatin1Char('/') + rest.join(QLatin1Char('/')));
        }
    }
    return QDir::cleanPath(linkFolder + QLatin1Char('/') + target);
}

// Info-ZIP drops "../" and leading "/" from entry names, but it does recreate
// symbolic links whatever they point at. A link leading out of the unpack
// folder would let the game or a later step reach files elsewhere, so the
// unpacked tree may hold links that stay inside it only.
bool holdsEscapingLink(const QString &destination)
{
    const auto realDestination = realPath(destination);
    if (!realDestination)
        return false;
    const QString lexicalDestination = QDir::cleanPath(QDir(destination).absolutePath());

    QByteArray native = QFile::encodeName(destination);
    char *roots[] = {native.data(), nullptr};
    FTS *walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk)
        return false;
    bool escapes = false;
    while (!escapes) {
        FTSENT *entry = ::fts_read(walk);
        if (!entry)
            break;
        if (entry->fts_info != FTS_SL && entry->fts_info != FTS_SLNONE)
            continue;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(entry->fts_accpath, buffer, sizeof buffer);
        if (length < 0) {
            escapes = true; // an unreadable link cannot be checked
            break;
        }
        const QString target = QFile::decodeName(QByteArray(buffer, length));
        const QString linkPath = QFile::decodeName(entry->fts_path);
        const QString linkFolder = linkPath.left(linkPath.lastIndexOf(QLatin1Char('/')));
        const QString lexical = QDir::cleanPath(QDir(linkFolder).absolutePath() + QLatin1Char('/') + target);
        const auto realFolder = realPath(linkFolder);
        escapes = target.startsWith(QLatin1Char('/')) || !isInside(lexical, lexicalDestination) || !realFolder
            || !isInside(resolveTarget(*realFolder, target), *realDestination);
    }
    ::fts_close(walk);
    return escapes;
}

// unzip keeps the modes the archive gives (it drops only the set-id bits), so a
// program of mode 0777 would stay writable by every user of the machine.
// Nothing unpacked may be changed by anyone but its owner. Links are left
// alone: their own mode means nothing and chmod would follow them.
void clearSharedWrite(const QString &destination)
{
    QByteArray native = QFile::encodeName(destination);
    char *roots[] = {native.data(), nullptr};
    FTS *walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk)
        throw PlatformError::fromErrno(errno, destination);
    int failure = 0;
    QString failedPath;
    while (FTSENT *entry = ::fts_read(walk)) {
        if (entry->fts_info == FTS_DP || entry->fts_info == FTS_SL || entry->fts_info == FTS_SLNONE)
            continue;
        if (entry->fts_info == FTS_NS || entry->fts_info == FTS_ERR || entry->fts_info == FTS_DNR) {
            failure = entry->fts_errno;
            failedPath = QFile::decodeName(entry->fts_path);
            break;
        }
        const mode_t mode = entry->fts_statp->st_mode & 07777;
        constexpr mode_t sharedWrite = S_IWGRP | S_IWOTH;
        if ((mode & sharedWrite) != 0 && ::chmod(entry->fts_accpath, mode & ~sharedWrite) != 0) {
            failure = errno;
            failedPath = QFile::decodeName(entry->fts_path);
            break;
        }
    }
    ::fts_close(walk);
    if (failure != 0)
        throw PlatformError::fromErrno(failure, failedPath);
}

// Built in a plain function (the g++ 12 note in Background.h). -P with an empty
// password: unzip never stops to ask for one, whatever the listing missed.
QStringList toolArguments(const QString &archive, const QString &destination)
{
    return {QStringLiteral("-q"), QStringLiteral("-o"), QStringLiteral("-P"), QString(),
            archive, QStringLiteral("-d"), destination};
}

// The background steps, started from plain functions: the g++ 12 note in Background.h.
QCoro::Task<std::optional<ZipListing>> readListing(const QString &archive)
{
    return Background::run([archive] { return ZipListing::fromFile(archive); });
}

QCoro::Task<qint64> measureFree(const QString &folder)
{
    return Background::run([folder] { return Unzipper::freeSpace(folder); });
}

QCoro::Task<bool> linksEscape(const QString &destination)
{
    return Background::run([destination] { return holdsEscapingLink(destination); });
}

QCoro::Task<void> closeModes(const QString &destination)
{
    return Background::run([destination] { clearSharedWrite(destination); });
}

} // namespace

namespace Unzipper {

QString toolPath()
{
    return QStringLiteral("/usr/bin/unzip");
}

qint64 freeSpace(const QString &folder)
{
    struct statvfs info{};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    const unsigned long long bytes = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
    return bytes > static_cast<unsigned long long>(std::numeric_limits<qint64>::max())
        ? std::numeric_limits<qint64>::max()
        : static_cast<qint64>(bytes);
}

qint64 neededSpace(qint64 totalBytes, qint64 entries)
{
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    constexpr qint64 blockBytes = 4096;
    constexpr qint64 minimumMargin = 1024 * 1024;
    const qint64 blocks = entries > (limit - minimumMargin) / blockBytes ? limit : entries * blockBytes;
    const qint64 margin = std::max(totalBytes / 20, minimumMargin);
    qint64 needed = totalBytes;
    for (const qint64 more : {blocks, margin})
        needed = more > limit - needed ? limit : needed + more;
    return needed;
}

QCoro::Task<void> unzip(QString archive, QString destination, LogSink log, CancelToken cancel)
{
    Paths::ensure(destination);
    cancel.throwIfCancelled();

    // Read the listing ourselves first: unzip would only find out halfway through.
    // An archive we cannot read is left to unzip, which says what is wrong with it.
    const std::optional<ZipListing> listing = co_await readListing(archive);
    cancel.throwIfCancelled();
    if (listing) {
        if (listing->badName)
            throw AppError(SupportTexts::archiveNameNotUtf8());
        if (listing->encrypted)
            throw AppError(SupportTexts::archiveEncrypted());
        const qint64 free = co_await measureFree(destination);
        const qint64 needed = neededSpace(listing->unpackedSize, listing->entries);
        if (free >= 0 && needed > free) {
            const QLocale locale;
            throw AppError(SupportTexts::archiveNeedsSpace(locale.formattedDataSize(listing->unpackedSize, 1, QLocale::DataSizeSIFormat),
                                                           locale.formattedDataSize(needed, 1, QLocale::DataSizeSIFormat),
                                                           locale.formattedDataSize(free, 1, QLocale::DataSizeSIFormat)));
        }
    }

    ManagedProcess process;
    process.setStandardInputNull();
    process.setNoTerminal();
    // Named, not temporaries of the co_await expression: the g++ 12 note in Background.h.
    const QString program = toolPath();
    const QStringList arguments = toolArguments(archive, destination);
    const int status = co_await process.run(program, arguments, log, cancel);
    cancel.throwIfCancelled();
    if (status != 0)
        throw AppError(SupportTexts::unzipFailed(status));

    const bool escapes = co_await linksEscape(destination);
    if (escapes)
        throw AppError(SupportTexts::archiveLinkEscapes());
    co_await closeModes(destination);
}

} // namespace Unzipper

#include "support/Unzipper.h"

#include "support/AppError.h"
#include "support/ManagedProcess.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent>

#include <QCoroFuture>

#include <climits>
#include <cstdlib>
#include <fts.h>
#include <optional>
#include <sys/stat.h>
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

} // namespace

namespace Unzipper {

QString toolPath()
{
    return QStringLiteral("/usr/bin/unzip");
}

QCoro::Task<void> unzip(QString archive, QString destination, LogSink log)
{
    Paths::ensure(destination);

    // Built outside the co_await expressions: g++ 12 cannot put QStringLiteral's
    // array in a coroutine frame.
    const QStringList arguments{QString::fromLatin1("-q"), QString::fromLatin1("-o"), archive,
                                QString::fromLatin1("-d"), destination};
    ManagedProcess process;
    process.setStandardInputNull();
    const int status = co_await process.run(toolPath(), arguments, log);
    if (status != 0)
        throw AppError(QString::fromLatin1("Unzipping failed (unzip exit code %1).").arg(status));

    const bool escapes = co_await QtConcurrent::run(holdsEscapingLink, destination);
    if (escapes)
        throw AppError(
            QString::fromLatin1("The archive holds a link that points outside its folder, so it was not unpacked."));
}

} // namespace Unzipper

#include "core/StartupRecovery.h"

#include "core/CoreTexts.h"
#include "support/DurableFile.h"
#include "support/Paths.h"
#include "support/ScratchNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <functional>
#include <optional>

#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString gameName = QStringLiteral("Game");

bool isRealFolder(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Run as root, a folder of the right name may still be another user's.
bool ownedByUs(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid == ::geteuid();
}

// Entries of folder (not followed if it is a link) whose name is one of ours and
// that this user owns.
QStringList matching(const QString &folder, const std::function<bool(const QString &name)> &ours)
{
    if (!isRealFolder(folder))
        return {};
    QStringList found;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (ours(name) && ownedByUs(path))
            found.append(path);
    }
    return found;
}

// A game may leave folders without write permission in its copy (an archive
// can make them so, too): their files cannot be deleted until the owner may
// write in them again. Only this user's own folders, never through a link.
void openFolders(const QString &root)
{
    QByteArray native = QFile::encodeName(root);
    char *roots[] = {native.data(), nullptr};
    FTS *walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk)
        return;
    constexpr mode_t ownerAll = S_IRWXU;
    while (FTSENT *entry = ::fts_read(walk)) {
        // Before its entries are read: a folder opened here is walked into next.
        if (entry->fts_info != FTS_D)
            continue;
        const struct stat *info = entry->fts_statp;
        if (info->st_uid == ::geteuid() && (info->st_mode & ownerAll) != ownerAll)
            ::chmod(entry->fts_accpath, (info->st_mode & 07777) | ownerAll);
    }
    ::fts_close(walk);
}

} // namespace

namespace StartupRecovery {

void restoreGame(const LogSink &log)
{
    const QString game = Paths::gameFolder();
    if (Paths::exists(game))
        return;
    const QStringList asides = matching(Paths::root(), [](const QString &name) {
        const std::optional<ScratchNames::Copy> copy = ScratchNames::copyOf(name);
        return copy && copy->aside && copy->target == gameName;
    });
    for (const QString &aside : asides) {
        if (!isRealFolder(aside))
            continue;
        try {
            Paths::move(aside, game);
        } catch (const std::exception &) {
            continue;
        }
        try {
            DurableFile::syncFolder(Paths::root());
        } catch (const std::exception &) {
            // Not flushed: a later start finds the aside copy again and puts it back again.
        }
        log(CoreTexts::putBackInterruptedUpdate(QFileInfo(aside).fileName()));
        return;
    }
}

QStringList leftovers()
{
    QStringList found = matching(Paths::root(), [](const QString &name) {
        const std::optional<ScratchNames::Copy> copy = ScratchNames::copyOf(name);
        return copy && copy->target == gameName;
    });
    found += matching(Paths::engineFolder(), [](const QString &name) { return ScratchNames::copyOf(name).has_value(); });
    // Only this data folder's scratch folders (their UUID starts with its tag): a
    // launcher of another data folder or user may share the temporary folder and
    // be downloading into its own right now.
    const QString tag = Paths::scratchTag();
    found += matching(Paths::tempFolder(), [&tag](const QString &name) { return ScratchNames::isScratchFolder(name, tag); });
    return found;
}

void removeLeftovers(const QStringList &paths, const LogSink &log)
{
    for (const QString &path : paths) {
        try {
            try {
                Paths::remove(path);
            } catch (const std::exception &) {
                openFolders(path);
                Paths::remove(path);
            }
            log(CoreTexts::removedLeftover(path));
        } catch (const std::exception &error) {
            // The error names the file that held it.
            log(CoreTexts::leftoverNotRemoved(path, QString::fromUtf8(error.what())));
        }
    }
}

} // namespace StartupRecovery

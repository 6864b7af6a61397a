/*
 * Works out where the launcher keeps its data and scratch files, and creates, measures, deletes
 * and swaps folders there. No answer is remembered: the folder functions read the environment
 * again at each call, so settleXdgFolders() and settleTempFolder(), which correct that
 * environment, have to run before paths are taken from it. Both return notes for the user instead
 * of failing. The functions that change the disk throw PlatformError with the path concerned,
 * except removeQuietly(), which only logs. replace() is built from the others: it moves the old
 * tree aside, moves the new one in and deletes the old one last.
 */
#include "support/Paths.h"

#include "support/DevLog.h"
#include "support/DurableFile.h"
#include "support/FolderWalk.h"
#include "support/PlatformError.h"
#include "support/ScratchNames.h"
#include "support/UniqueFd.h"
#include "support/SupportTexts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

QString fromNative(const char *path)
{
    return QFile::decodeName(path);
}

// mkdir -p with the failing component's errno.
void makePath(const QString &folder)
{
    const QString clean = QDir::cleanPath(folder);
    // Skips the root slash, so the first prefix is a real name. For "/a/b", from is 1 and the
    // slash at 2 gives "/a"; then from is 3, no slash is left, and the whole path is made last.
    qsizetype from = clean.startsWith(QLatin1Char('/')) ? 1 : 0;
    while (true) {
        const qsizetype slash = clean.indexOf(QLatin1Char('/'), from);
        const QString prefix = slash < 0 ? clean : clean.left(slash);
        if (!prefix.isEmpty() && ::mkdir(nativePath(prefix).constData(), 0777) != 0) {
            // Kept at once, because the stat below may overwrite errno.
            const int err = errno;
            struct stat info{};
            if (err != EEXIST)
                throw PlatformError::fromErrno(err, prefix);
            // EEXIST also comes for a file of that name. stat follows links, so a link to a folder
            // passes as a folder.
            if (::stat(nativePath(prefix).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
                throw PlatformError::fromErrno(ENOTDIR, prefix);
        }
        if (slash < 0)
            return;
        from = slash + 1;
    }
}

// Raw bytes for display: valid UTF-8 as it stands, every other byte as \xNN.
QString showBytes(const QByteArray &raw)
{
    QString shown;
    qsizetype at = 0;
    while (at < raw.size()) {
        const auto lead = static_cast<unsigned char>(raw[at]);
        // The lead byte announces how long the character is. A stray continuation byte (0x80 to
        // 0xBF) counts as length 1 and then fails to decode.
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString piece = decoder.decode(QByteArrayView(raw).sliced(at, std::min(length, raw.size() - at)));
        // The second test refuses a character cut off by the end of the bytes. Only the lead byte
        // is escaped and the scan goes on right behind it, so 61 FF 62 shows as a\xFFb and the b
        // is not lost.
        if (!decoder.hasError() && length <= raw.size() - at) {
            shown += piece;
            at += length;
        } else {
            shown += QStringLiteral("\\x") + QString::asprintf("%02X", lead);
            ++at;
        }
    }
    return shown;
}

} // namespace

namespace Paths {

std::optional<AppError> rootProblem()
{
    // The variable root() is made from, as QStandardPaths reads it.
    QByteArray base = qgetenv("XDG_DATA_HOME");
    QByteArray raw = base;
    if (base.isEmpty()) {
        base = qgetenv("HOME");
        raw = base + "/.local/share";
    }
    // Bytes that are not valid text do not survive decoding and encoding again. A path made from
    // them as a QString would name a different folder, so only an exact round trip passes.
    if (QFile::encodeName(QFile::decodeName(base)) == base)
        return std::nullopt;
    return AppError(SupportTexts::dataFolderNotUtf8(showBytes(raw + "/Lanternvale Platformer")));
}


QString root()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base) + QStringLiteral("/Lanternvale Platformer");
}

QString gameFolder()
{
    return root() + QStringLiteral("/Game");
}

QString engineFolder()
{
    return root() + QStringLiteral("/Engine");
}

QString newUuidText()
{
    return ScratchNames::newUuid();
}

namespace {

const QString fallbackTemp = QStringLiteral("/tmp");

// 0 when folder is a folder this user may make entries in, else the errno that says why not.
int unusableFolder(const QString &folder)
{
    const QByteArray native = nativePath(folder);
    struct stat info{};
    if (::stat(native.constData(), &info) != 0)
        return errno;
    if (!S_ISDIR(info.st_mode))
        return ENOTDIR;
    // Making an entry takes write and search permission together. On a read-only mount this yields
    // EROFS.
    return ::access(native.constData(), W_OK | X_OK) == 0 ? 0 : errno;
}

} // namespace

bool isWritableFolder(const QString &folder)
{
    return !folder.isEmpty() && unusableFolder(folder) == 0;
}

QString tempFolder()
{
    const QString temp = QDir::cleanPath(QDir::tempPath());
    return unusableFolder(temp) == 0 ? temp : fallbackTemp;
}

// Changes the environment of the whole process, which child processes inherit. Call it before
// other threads start, since setting variables is not thread-safe against code that calls getenv
// directly.
QStringList settleXdgFolders()
{
    QStringList notes;
    struct Folder
    {
        const char *name;
        const char *underHome; // the default, below the home folder; none for the runtime folder
    };
    static constexpr Folder folders[] = {{"XDG_DATA_HOME", "/.local/share"},
                                         {"XDG_CONFIG_HOME", "/.config"},
                                         {"XDG_CACHE_HOME", "/.cache"},
                                         {"XDG_STATE_HOME", "/.local/state"},
                                         {"XDG_RUNTIME_DIR", nullptr}};
    for (const Folder &folder : folders) {
        const QByteArray value = qgetenv(folder.name);
        if (value.isEmpty() || value.startsWith('/'))
            continue;
        qunsetenv(folder.name);
        const QString instead = folder.underHome
            ? SupportTexts::insteadUnderHome(QDir::homePath() + QLatin1String(folder.underHome))
            : SupportTexts::insteadPrivate();
        notes.append(SupportTexts::folderNotAbsolute(QFile::decodeName(value), QLatin1String(folder.name), instead));
    }
    for (const char *name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        const QByteArray value = qgetenv(name);
        if (value.isEmpty())
            continue;
        QByteArrayList kept;
        QStringList dropped;
        for (const QByteArray &entry : value.split(':')) {
            // With "/usr/share:share::/opt" the value becomes "/usr/share:/opt" and "share" is
            // reported. Empty entries are not reported, and alone they leave the variable as it
            // was.
            if (entry.startsWith('/'))
                kept.append(entry);
            else if (!entry.isEmpty())
                dropped.append(QFile::decodeName(entry));
        }
        if (dropped.isEmpty())
            continue;
        // An unset variable lets the readers' defaults apply.
        if (kept.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, kept.join(':'));
        notes.append(SupportTexts::foldersNotAbsolute(dropped.join(QStringLiteral(", ")), QLatin1String(name)));
    }
    return notes;
}

QStringList settleTempFolder()
{
    QStringList notes;
    const QString named = qEnvironmentVariable("TMPDIR");
    if (const int why = named.isEmpty() ? 0 : unusableFolder(named); why != 0) {
        qputenv("TMPDIR", nativePath(fallbackTemp));
        const QString problem = why == ENOENT
            ? SupportTexts::doesNotExist()
            : SupportTexts::cannotBeUsed(QString::fromLocal8Bit(std::strerror(why)));
        notes.append(SupportTexts::tempFolderUnusable(named, problem, fallbackTemp));
    }
    // A relative value would be looked up from the working folder here, so settleXdgFolders()
    // should have dropped it already.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && unusableFolder(runtime) != 0) {
        qunsetenv("XDG_RUNTIME_DIR");
        notes.append(SupportTexts::runtimeFolderUnusable(runtime));
    }
    return notes;
}

// Eight hex digits that stay the same from run to run for one data folder and differ, in practice,
// between data folders. Links are not resolved, so a folder reached through a link gets another
// tag.
QString scratchTag()
{
    const QByteArray key = nativePath(QDir::cleanPath(QDir(root()).absolutePath()));
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(8)).toUpper();
}

QString newTempDir()
{
    const QString folder = ScratchNames::scratchFolder(tempFolder(), scratchTag());
    // Unlike ensure(), a plain mkdir fails when the name is taken, so the caller gets a folder
    // that this call made.
    if (::mkdir(nativePath(folder).constData(), 0777) != 0)
        throw PlatformError::fromErrno(errno, folder);
    return folder;
}

// Counts the disk space allocated, not the file lengths: st_blocks is in units of 512 bytes, so a
// one-byte file with 8 blocks counts 4096. Whatever cannot be opened or examined counts 0.
qint64 size(const QString &folder)
{
    const QByteArray path = nativePath(folder);
    // O_NOFOLLOW: a link, even to a folder, counts nothing.
    const UniqueFd root(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root.isOpen()) {
        struct stat info{};
        const bool file = errno == ENOTDIR && ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
        return file ? static_cast<qint64>(info.st_blocks) * 512 : 0;
    }
    std::atomic<qint64> total = 0;
    FolderWalk::walk(root.get(), [&total](int folderFd, std::span<const FolderWalk::Entry> entries, const auto &descend) {
        qint64 bytes = 0;
        for (const FolderWalk::Entry &entry : entries) {
            if (entry.type == DT_DIR) {
                descend(entry.name);
                continue;
            }
            // Some file systems do not report the type in the listing; DT_UNKNOWN entries are
            // settled by fstatat below.
            if (entry.type != DT_REG && entry.type != DT_UNKNOWN)
                continue; // links and special files
            struct stat info;
            if (::fstatat(folderFd, entry.name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISREG(info.st_mode))
                bytes += static_cast<qint64>(info.st_blocks) * 512;
            else if (S_ISDIR(info.st_mode))
                descend(entry.name);
        }
        total += bytes;
    });
    return total;
}

void ensure(const QString &folder)
{
    makePath(folder);
}

// Looks at the name itself, so a dangling link exists. Any lstat failure, a denied one included,
// reads as false.
bool exists(const QString &path)
{
    struct stat info{};
    return ::lstat(nativePath(path).constData(), &info) == 0;
}

void remove(const QString &path)
{
    struct stat info{};
    if (::lstat(nativePath(path).constData(), &info) != 0) {
        if (errno == ENOENT)
            return;
        throw PlatformError::fromErrno(errno, path);
    }

    QByteArray native = nativePath(path);
    char *roots[] = {native.data(), nullptr};
    // FTS_PHYSICAL removes a link rather than what it points at. FTS_NOCHDIR leaves the working
    // folder alone, which all threads share.
    FTS *walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk)
        throw PlatformError::fromErrno(errno, path);
    const auto closer = qScopeGuard([walk] { ::fts_close(walk); });

    while (true) {
        // fts_read returns null both at the end and on failure; only errno tells them apart.
        errno = 0;
        FTSENT *entry = ::fts_read(walk);
        if (!entry) {
            if (errno != 0)
                throw PlatformError::fromErrno(errno, path);
            return;
        }
        int failed = 0;
        switch (entry->fts_info) {
        case FTS_D:
            continue; // removed on the way back up (FTS_DP)
        case FTS_DP:
            if (::rmdir(entry->fts_accpath) != 0)
                failed = errno;
            break;
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            failed = entry->fts_errno;
            if (failed == ENOENT)
                continue; // vanished meanwhile: nothing to remove
            break;
        default: // files, symbolic links (never followed), special files
            if (::unlink(entry->fts_accpath) != 0 && errno != ENOENT)
                failed = errno;
            break;
        }
        // The first failure ends the walk, and what was deleted before it stays deleted.
        if (failed != 0)
            throw PlatformError::fromErrno(failed, fromNative(entry->fts_path));
    }
}

void removeQuietly(const QString &path) noexcept
{
    try {
        remove(path);
    } catch (const std::exception &error) {
        qCDebug(devLogC, "Left in place: %s", error.what());
    } catch (...) {
    }
}

// A rename works only within one file system and cannot take the place of a folder that has
// entries, which is why replace() clears the name first.
void move(const QString &from, const QString &to)
{
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) != 0)
        throw PlatformError::fromErrno(errno, from);
}

// Takes over replacement: it becomes target, or it is deleted when a step fails.
void replace(const QString &target, const QString &replacement)
{
    QString aside;
    try {
        // The new tree is on the disk before any name points at it.
        DurableFile::syncFileSystem(replacement);
        if (exists(target)) {
            aside = ScratchNames::aside(target);
            move(target, aside);
        }
        move(replacement, target);
        // Both renames survive a power cut before the old copy goes.
        DurableFile::syncFolder(DurableFile::parentOf(target));
    } catch (...) {
        // Puts the old tree back if the failure came between the two renames. The plain rename
        // does not throw, so the first error is the one that reaches the caller.
        if (!aside.isEmpty() && !exists(target))
            ::rename(nativePath(aside).constData(), nativePath(target).constData());
        removeQuietly(replacement);
        throw;
    }
    if (!aside.isEmpty())
        removeQuietly(aside);
}

} // namespace Paths

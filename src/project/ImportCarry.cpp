/*
 * Decides asset by asset which imported data is still valid, then fills the fresh copy's import
 * folder by exclusion. A first pass over the old project's sidecars compares each asset and
 * sidecar with the fresh copy and collects the output paths of those that differ. A second pass
 * links or copies what remains in the old import folder, so a file that no dropped sidecar names
 * comes along too. The first pass has to finish before the second starts, because one late entry
 * would let stale data through.
 */
#include "project/ImportCarry.h"

#include "project/ImportChecker.h"
#include "support/GodotEngine.h"
#include "support/Paths.h"
#include "support/PlatformError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace ImportCarry {

namespace {

// An empty file gives an empty array and an unopenable one nullopt, so carry() can tell an empty
// sidecar from an absent one.
std::optional<QByteArray> readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    // Comparing sizes first spares reading files that cannot match. A file that won't open counts
    // as different, which leads to a re-import.
    if (first.size() != second.size() || !first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 chunk = 256 * 1024;
    while (!first.atEnd()) {
        const QByteArray one = first.read(chunk);
        if (one != second.read(chunk))
            return false;
        // A read that yields nothing before the end would otherwise repeat forever.
        if (one.isEmpty())
            return second.atEnd();
    }
    return second.atEnd();
}

// The engine's checksum file beside an imported file: "name.png-<hash>.stex" (or
// ".s3tc.stex") goes with "name.png-<hash>.md5".
QString checksumFileOf(const QString &target)
{
    // The last dash is the one before the hash, as the asset's name may hold dashes:
    // "my-icon.png-12ab.s3tc.stex" is cut at the first dot after it, giving
    // "my-icon.png-12ab.md5". A dash found only in a folder name gives an empty string.
    const qsizetype dash = target.lastIndexOf(QLatin1Char('-'));
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    if (dash < 0 || dash < slash)
        return {};
    const qsizetype dot = target.indexOf(QLatin1Char('.'), dash);
    return dot < 0 ? QString() : target.left(dot) + QStringLiteral(".md5");
}

void linkOrCopy(const QString &source, const QString &target)
{
    // A hard link fails across volumes, among other cases; the copy is then tried, and only its
    // failure throws.
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
        return;
    QFile file(source);
    if (!file.copy(target))
        throw PlatformError(file.errorString() + QStringLiteral(": ") + source);
}

} // namespace

Carried carry(const QString &oldProject, const QString &stagedProject)
{
    const QString oldImport = oldProject + QLatin1Char('/') + GodotEngine::importFolderName;
    const QString newImport = stagedProject + QLatin1Char('/') + GodotEngine::importFolderName;
    Carried carried;
    if (!QFileInfo(oldImport).isDir() || QFileInfo(newImport).exists())
        return carried;

    // Every asset the installed copy has a sidecar for decides on its data.
    QSet<QString> left; // absolute paths below oldImport that stay behind
    const QDir from(oldProject);
    QDirIterator sidecars(oldProject, {QStringLiteral("*") + GodotEngine::sidecarSuffix}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (sidecars.hasNext()) {
        const QString oldSidecar = sidecars.next();
        if (sidecars.fileInfo().isSymLink())
            continue;
        const QString relative = from.relativeFilePath(oldSidecar);
        const QString asset = relative.chopped(GodotEngine::sidecarSuffix.size());
        if (asset.isEmpty() || !ImportChecker::importable().contains(QFileInfo(asset).suffix().toLower()))
            continue;
        const QString oldAsset = oldProject + QLatin1Char('/') + asset;
        const QString newAsset = stagedProject + QLatin1Char('/') + asset;
        const QString newSidecar = newAsset + GodotEngine::sidecarSuffix;
        const std::optional<QByteArray> oldText = readAll(oldSidecar);
        const std::optional<QByteArray> newText = readAll(newSidecar);
        // A sidecar missing from the fresh copy still counts as unchanged, but one with other text
        // does not, since the import settings may differ.
        const bool unchanged = oldText && QFileInfo(newAsset).isFile() && sameBytes(oldAsset, newAsset)
            && (!newText || *newText == *oldText);
        if (unchanged) {
            if (!newText)
                linkOrCopy(oldSidecar, newSidecar);
            ++carried.kept;
            continue;
        }
        ++carried.dropped;
        QStringList targets;
        // Both sidecars count: the fresh one may name other outputs, of which the old folder can
        // hold outdated files.
        for (const std::optional<QByteArray> &text : {oldText, newText}) {
            if (text)
                targets += ImportChecker::sidecarTargets(QString::fromUtf8(*text), oldProject);
        }
        for (const QString &target : targets) {
            // The slash keeps out a sibling folder whose name merely begins the same.
            if (!target.startsWith(oldImport + QLatin1Char('/')))
                continue;
            left.insert(QDir::cleanPath(target));
            if (const QString checksum = checksumFileOf(target); !checksum.isEmpty())
                left.insert(QDir::cleanPath(checksum));
        }
    }

    Paths::ensure(newImport);
    QDirIterator files(oldImport, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    const QDir importBase(oldImport);
    while (files.hasNext()) {
        const QString source = files.next();
        // Both sides go through cleanPath, so that two spellings of one path match.
        if (files.fileInfo().isSymLink() || left.contains(QDir::cleanPath(source)))
            continue;
        const QString target = newImport + QLatin1Char('/') + importBase.relativeFilePath(source);
        Paths::ensure(QFileInfo(target).absolutePath());
        linkOrCopy(source, target);
    }
    return carried;
}

} // namespace ImportCarry

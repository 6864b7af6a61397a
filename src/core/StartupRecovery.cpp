#include "core/StartupRecovery.h"

#include "support/DurableFile.h"
#include "support/Paths.h"
#include "support/ScratchNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <functional>
#include <optional>

#include <sys/stat.h>

namespace {

const QString gameName = QStringLiteral("Game");

bool isRealFolder(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Entries of folder (not followed if it is a link) whose name is one of ours.
QStringList matching(const QString &folder, const std::function<bool(const QString &name)> &ours)
{
    if (!isRealFolder(folder))
        return {};
    QStringList found;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (ours(name))
            found.append(folder + QLatin1Char('/') + name);
    }
    return found;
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
        log(QStringLiteral("Put back the game from an interrupted update: ") + QFileInfo(aside).fileName());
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
            Paths::remove(path);
            log(QStringLiteral("Removed a leftover of an interrupted run: ") + path);
        } catch (const std::exception &error) {
            log(QStringLiteral("Could not remove a leftover of an interrupted run: ") + QString::fromUtf8(error.what()));
        }
    }
}

} // namespace StartupRecovery

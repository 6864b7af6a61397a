#include "core/StartupRecovery.h"

#include "support/DurableFile.h"
#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <sys/stat.h>

namespace {

const QString uuidPattern = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");

bool isRealFolder(const QString &path)
{
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Entries of folder (not followed if it is a link) whose whole name matches pattern.
QStringList matching(const QString &folder, const QString &pattern)
{
    if (!isRealFolder(folder))
        return {};
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    QStringList found;
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (expression.match(name).hasMatch())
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
    const QStringList asides = matching(Paths::root(), QStringLiteral("Game\\.old-") + uuidPattern);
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
    QStringList found = matching(Paths::root(), QStringLiteral("Game\\.(new|old)-") + uuidPattern);
    found += matching(Paths::engineFolder(), QStringLiteral(".+\\.(new|old)-") + uuidPattern);
    // Only this data folder's scratch folders (their UUID starts with its tag): a
    // launcher of another data folder or user may share the temporary folder and
    // be downloading into its own right now.
    found += matching(Paths::tempFolder(), QStringLiteral("LanternvalePlatformer-") + Paths::scratchTag()
                                               + QStringLiteral("-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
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

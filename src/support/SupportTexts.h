/*
 * Builds each message from a fixed pattern and the caller's values, and keeps no state. Some
 * functions return whole sentences, others fragments without a capital or full stop: those for
 * what is used instead go into folderNotAbsolute(), those for what is wrong into
 * tempFolderUnusable(). Several values are filled in by one arg() call, so a "%2" inside a folder
 * name stays as it is.
 */
#pragma once

#include <QString>

// The sentences of the support layer that the player reads: the notes about
// unusable folders, the unpacking failures and a child's end. Values are
// filled in with arg() only.
namespace SupportTexts {

// ---- Folders ----------------------------------------------------------------

[[nodiscard]] inline QString dataFolderNotUtf8(const QString &folder)
{
    // Nothing is escaped here: folder must arrive with its unreadable bytes already written out.
    return QStringLiteral("The data folder %1 has a name that is not valid UTF-8, so the launcher cannot use it. "
                          "Set XDG_DATA_HOME to another folder.")
        .arg(folder);
}
// instead: insteadUnderHome() or insteadPrivate().
[[nodiscard]] inline QString folderNotAbsolute(const QString &value, const QString &variable, const QString &instead)
{
    return QStringLiteral("The folder %1 (%2) is not an absolute path, so %3.").arg(value, variable, instead);
}
[[nodiscard]] inline QString insteadUnderHome(const QString &folder) { return QStringLiteral("%1 is used instead").arg(folder); }
[[nodiscard]] inline QString insteadPrivate() { return QStringLiteral("a private folder is used instead"); }
[[nodiscard]] inline QString foldersNotAbsolute(const QString &folders, const QString &variable)
{
    return QStringLiteral("The folders %1 in %2 are not absolute paths, so they are left out.").arg(folders, variable);
}
// problem: doesNotExist() or cannotBeUsed().
[[nodiscard]] inline QString tempFolderUnusable(const QString &folder, const QString &problem, const QString &fallback)
{
    // With "/mnt/t", cannotBeUsed("Permission denied") and "/tmp": "The temporary folder /mnt/t
    // (TMPDIR) cannot be used (Permission denied), so /tmp is used instead."
    return QStringLiteral("The temporary folder %1 (TMPDIR) %2, so %3 is used instead.").arg(folder, problem, fallback);
}
[[nodiscard]] inline QString doesNotExist() { return QStringLiteral("does not exist"); }
[[nodiscard]] inline QString cannotBeUsed(const QString &why) { return QStringLiteral("cannot be used (%1)").arg(why); }
[[nodiscard]] inline QString runtimeFolderUnusable(const QString &folder)
{
    return QStringLiteral("The runtime folder %1 (XDG_RUNTIME_DIR) cannot be used, so it is left aside.").arg(folder);
}

// ---- Unpacking ----------------------------------------------------------------

[[nodiscard]] inline QString archiveNameNotUtf8()
{
    return QStringLiteral("The archive holds a file name that is not valid UTF-8, so it was not unpacked.");
}
[[nodiscard]] inline QString archiveEncrypted()
{
    return QStringLiteral("The archive is protected with a password, so it was not unpacked.");
}
[[nodiscard]] inline QString archiveNeedsSpace(const QString &unpacked, const QString &needed, const QString &free)
{
    // The sizes come as formatted text. needed exceeds unpacked by 4096 bytes per entry plus a
    // twentieth, at least 1 MiB: 100,000,000 bytes in 1000 entries need 109,096,000.
    return QStringLiteral("The archive unpacks to %1 and needs %2 of free disk space, but only %3 is free.")
        .arg(unpacked, needed, free);
}
[[nodiscard]] inline QString unzipFailed(int status)
{
    // Unzipper::unzip() throws this for every status but 0, so unzip's warning status 1 counts as
    // a failure too.
    return QStringLiteral("Unzipping failed (unzip exit code %1).").arg(QString::number(status));
}
[[nodiscard]] inline QString archiveLinkEscapes()
{
    // Also covers a link that cannot be read, and any absolute target, even one leading back
    // inside.
    return QStringLiteral("The archive holds a link that points outside its folder, so it was not unpacked.");
}

// ---- A child's end --------------------------------------------------------------

// prefix as ExitStatus::text takes it.
[[nodiscard]] inline QString exitCode(const QString &prefix, int status)
{
    // The number is made text first: an int as second argument of arg() would be taken as a field
    // width, leaving %2 unfilled.
    return QStringLiteral("%1exit code %2").arg(prefix, QString::number(status));
}
[[nodiscard]] inline QString stoppedBySignal(const QString &prefix, int signal)
{
    return QStringLiteral("%1stopped by signal %2").arg(prefix, QString::number(signal));
}
[[nodiscard]] inline QString stoppedBySignal(const QString &prefix, int signal, const QString &name)
{
    return QStringLiteral("%1stopped by signal %2, %3").arg(prefix, QString::number(signal), name);
}

[[nodiscard]] inline QString unknownError() { return QStringLiteral("Unknown error."); }

} // namespace SupportTexts

#pragma once

#include <QString>

// The sentences of the downloads and installs that the player reads, in the log
// or as the reason a step failed. Values are filled in with arg() only.
namespace InstallTexts {

// ---- Downloads --------------------------------------------------------------

// "12 MB of 45 MB · 3 MB/s"; without a known total "12 MB · 3 MB/s".
[[nodiscard]] inline QString progress(const QString &received, const QString &rate)
{
    return QStringLiteral("%1 \u00B7 %2/s").arg(received, rate);
}
[[nodiscard]] inline QString progress(const QString &received, const QString &total, const QString &rate)
{
    return QStringLiteral("%1 of %2 \u00B7 %3/s").arg(received, total, rate);
}

[[nodiscard]] inline QString httpStatus(int status, const QString &asked)
{
    return QStringLiteral("The server answered with HTTP %1 for %2.").arg(QString::number(status), asked);
}
[[nodiscard]] inline QString downloadTooLarge(const QString &fileName, const QString &limit, const QString &size,
                                              bool announced)
{
    return (announced ? QStringLiteral("The download of %1 is larger than the limit of %2 (the server announced %3).")
                      : QStringLiteral("The download of %1 is larger than the limit of %2 (more than %3 arrived before it was stopped)."))
        .arg(fileName, limit, size);
}
[[nodiscard]] inline QString downloadBrokenOff(const QString &fileName)
{
    return QStringLiteral("The download of %1 broke off before it was complete.").arg(fileName);
}
[[nodiscard]] inline QString closedEarly(qint64 received, qint64 announced)
{
    return QStringLiteral("The server closed the connection before the whole file arrived (%1 of %2 bytes).")
        .arg(QString::number(received), QString::number(announced));
}

// ---- The game -----------------------------------------------------------------

[[nodiscard]] inline QString invalidGameUrl() { return QStringLiteral("Invalid game URL."); }
[[nodiscard]] inline QString downloadingGame(const QString &branch)
{
    return QStringLiteral("Downloading the game source from GitHub (branch %1)\u2026").arg(branch);
}
[[nodiscard]] inline QString unpackingGame() { return QStringLiteral("Unpacking the game with unzip\u2026"); }
[[nodiscard]] inline QString downloadHasNoProject(const QString &projectFileName)
{
    return QStringLiteral("The downloaded game does not contain a %1 file.").arg(projectFileName);
}
[[nodiscard]] inline QString unpackedGameHasNoProject(const QString &projectFileName)
{
    return QStringLiteral("The game folder was unpacked but %1 was not found.").arg(projectFileName);
}
[[nodiscard]] inline QString gameReady(const QString &project) { return QStringLiteral("Game ready at %1").arg(project); }

// ---- The engine ---------------------------------------------------------------

[[nodiscard]] inline QString invalidEngineUrl() { return QStringLiteral("Invalid engine URL."); }
[[nodiscard]] inline QString noBuildForProcessor(const QString &version, const QString &cpu)
{
    return QStringLiteral("Godot %1 has no official build for this processor (%2).").arg(version, cpu);
}
[[nodiscard]] inline QString readingChecksumList(const QString &listName)
{
    return QStringLiteral("Reading the official checksum list (%1)\u2026").arg(listName);
}
[[nodiscard]] inline QString checksumListStatus(int status)
{
    return QStringLiteral("Could not read the engine checksum list (HTTP %1).").arg(QString::number(status));
}
[[nodiscard]] inline QString checksumListTooLarge(const QString &limit)
{
    return QStringLiteral("The engine checksum list is larger than %1, so it was not read.").arg(limit);
}
[[nodiscard]] inline QString noChecksumEntry(const QString &archiveName)
{
    return QStringLiteral("The checksum list has no entry for %1.").arg(archiveName);
}
[[nodiscard]] inline QString twoChecksums(const QString &archiveName)
{
    return QStringLiteral("The checksum list gives two different checksums for %1, so the engine was not downloaded.")
        .arg(archiveName);
}
[[nodiscard]] inline QString downloadingEngine(const QString &archiveName, const QString &repository)
{
    return QStringLiteral("Downloading %1 from %2 releases\u2026").arg(archiveName, repository);
}
[[nodiscard]] inline QString checkingChecksum()
{
    return QStringLiteral("Checking the download against the official SHA-512 checksum\u2026");
}
[[nodiscard]] inline QString checksumMismatch()
{
    return QStringLiteral("The engine download did not match its official checksum, so it was discarded.");
}
[[nodiscard]] inline QString checksumOk() { return QStringLiteral("Checksum OK."); }
[[nodiscard]] inline QString sha512Unavailable() { return QStringLiteral("SHA-512 is not available."); }
[[nodiscard]] inline QString sha512Unavailable(const QString &problem)
{
    return QStringLiteral("SHA-512 is not available: %1").arg(problem);
}
[[nodiscard]] inline QString markingExecutable()
{
    return QStringLiteral("Marking the engine program as executable. It was just verified against Godot's published checksum.");
}
[[nodiscard]] inline QString cannotMarkExecutable(const QString &why)
{
    return QStringLiteral("Could not mark the engine program as executable (%1); starting it may fail.").arg(why);
}
[[nodiscard]] inline QString noProgramToMark()
{
    return cannotMarkExecutable(QStringLiteral("no program was found in the archive"));
}
[[nodiscard]] inline QString engineProgramNotFound()
{
    return QStringLiteral("The engine was unpacked but its program was not found.");
}

} // namespace InstallTexts

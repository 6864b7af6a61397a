#pragma once

#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

class FileDownloader;

// One variant of the Godot 3.5.3 engine (plain or C#) and where it lives.
class EngineManager
{
public:
    explicit EngineManager(bool usesCSharp = false)
        : m_usesCSharp(usesCSharp)
    {
    }

    [[nodiscard]] bool usesCSharp() const { return m_usesCSharp; }
    // "3.5.3-stable", or "3.5.3-stable-mono" for C#.
    [[nodiscard]] QString tag() const;
    // The Linux x86_64 release archive of this variant.
    [[nodiscard]] QString archiveName() const;
    // Paths::root() + "/Engine/" + tag().
    [[nodiscard]] QString folder() const;
    // Paths::root() + "/Game/.setup-v2-" + tag().
    [[nodiscard]] QString markerFile() const;

    // code host + "/godotengine/godot/releases/download/3.5.3-stable/" + fileName.
    // Throws AppError "Invalid engine URL.".
    [[nodiscard]] static QUrl releaseURL(const QString &fileName);

    // The engine program inside folder(): breadth-first down to two levels, names in
    // ascending order, the first regular file whose lower-case name contains "godot".
    [[nodiscard]] std::optional<QString> executable() const;

    // Reads the checksum list, downloads (at most engineSizeLimit bytes), verifies,
    // unpacks, marks the program executable and swaps the variant's folder in.
    // Returns the program's path. A cancelled token stops the running step and
    // throws CancelledError; nothing is swapped in after it.
    QCoro::Task<QString> install(FileDownloader &downloader, LogSink log, CancelToken cancel = {}) const;

    // 128 lower-case hex digits of the file's SHA-512. Throws PlatformError, or
    // CancelledError (checked between blocks). Any thread.
    [[nodiscard]] static QString sha512(const QString &file, const CancelToken &cancel = {});

    // The expected checksum for archiveName in a SHA512-SUMS.txt text: the line's
    // name, after the checksum and an optional binary-mode "*", must be exactly
    // archiveName; a CR before the line feed belongs to the line end. The last
    // matching line wins.
    [[nodiscard]] static std::optional<QString> expectedChecksum(const QString &listText, const QString &archiveName);

    static constexpr qint64 engineSizeLimit = 1'000'000'000;
    static constexpr qint64 checksumListSizeLimit = 1'000'000;

    // How long the checksum list may stay silent before "The request timed out." (60 s).
    static void setChecksumListTimeout(std::chrono::milliseconds timeout);
    // Pretends to run on another processor ("" = the real one), for tests of the refusal.
    static void setCpuArchitectureForTesting(const QString &architecture);

private:
    bool m_usesCSharp = false;
};

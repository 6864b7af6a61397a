#pragma once

#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

class FileDownloader;
class NetworkSession;

// One variant of the engine release of GodotEngine.h (plain or C#) and where it lives.
class EngineManager
{
public:
    struct Options
    {
        // How long the checksum list may stay silent before "The request timed out.".
        std::chrono::milliseconds checksumListTimeout{60000};
        // The processor the install is for; empty = the one this runs on.
        QString cpuArchitecture;
    };

    // Two constructors rather than a defaulted Options argument: g++ 12 refuses a
    // nested struct's member initialisers before the end of the enclosing class.
    explicit EngineManager(bool usesCSharp = false);
    EngineManager(bool usesCSharp, Options options)
        : m_usesCSharp(usesCSharp)
        , m_options(std::move(options))
    {
    }

    [[nodiscard]] bool usesCSharp() const { return m_usesCSharp; }
    // GodotEngine::releaseTag, with GodotEngine::csharpTagSuffix for C#.
    [[nodiscard]] QString tag() const;
    // The Linux x86_64 release archive of this variant.
    [[nodiscard]] QString archiveName() const;
    // Paths::root() + "/Engine/" + tag().
    [[nodiscard]] QString folder() const;
    // Paths::root() + "/Game/.setup-v2-" + tag().
    [[nodiscard]] QString markerFile() const;

    // code host + GodotEngine::releasePath + fileName.
    // Throws AppError "Invalid engine URL.".
    [[nodiscard]] static QUrl releaseURL(const QString &fileName);

    // The engine program inside folder(): breadth-first down to two levels, names in
    // ascending order, the first regular file whose lower-case name contains "godot".
    [[nodiscard]] std::optional<QString> executable() const;

    // Reads the checksum list through session, downloads (at most engineSizeLimit bytes), verifies,
    // unpacks, marks the program executable and swaps the variant's folder in.
    // Returns the program's path. A cancelled token stops the running step and
    // throws CancelledError; nothing is swapped in after it.
    QCoro::Task<QString> install(NetworkSession &session, FileDownloader &downloader, LogSink sink, CancelToken cancel = {}) const;

    // 128 lower-case hex digits of the file's SHA-512. Throws PlatformError, or
    // CancelledError (checked between blocks). Any thread.
    [[nodiscard]] static QString sha512(const QString &file, const CancelToken &cancel = {});
    // Lets go of the library sha512() loaded; the next hash loads it again. Any thread.
    static void releaseCrypto();

    // The expected checksum for archiveName in a checksum list's text: the line's
    // name, after the checksum and an optional binary-mode "*", must be exactly
    // archiveName; a CR before the line feed belongs to the line end. The same
    // checksum on several lines is one; two different ones throw AppError.
    [[nodiscard]] static std::optional<QString> expectedChecksum(const QString &listText, const QString &archiveName);

    static constexpr qint64 engineSizeLimit = 1'000'000'000;
    static constexpr qint64 checksumListSizeLimit = 1'000'000;

private:
    bool m_usesCSharp = false;
    Options m_options;
};

inline EngineManager::EngineManager(bool usesCSharp)
    : EngineManager(usesCSharp, Options{})
{
}

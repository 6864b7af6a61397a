#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

// What a zip archive's central directory says about it, read before anything
// is unpacked: one pass serves the size check, the name check and the
// password check. Sizes are the archive's own claims; they are summed with
// saturation and never used to size a buffer.
struct ZipListing
{
    qint64 entries = 0;
    // The declared unpacked sizes added up; INT64_MAX when they overflow.
    qint64 unpackedSize = 0;
    // Some entry needs a password.
    bool encrypted = false;
    // The first entry name that is not valid UTF-8, as raw bytes.
    std::optional<QByteArray> badName;

    bool operator==(const ZipListing &) const = default;

    // The central directory is read no further than this; a larger one is not read.
    static constexpr qint64 maxDirectoryBytes = 64 * 1024 * 1024;

    // Returns up to length bytes at offset (fewer at the end of the archive).
    using Reader = std::function<QByteArray(qint64 offset, qint64 length)>;

    // Reads the listing through read from an archive of fileSize bytes; nothing
    // when it is not a zip archive this reader understands (the unpacking tool
    // then has its say). Bounded by maxDirectoryBytes whatever the archive claims.
    [[nodiscard]] static std::optional<ZipListing> parse(qint64 fileSize, const Reader &read);
    // parse() over an archive held in memory.
    [[nodiscard]] static std::optional<ZipListing> fromBytes(QByteArrayView archive);
    // parse() over a file; nothing when it cannot be opened.
    [[nodiscard]] static std::optional<ZipListing> fromFile(const QString &path);

    // True when the file is empty, or starts as a zip archive does but lacks the
    // end record that every archive closes with: its tail never arrived. False
    // for anything else, an unreadable file included.
    [[nodiscard]] static bool looksCutOff(const QString &path);
};

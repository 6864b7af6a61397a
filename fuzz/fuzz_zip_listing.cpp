// Fuzzes ZipListing, which reads a downloaded archive before anything else does:
// the input is the archive. The sanitizers watch every byte it reads; the checks
// below hold for whatever the archive claims.
#include "FuzzSupport.h"

#include "support/ZipListing.h"

#include <optional>

using namespace FuzzSupport;

namespace {

constexpr qint64 entryHeaderBytes = 46;
constexpr qint64 tailBytes = 22 + 0xFFFF; // the end record and the longest comment

QString archivePath;

QString describe(const std::optional<ZipListing> &listing)
{
    if (!listing)
        return QStringLiteral("nothing");
    return QStringLiteral("entries %1, unpacked %2, encrypted %3, bad name %4")
        .arg(listing->entries)
        .arg(listing->unpackedSize)
        .arg(listing->encrypted)
        .arg(listing->badName ? QString::fromLatin1(listing->badName->toHex()) : QStringLiteral("none"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    archivePath = scratch() + QStringLiteral("/archive.zip");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView archive = bytes(data, size);
    const qint64 fileSize = archive.size();

    // Every read is checked against the archive: none starts outside it, and none
    // asks for more than the bound on the directory (or the tail that holds the end record).
    qint64 reads = 0;
    const auto read = [&](qint64 offset, qint64 length) {
        ++reads;
        LV_FUZZ_CHECK(offset >= 0 && length >= 0 && offset <= fileSize,
                      QStringLiteral("read of %1 at %2 in %3 bytes").arg(length).arg(offset).arg(fileSize));
        LV_FUZZ_CHECK(length <= std::max(ZipListing::maxDirectoryBytes, tailBytes),
                      QStringLiteral("read of %1 bytes").arg(length));
        const qint64 available = std::min(length, fileSize - offset);
        return archive.sliced(offset, available).toByteArray();
    };
    const std::optional<ZipListing> listing = ZipListing::parse(fileSize, read);
    LV_FUZZ_CHECK(reads <= 4, QStringLiteral("%1 reads").arg(reads));

    if (listing) {
        // Each entry has a header of its own inside the archive.
        LV_FUZZ_CHECK(listing->entries >= 0 && listing->entries * entryHeaderBytes <= fileSize, describe(listing));
        LV_FUZZ_CHECK(listing->unpackedSize >= 0, describe(listing));
        if (listing->entries == 0)
            LV_FUZZ_CHECK(listing->unpackedSize == 0 && !listing->encrypted && !listing->badName, describe(listing));
        // The name kept as bad is one the independent check refuses too.
        if (listing->badName)
            LV_FUZZ_CHECK(!isValidUtf8(*listing->badName), describe(listing));
    }

    // The archive in memory and the same bytes in a file read alike.
    LV_FUZZ_CHECK(ZipListing::fromBytes(archive) == listing, describe(ZipListing::fromBytes(archive)) + QStringLiteral(" vs ") + describe(listing));
    writeFile(archivePath, archive);
    const std::optional<ZipListing> fromFile = ZipListing::fromFile(archivePath);
    LV_FUZZ_CHECK(fromFile == listing, describe(fromFile) + QStringLiteral(" from the file, ") + describe(listing) + QStringLiteral(" in memory"));
    return 0;
}

/*
 * Reads a zip archive's central directory, without unpacking anything, to learn the entry count,
 * the total unpacked size, and whether an entry is encrypted or badly named. The end record is
 * searched for from the back of the file, leads to the directory, and the directory is then walked
 * entry by entry. Access goes through a Reader, so bytes in memory and files share one parser. A
 * directory that does not add up gives no listing at all rather than a partial one.
 */
#include "support/ZipListing.h"

#include <QFile>
#include <QStringDecoder>

#include <cstring>
#include <limits>

namespace {

constexpr qint64 endRecordBytes = 22;
constexpr qint64 maxCommentBytes = 0xFFFF;
constexpr qint64 zip64LocatorBytes = 20;
constexpr qint64 zip64EndRecordBytes = 56;
constexpr qint64 entryHeaderBytes = 46;

// Lowest byte first; callers check the range before they call.
quint64 le(const QByteArray &bytes, qint64 at, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// The array of 5 is four signature bytes plus the literal's terminator, which is not compared. A
// position outside bytes is simply no match.
bool hasSignature(const QByteArray &bytes, qint64 at, const char (&signature)[5])
{
    return at >= 0 && at + 4 <= bytes.size() && std::memcmp(bytes.constData() + at, signature, 4) == 0;
}

// Decoding is done for its error state only. Stateless makes a sequence cut off at the end of the
// name count as an error too.
bool isUtf8(const QByteArray &name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    [[maybe_unused]] const QString decoded = decoder.decode(name);
    return !decoder.hasError();
}

// Expects total to be zero or more, so that limit - total cannot overflow. A sum that would pass
// the limit stays at the limit instead of turning negative.
qint64 saturatingAdd(qint64 total, quint64 more)
{
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    if (more > quint64(limit - total))
        return limit;
    return total + qint64(more);
}

struct Directory
{
    quint64 offset = 0;
    quint64 size = 0;
    qint64 recordAt = 0; // where the record that describes it starts
};

// The end record, and its zip64 counterpart when a field overflowed.
std::optional<Directory> findDirectory(qint64 fileSize, const ZipListing::Reader &read)
{
    if (fileSize < endRecordBytes)
        return std::nullopt;
    // The end record may be followed by a comment of up to 65535 bytes, so the last 65557 bytes
    // are enough. For a file of 100000 bytes the tail starts at 34443.
    const qint64 tailStart = std::max<qint64>(0, fileSize - endRecordBytes - maxCommentBytes);
    const QByteArray tail = read(tailStart, fileSize - tailStart);
    qint64 at = tail.size() - endRecordBytes;
    // Searching backwards from the last place a whole record fits finds the last signature and
    // keeps the field reads below within tail.
    while (at >= 0 && !hasSignature(tail, at, "PK\x05\x06"))
        --at;
    if (at < 0)
        return std::nullopt;

    Directory directory{le(tail, at + 16, 4), le(tail, at + 12, 4), tailStart + at};
    // These all-ones values are placeholders: the real number stands in the zip64 record.
    const bool overflowed = le(tail, at + 10, 2) == 0xFFFF || directory.size == 0xFFFFFFFF
        || directory.offset == 0xFFFFFFFF;
    const qint64 locatorAt = tailStart + at - zip64LocatorBytes;
    // The locator sits directly before the end record, and a valid one is followed even when
    // nothing overflowed. The size condition keeps the unsigned subtraction below from wrapping.
    if (locatorAt >= 0 && fileSize >= zip64EndRecordBytes) {
        const QByteArray locator = read(locatorAt, zip64LocatorBytes);
        if (locator.size() == zip64LocatorBytes && hasSignature(locator, 0, "PK\x06\x07")) {
            const quint64 recordAt = le(locator, 8, 8);
            if (recordAt <= quint64(fileSize - zip64EndRecordBytes)) {
                const QByteArray record = read(qint64(recordAt), zip64EndRecordBytes);
                if (record.size() == zip64EndRecordBytes && hasSignature(record, 0, "PK\x06\x06"))
                    return Directory{le(record, 48, 8), le(record, 40, 8), qint64(recordAt)};
            }
        }
    }
    if (overflowed)
        return std::nullopt; // a zip64 archive without its zip64 record
    return directory;
}

// The sizes that did not fit in 32 bits are in the zip64 extra field, in this order.
void readZip64Sizes(const QByteArray &extra, quint64 &unpacked, quint64 &packed)
{
    qint64 at = 0;
    while (at + 4 <= extra.size()) {
        const quint64 id = le(extra, at, 2);
        const qint64 length = qint64(le(extra, at + 2, 2));
        const qint64 data = at + 4;
        if (data + length > extra.size())
            return;
        if (id == 0x0001) {
            // Only overflowed sizes are stored, so field moves on only when one was taken: if
            // packed alone overflowed, its value comes first.
            qint64 field = data;
            if (unpacked == 0xFFFFFFFF && field + 8 <= data + length) {
                unpacked = le(extra, field, 8);
                field += 8;
            }
            if (packed == 0xFFFFFFFF && field + 8 <= data + length)
                packed = le(extra, field, 8);
            return;
        }
        at = data + length;
    }
}

} // namespace

std::optional<ZipListing> ZipListing::parse(qint64 fileSize, const Reader &read)
{
    const auto found = findDirectory(fileSize, read);
    // A size no larger than recordAt keeps the subtraction below from wrapping.
    if (!found || found->size > quint64(maxDirectoryBytes) || found->size > quint64(found->recordAt))
        return std::nullopt;
    // Data put in front of the archive (a self-extractor) moves the directory
    // away from its recorded offset; it always ends where the end record starts.
    quint64 offset = found->offset;
    // With 1000 bytes in front, a recorded offset of 5000, a size of 300 and the record at 6300,
    // the directory is read from 6000.
    if (offset + found->size != quint64(found->recordAt))
        offset = quint64(found->recordAt) - found->size;
    const QByteArray directory = read(qint64(offset), qint64(found->size));
    if (directory.size() != qint64(found->size))
        return std::nullopt;

    ZipListing listing;
    qint64 at = 0;
    while (at < directory.size()) {
        if (at + entryHeaderBytes > directory.size() || !hasSignature(directory, at, "PK\x01\x02"))
            return std::nullopt;
        const quint64 flags = le(directory, at + 8, 2);
        quint64 packed = le(directory, at + 20, 4);
        quint64 unpacked = le(directory, at + 24, 4);
        const qint64 nameLength = qint64(le(directory, at + 28, 2));
        const qint64 extraLength = qint64(le(directory, at + 30, 2));
        const qint64 commentLength = qint64(le(directory, at + 32, 2));
        const qint64 next = at + entryHeaderBytes + nameLength + extraLength + commentLength;
        if (next > directory.size())
            return std::nullopt;
        const QByteArray name = directory.mid(at + entryHeaderBytes, nameLength);
        // Sizes that fit in 32 bits are left as they are.
        readZip64Sizes(directory.mid(at + entryHeaderBytes + nameLength, extraLength), unpacked, packed);

        ++listing.entries;
        listing.unpackedSize = saturatingAdd(listing.unpackedSize, unpacked);
        // Bit 0: encrypted; bit 6: strong encryption.
        if (flags & 0x41)
            listing.encrypted = true;
        // Keeps the first bad name; later ones do not replace it.
        if (!listing.badName && !isUtf8(name))
            listing.badName = name;
        at = next;
    }
    return listing;
}

std::optional<ZipListing> ZipListing::fromBytes(QByteArrayView archive)
{
    // sliced() needs a range inside the view, so a start past the end gives nothing and the length
    // is cut to what is left.
    return parse(archive.size(), [archive](qint64 offset, qint64 length) {
        if (offset < 0 || length < 0 || offset >= archive.size())
            return QByteArray();
        return archive.sliced(offset, std::min(length, archive.size() - offset)).toByteArray();
    });
}

std::optional<ZipListing> ZipListing::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.size(), [&file](qint64 offset, qint64 length) {
        if (offset < 0 || length < 0 || !file.seek(offset))
            return QByteArray();
        return file.read(length);
    });
}

bool ZipListing::looksCutOff(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // An empty file counts as cut off, while one that cannot be opened or does not start with a
    // local file header does not.
    if (size == 0)
        return true;
    if (!hasSignature(file.read(4), 0, "PK\x03\x04"))
        return false;
    const std::optional<Directory> found = findDirectory(size, [&file](qint64 offset, qint64 length) {
        if (offset < 0 || length < 0 || !file.seek(offset))
            return QByteArray();
        return file.read(length);
    });
    // A stray signature in the data is no end record: a real one has its directory before it.
    return !found || found->size > quint64(found->recordAt);
}

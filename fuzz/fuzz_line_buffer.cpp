// Fuzzes LineBuffer: the input is fed in chunks and what comes out must be the
// input again, line by line, with lines longer than the bound in marked pieces.
// Byte 0 gives the number of cuts (0-8), byte 1 the bound (4-67 bytes), the
// next bytes the cut positions, scaled over the rest, which is the output to cut.
#include "FuzzSupport.h"

#include "support/LineBuffer.h"

#include <algorithm>
#include <vector>

using namespace FuzzSupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0] % 9, size - 2);
    const qsizetype bound = 4 + data[1] % 64;
    // The mark itself in the output would make a piece and a line that ends in
    // the mark look alike; it is changed to an ordinary character first.
    QByteArray output = bytes(data + 2 + cutCount, size - 2 - cutCount).toByteArray();
    const QByteArray markBytes = QString(QChar(LineBuffer::continuationMark)).toUtf8();
    output.replace(markBytes, QByteArray("x"));
    const QByteArrayView payload = output;
    const auto length = static_cast<size_t>(payload.size());
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(data[2 + i] * (length + 1) / 256);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(length);

    LineBuffer buffer(bound);
    QStringList lines;
    size_t from = 0;
    for (const size_t to : cuts) {
        lines += buffer.append(payload.sliced(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from)));
        from = to;
    }
    const std::optional<QString> rest = buffer.flush();
    LV_FUZZ_CHECK(!buffer.flush().has_value(), QStringLiteral("a second flush returned a line"));

    QStringList expected;
    for (QByteArrayView remaining = payload;;) {
        const qsizetype feed = remaining.indexOf('\n');
        if (feed < 0) {
            if (!remaining.isEmpty())
                expected.append(QString::fromUtf8(remaining));
            break;
        }
        expected.append(QString::fromUtf8(remaining.first(feed)));
        remaining = remaining.sliced(feed + 1);
    }
    const bool pendingRest = !payload.isEmpty() && !payload.endsWith('\n');
    LV_FUZZ_CHECK(rest.has_value() == pendingRest, QStringLiteral("flush() disagrees about a pending rest"));

    QStringList pieces = lines;
    if (rest)
        pieces.append(*rest);
    // Pieces are at most the bound in bytes (a byte gives at most one UTF-16
    // unit); joined up to their marks they give the lines.
    QStringList actual;
    bool continuing = false;
    for (const QString &piece : pieces) {
        LV_FUZZ_CHECK(!piece.contains(u'\n'), piece);
        const bool marked = piece.endsWith(QChar(LineBuffer::continuationMark));
        const QString text = marked ? piece.chopped(1) : piece;
        LV_FUZZ_CHECK(text.size() <= bound, QStringLiteral("a piece longer than the bound: ") + piece);
        if (continuing)
            actual.last() += text;
        else
            actual.append(text);
        continuing = marked;
    }
    LV_FUZZ_CHECK(!continuing, QStringLiteral("the last piece is marked as continuing"));
    // Joined with line feeds, lines and rest give back the decoded input.
    bool same = actual.size() == expected.size();
    for (qsizetype i = 0; same && i < actual.size(); ++i)
        same = sameText(actual[i], expected[i]);
    LV_FUZZ_CHECK(same, actual.join(u'\n') + QStringLiteral("\nexpected\n") + expected.join(u'\n'));
    return 0;
}

// Fuzzes LineBuffer: the input is fed in chunks and what comes out must be the
// input again, line by line. Byte 0 gives the number of cuts (0-8), the next
// bytes their positions, scaled over the rest, which is the output to cut.
#include "FuzzSupport.h"

#include "support/LineBuffer.h"

#include <algorithm>
#include <vector>

using namespace FuzzSupport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0] % 9, size - 1);
    const QByteArrayView payload = bytes(data + 1 + cutCount, size - 1 - cutCount);
    const auto length = static_cast<size_t>(payload.size());
    std::vector<size_t> cuts;
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(data[1 + i] * (length + 1) / 256);
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(length);

    LineBuffer buffer;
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

    QStringList actual = lines;
    if (rest)
        actual.append(*rest);
    for (const QString &line : actual)
        LV_FUZZ_CHECK(!line.contains(u'\n'), line);
    // Joined with line feeds, lines and rest give back the decoded input.
    bool same = actual.size() == expected.size();
    for (qsizetype i = 0; same && i < actual.size(); ++i)
        same = sameText(actual[i], expected[i]);
    LV_FUZZ_CHECK(same, actual.join(u'\n') + QStringLiteral("\nexpected\n") + expected.join(u'\n'));
    return 0;
}

// Fuzzes the SHA512-SUMS.txt parsing of EngineManager::expectedChecksum against
// a reference of the documented rule. The first byte picks the archive name: one
// of the two real ones, or the input's first line.
#include "FuzzSupport.h"

#include "install/EngineManager.h"

#include <optional>

using namespace FuzzSupport;

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

QString trimmedBlanks(QString text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text.remove(0, 1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

// The checksum is the first run of non-blanks; the name is the whole rest of the
// line, blanks around it and one CR at its end dropped, then asterisks at both ends.
std::optional<QString> referenceChecksum(const QString &list, const QString &archiveName)
{
    std::optional<QString> result;
    for (QString line : list.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        line = trimmedBlanks(line);
        qsizetype cut = 0;
        while (cut < line.size() && !isBlank(line.at(cut)))
            ++cut;
        const QString checksum = line.left(cut);
        QString name = trimmedBlanks(line.mid(cut));
        if (checksum.isEmpty() || name.isEmpty())
            continue;
        while (name.startsWith(u'*'))
            name.remove(0, 1);
        while (name.endsWith(u'*'))
            name.chop(1);
        if (name == archiveName)
            result = checksum.toLower();
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    QByteArrayView raw = bytes(data + 1, size - 1);
    QString archiveName;
    switch (data[0] % 3) {
    case 0:
        archiveName = EngineManager(false).archiveName();
        break;
    case 1:
        archiveName = EngineManager(true).archiveName();
        break;
    default: {
        const qsizetype feed = raw.indexOf('\n');
        archiveName = QString::fromUtf8(feed < 0 ? raw : raw.first(feed));
        raw = feed < 0 ? QByteArrayView() : raw.sliced(feed + 1);
    }
    }
    const QString list = QString::fromUtf8(raw);

    const std::optional<QString> actual = EngineManager::expectedChecksum(list, archiveName);
    const std::optional<QString> expected = referenceChecksum(list, archiveName);
    LV_FUZZ_CHECK(actual == expected,
                  QStringLiteral("got %1, expected %2 for %3")
                      .arg(actual.value_or(QStringLiteral("nothing")), expected.value_or(QStringLiteral("nothing")), archiveName));
    return 0;
}

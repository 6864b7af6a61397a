/*
 * Makes folder names that carry a UUID and recognises them again by exact length, position and
 * character. Both sides share the prefix, the marks and the upper-case UUID form, so a change to
 * any of these leaves folders already on disk unrecognised.
 */
#include "support/ScratchNames.h"

#include <QUuid>

namespace {

const QString scratchPrefix = QStringLiteral("LanternvalePlatformer-");
const QString stagedMark = QStringLiteral(".new-");
const QString asideMark = QStringLiteral(".old-");
constexpr qsizetype uuidLength = 36;

// Upper-case hex in the groups 8-4-4-4-12, as newUuid() writes it.
bool isUuid(QStringView text)
{
    if (text.size() != uuidLength)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace ScratchNames {

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// mid(8) keeps the dash after the first group, so tag has to be eight upper-case hex digits for
// isScratchFolder() to accept the result.
QString scratchFolder(const QString &tempFolder, const QString &tag)
{
    // The UUID's first group is the data folder's tag; the rest stays random.
    return tempFolder + QLatin1Char('/') + scratchPrefix + tag + newUuid().mid(8);
}

bool isScratchFolder(QStringView name, const QString &tag)
{
    if (!name.startsWith(scratchPrefix))
        return false;
    const QStringView uuid = name.sliced(scratchPrefix.size());
    return isUuid(uuid) && uuid.left(8) == tag;
}

QString staged(const QString &target)
{
    return target + stagedMark + newUuid();
}

QString aside(const QString &target)
{
    return target + asideMark + newUuid();
}

std::optional<Copy> copyOf(QStringView name)
{
    // Both marks are five characters long, so one offset serves either. For "game.new-" plus a
    // UUID, 45 characters, markAt is 45 - 36 - 5 = 4; below 1 no target name would be left.
    const qsizetype markAt = name.size() - uuidLength - stagedMark.size();
    if (markAt < 1 || !isUuid(name.sliced(markAt + stagedMark.size())))
        return std::nullopt;
    const QStringView mark = name.sliced(markAt, stagedMark.size());
    if (mark != stagedMark && mark != asideMark)
        return std::nullopt;
    return Copy{name.left(markAt).toString(), mark == asideMark};
}

} // namespace ScratchNames

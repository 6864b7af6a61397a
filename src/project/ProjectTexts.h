#pragma once

#include <QString>

// The sentences about the game's project that the player reads. Values are
// filled in with arg() only.
namespace ProjectTexts {

[[nodiscard]] inline QString projectsAtSameDepth(qsizetype found, const QString &chosen)
{
    return QStringLiteral("Found %1 projects at the same depth; using %2 and leaving %3 other(s) alone.")
        .arg(QString::number(found), chosen, QString::number(found - 1));
}

// The licence line for a licence file whose wording names no licence we know.
[[nodiscard]] inline QString seeLicenceFile(const QString &fileName) { return QStringLiteral("See %1").arg(fileName); }

} // namespace ProjectTexts

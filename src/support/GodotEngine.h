#pragma once

#include <QString>
#include <QStringList>

// What the launcher fixes about the Godot engine it installs and runs.
namespace GodotEngine {

inline const QString releaseTag = QStringLiteral("3.5.3-stable");
inline const QString checksumListName = QStringLiteral("SHA512-SUMS.txt");
inline const QString projectFileName = QStringLiteral("project.godot");
inline const QString sidecarSuffix = QStringLiteral(".import");
inline const QString resourcePrefix = QStringLiteral("res://");

// The one-time asset import: the editor without a window, ended by the launcher.
[[nodiscard]] inline QStringList importArguments(const QString &projectRoot)
{
    return {QStringLiteral("--path"), projectRoot, QStringLiteral("--editor"), QStringLiteral("--no-window")};
}

} // namespace GodotEngine

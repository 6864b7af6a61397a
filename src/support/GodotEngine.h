#pragma once

#include <QString>
#include <QStringList>

// What the launcher fixes about the Godot engine it installs and runs: the one
// place for the release, its file names and the project's own names.
namespace GodotEngine {

// The release, as the log and the messages name it ("Godot 3.5.3").
inline const QString version = QStringLiteral("3.5.3");
inline const QString releaseTag = QStringLiteral("3.5.3-stable");
// Appended to the tag of the C# build ("3.5.3-stable-mono").
inline const QString csharpTagSuffix = QStringLiteral("-mono");
// The Linux x86_64 release archives, plain and C#.
inline const QString plainArchiveName = QStringLiteral("Godot_v3.5.3-stable_x11.64.zip");
inline const QString csharpArchiveName = QStringLiteral("Godot_v3.5.3-stable_mono_x11_64.zip");
// The only processor the archives above are built for.
inline const QString cpuArchitecture = QStringLiteral("x86_64");
// The official releases: the repository, and the path of its release files on the code host.
inline const QString releaseRepository = QStringLiteral("godotengine/godot");
inline const QString releasePath = QStringLiteral("/godotengine/godot/releases/download/") + releaseTag + QLatin1Char('/');
inline const QString checksumListName = QStringLiteral("SHA512-SUMS.txt");
// The engine program's file name holds this, in lower case.
inline const QString programNamePart = QStringLiteral("godot");

inline const QString projectFileName = QStringLiteral("project.godot");
inline const QString sidecarSuffix = QStringLiteral(".import");
// Where the import keeps its output, at the project's top.
inline const QString importFolderName = QStringLiteral(".import");
inline const QString resourcePrefix = QStringLiteral("res://");
// A folder holding this file is left out of the import.
inline const QString importIgnoreName = QStringLiteral(".gdignore");

// The one-time asset import: the editor without a window, ended by the launcher.
[[nodiscard]] inline QStringList importArguments(const QString &projectRoot)
{
    return {QStringLiteral("--path"), projectRoot, QStringLiteral("--editor"), QStringLiteral("--no-window")};
}

} // namespace GodotEngine

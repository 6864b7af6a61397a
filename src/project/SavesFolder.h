#pragma once

#include "project/ProjectInfo.h"

#include <QString>

#include <optional>

// Where the Godot 3 engine keeps a game's user:// data (its saves) on Linux,
// by the engine's own rules. Only computes paths; never touches the disk.
namespace SavesFolder {

// The folder name the engine makes of text: both ends stripped of spaces and
// control characters, ": * ? \" < > |" and "/" (or, with allowSubfolders,
// "..") replaced by "-"; a backslash reads as a slash first.
[[nodiscard]] QString safeName(const QString &text, bool allowSubfolders);

// The engine's data home: XDG_DATA_HOME when it is an absolute path, else home + "/.local/share".
[[nodiscard]] QString dataHome();

// The saves folder, whether or not it exists: the custom user folder in the
// data home, or godot/app_userdata/<name> there, or projectFolder itself for a
// project without a name. Nothing when the name would not give a folder of the
// game's own.
[[nodiscard]] std::optional<QString> path(const ProjectInfo &info, const QString &projectFolder);

// True when the engine writes the saves into the game folder itself.
[[nodiscard]] bool isInsideGame(const ProjectInfo &info);

} // namespace SavesFolder

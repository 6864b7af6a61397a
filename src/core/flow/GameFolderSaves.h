#pragma once

#include <QString>

#include <optional>

// A project without a name keeps user:// in its own folder, so its saves live
// in the game folder that Update and Reinstall replace.
namespace GameFolderSaves {

// Copies into stagedProject everything below oldProject that the installed
// archive did not bring (as listed in oldGame's contents file) and that the
// new copy does not have, except the engine's import output (the .import folder
// and *.import sidecars). Symbolic links are not followed. Returns how many
// files were copied; nothing, and nothing copied, when oldGame has no contents
// file to tell the game's own files from the saves. Throws PlatformError. Any thread.
std::optional<int> carry(const QString &oldGame, const QString &oldProject, const QString &stagedProject);

} // namespace GameFolderSaves

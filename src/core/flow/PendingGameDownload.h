#pragma once

#include <QString>

// Reinstall promises a fresh game. Until a downloaded copy has been swapped in,
// that promise is kept on disk, so a failed or cancelled download, or a launcher
// that was closed meanwhile, still downloads the game at the next Play.
namespace PendingGameDownload {

// The marker: an empty file in the data folder.
[[nodiscard]] QString markerFile();
// Creates the marker and flushes it and its folder to the disk. Throws PlatformError.
void mark();
[[nodiscard]] bool isPending();
// Removes the marker; a marker already gone is fine.
void clear();

} // namespace PendingGameDownload

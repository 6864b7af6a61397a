#pragma once

#include "support/LogSink.h"

#include <QString>
#include <QStringList>

#include <optional>

// What a launcher killed halfway leaves behind, put right at the next start.
namespace StartupRecovery {

// Restores an aside copy of the game when no installed one is left (a crash
// between the two renames of a swap). Fast: renames only. Logs what it did.
void restoreGame(const LogSink &log);

// Our leftovers (by ScratchNames): Game.new-<UUID>, Game.old-<UUID>, Engine/<tag>.new-<UUID>,
// Engine/<tag>.old-<UUID> and LanternvalePlatformer-<UUID> in the temporary
// folder, the last only with this data folder's Paths::scratchTag(). Only names
// of that pattern, never through a symbolic link.
[[nodiscard]] QStringList leftovers();

// Deletes the leftovers (slow: run off the GUI thread) and logs each.
void removeLeftovers(const QStringList &paths, const LogSink &log);

} // namespace StartupRecovery

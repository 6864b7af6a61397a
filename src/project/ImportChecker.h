#pragma once

#include <QSet>
#include <QString>

// Counts the game's assets that still lack imported data. Read-only.
namespace ImportChecker {

// File-name extensions (lower case, no dot) whose files are assets.
[[nodiscard]] const QSet<QString> &importable();

// Assets below project (hidden folders, folders holding a .gdignore file and
// sub-folders that are projects of their own skipped) whose sidecar is
// unreadable or names no existing res:// target. Throws PlatformError when the
// project folder itself cannot be opened: that is no proof of a finished import.
[[nodiscard]] int missingCount(const QString &project);

// Assets, chosen as missingCount() chooses them, with an imported file or a
// sidecar that is empty: the engine had no room to write it. Throws as
// missingCount() does.
[[nodiscard]] int emptyCount(const QString &project);

// The res:// targets named by a sidecar's path lines, as absolute paths, in file order.
[[nodiscard]] QStringList sidecarTargets(const QString &sidecarText, const QString &project);

} // namespace ImportChecker

#pragma once

#include <QSet>
#include <QString>

// Counts the game's assets that still lack imported data. Read-only, never throws.
namespace ImportChecker {

// File-name extensions (lower case, no dot) whose files are assets.
[[nodiscard]] const QSet<QString> &importable();

// Assets below project (hidden folders, and folders holding a .gdignore file,
// skipped) whose sidecar is unreadable or names no existing res:// target.
[[nodiscard]] int missingCount(const QString &project);

// The res:// targets named by a sidecar's path lines, as absolute paths, in file order.
[[nodiscard]] QStringList sidecarTargets(const QString &sidecarText, const QString &project);

} // namespace ImportChecker

#pragma once

#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Read-only inspections of a game folder; none of them throws.
namespace ProjectInspector {

// The nearest folder (breadth-first, at most five levels, hidden folders
// skipped) that holds project.godot, or nothing.
[[nodiscard]] std::optional<QString> findProject(const QString &folder);

// The project's facts, or nothing when project.godot cannot be read as UTF-8
// or has no usable config_version.
[[nodiscard]] std::optional<ProjectInfo> inspect(const QString &folder);

// Summary, licence and author from the README and licence files, walking up
// from folder to the game folder (at most 6 folders); defaults otherwise.
[[nodiscard]] RepoFacts facts(const QString &folder);

namespace detail {
// Every double-quoted string on the line, no escapes.
[[nodiscard]] QStringList quoted(QStringView line);
// Reads a whole file as strict UTF-8; nothing when unreadable or not UTF-8.
[[nodiscard]] std::optional<QString> readUtf8(const QString &path);
} // namespace detail

} // namespace ProjectInspector

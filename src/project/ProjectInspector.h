#pragma once

#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"
#include "project/SavesFolder.h" // the saves-folder rule travels with the project facts
#include "support/LogSink.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Read-only inspections of a game folder; none of them throws.
namespace ProjectInspector {

// The nearest folder (breadth-first, at most five levels, hidden folders
// skipped) that holds project.godot, or nothing. Among several at that depth
// the first by path, compared folder by folder in byte order; log, when given,
// then gets one line naming the chosen folder and how many others there were.
[[nodiscard]] std::optional<QString> findProject(const QString &folder, const LogSink &log = {});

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

#pragma once

#include "project/ProjectInfo.h"
#include "project/RepoFacts.h"
#include "project/SavesFolder.h" // the saves-folder rule travels with the project facts
#include "support/LogSink.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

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
// A setting's value as far as the launcher reads it.
struct Value
{
    bool quoted = false;  // one double-quoted string, in strings
    QStringList strings;  // that string, or the strings directly inside an array or a constructor
    QString scalar;       // anything else: the rest of its line, blanks trimmed
};
using SettingSink = std::function<void(const QString &section, const QString &key, const Value &value)>;
// Walks project.godot as the engine's settings parser does: sections, keys (blanks
// dropped, quoted keys read), multi-line strings, comments. Stops where the engine
// would fail to read on (an unterminated string, a malformed \u escape).
void readSettings(QByteArrayView text, const SettingSink &sink);
// A quoted string's content units (raw bytes, and escapes' code units) read as Godot 3 does.
[[nodiscard]] QString godotString(const std::vector<char32_t> &units);
// Every double-quoted string on the line, with the engine's escapes (\", \\, \n,
// \t, \uXXXX, ...); an unterminated or malformed last string is dropped.
[[nodiscard]] QStringList quoted(QStringView line);
// Reads a whole file as strict UTF-8; nothing when unreadable or not UTF-8.
[[nodiscard]] std::optional<QString> readUtf8(const QString &path);
} // namespace detail

} // namespace ProjectInspector

#pragma once

#include <QString>
#include <QtGlobal>

// Who wrote a log line: the launcher's own steps, the engine's asset import, or the running game.
enum class LogSource { Launcher, Import, Game };

// Ends a piece of a line that the next line of the log continues: a child's line
// longer than its LineBuffer's bound arrives in pieces (U+21A9, a hooked arrow).
inline constexpr char16_t logContinuationMark = u'\u21A9';

// One line of the log: its text, without a line feed, and where it came from.
struct LogLine
{
    LogSource source = LogSource::Launcher;
    QString text;

    bool operator==(const LogLine &) const = default;
};

Q_DECLARE_TYPEINFO(LogLine, Q_RELOCATABLE_TYPE);

#pragma once

#include "project/ProjectInfo.h"
#include "support/LogSink.h"

#include <QString>

// What the game and engine steps both check of the project they are handed.
namespace ProjectCheck {

inline const QString unreadableProject = QStringLiteral("The downloaded folder has no readable project.godot.");

// The project's config version, engine generation, C# and main scene, as one log line.
void logFacts(const ProjectInfo &info, const LogSink &sink);
// Refuses a project this launcher cannot run, saying what it needs first; logs
// its facts first unless logged already.
void refuseUnsupported(const ProjectInfo &info, const LogSink &sink, bool logged);

} // namespace ProjectCheck

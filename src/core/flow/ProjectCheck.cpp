/*
 * Maps a project's config version to an engine generation, for one log line and for refusing
 * projects newer than Godot 3.
 */
#include "core/flow/ProjectCheck.h"

#include "core/CoreTexts.h"
#include "support/AppError.h"

namespace ProjectCheck {

void logFacts(const ProjectInfo &info, const LogSink &sink)
{
    const int generation = info.configVersion >= 5 ? 4 : 3;
    sink(CoreTexts::projectFacts(info.configVersion, generation, info.usesCSharp, info.mainScene));
}

void refuseUnsupported(const ProjectInfo &info, const LogSink &sink, bool logged)
{
    const int generation = info.configVersion >= 5 ? 4 : 3;
    // Version 4 passes; version 5 is refused, with generation 4 in the message.
    if (info.configVersion > 4) {
        if (!logged)
            logFacts(info, sink);
        throw AppError(CoreTexts::madeForNewerGodot(generation));
    }
}

} // namespace ProjectCheck

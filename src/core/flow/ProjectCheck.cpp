#include "core/flow/ProjectCheck.h"

#include "support/AppError.h"

namespace ProjectCheck {

void logFacts(const ProjectInfo &info, const LogSink &sink)
{
    const int generation = info.configVersion >= 5 ? 4 : 3;
    sink(QStringLiteral("project.godot: config_version=") + QString::number(info.configVersion)
         + QStringLiteral(" \u2192 Godot ") + QString::number(generation) + QStringLiteral(".x, C#: ")
         + (info.usesCSharp ? QStringLiteral("yes") : QStringLiteral("no")) + QStringLiteral(", main scene: ")
         + info.mainScene);
}

void refuseUnsupported(const ProjectInfo &info, const LogSink &sink, bool logged)
{
    const int generation = info.configVersion >= 5 ? 4 : 3;
    if (info.configVersion > 4) {
        if (!logged)
            logFacts(info, sink);
        throw AppError(QStringLiteral("This game is made for Godot ") + QString::number(generation)
                       + QStringLiteral(", but this app only knows how to install Godot 3."));
    }
}

} // namespace ProjectCheck

#pragma once

#include <QList>
#include <QString>

#include <optional>

// The window size asked of the game; identified by its raw value.
enum class ResolutionChoice { GameDefault, R720, R900, R1080, R1440 };

namespace Resolution {

[[nodiscard]] inline const QList<ResolutionChoice> &allCases()
{
    static const QList<ResolutionChoice> cases{ResolutionChoice::GameDefault, ResolutionChoice::R720,
                                               ResolutionChoice::R900, ResolutionChoice::R1080,
                                               ResolutionChoice::R1440};
    return cases;
}

// "" for the game default, otherwise "1280x720" and so on.
[[nodiscard]] inline QString rawValue(ResolutionChoice choice)
{
    switch (choice) {
    case ResolutionChoice::GameDefault: return {};
    case ResolutionChoice::R720: return QStringLiteral("1280x720");
    case ResolutionChoice::R900: return QStringLiteral("1600x900");
    case ResolutionChoice::R1080: return QStringLiteral("1920x1080");
    case ResolutionChoice::R1440: return QStringLiteral("2560x1440");
    }
    return {};
}

// Exactly the five raw values; nothing for any other text.
[[nodiscard]] inline std::optional<ResolutionChoice> fromRawValue(const QString &raw)
{
    for (auto choice : allCases()) {
        if (rawValue(choice) == raw)
            return choice;
    }
    return std::nullopt;
}

} // namespace Resolution

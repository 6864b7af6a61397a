#pragma once

#include <QList>
#include <QString>

#include <optional>

// The window size asked of the game; stored and passed to the engine as its text.
enum class ResolutionChoice { GameDefault, R720, R900, R1080, R1440 };

namespace Resolution {

// Every choice, in the order the settings list shows them.
[[nodiscard]] inline const QList<ResolutionChoice> &all()
{
    static const QList<ResolutionChoice> choices{ResolutionChoice::GameDefault, ResolutionChoice::R720,
                                                 ResolutionChoice::R900, ResolutionChoice::R1080,
                                                 ResolutionChoice::R1440};
    return choices;
}

// "" for the game default, otherwise "1280x720" and so on.
[[nodiscard]] inline QString text(ResolutionChoice choice)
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

// Exactly the five texts; nothing for any other.
[[nodiscard]] inline std::optional<ResolutionChoice> fromText(const QString &text)
{
    for (auto choice : all()) {
        if (Resolution::text(choice) == text)
            return choice;
    }
    return std::nullopt;
}

} // namespace Resolution

#pragma once

#include <QString>

// Summary, licence and author of the game, shown in the main window.
struct RepoFacts
{
    QString summary = QStringLiteral("A short platform/adventure demo project to teach how to create similar 2D "
                                     "games, inspired by lanternvales.");
    QString license = QStringLiteral("MIT License");
    QString author = QStringLiteral("Idris Calder (Brightforge)");

    bool operator==(const RepoFacts &) const = default;
};

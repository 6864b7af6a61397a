#pragma once

#include <QString>
#include <QStringList>

// What the launcher reads from a game's project.godot.
struct ProjectInfo
{
    QString folder; // the project root: the folder that holds project.godot
    QString name = QStringLiteral("Game");
    qint64 configVersion = 0;
    QString mainScene;
    QStringList features;
    bool usesCSharp = false;

    bool operator==(const ProjectInfo &) const = default;
};

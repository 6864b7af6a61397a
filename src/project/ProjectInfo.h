#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the launcher reads from a game's project.godot.
struct ProjectInfo
{
    QString folder; // the project root: the folder that holds project.godot
    QString name = QStringLiteral("Game");
    qint64 configVersion = 0;
    QString mainScene;
    QStringList features;
    bool usesCSharp = false;
    // Where the engine keeps the game's user:// data (see SavesFolder).
    std::optional<QString> configName; // config/name as written; nothing when the file has none
    bool useCustomUserDir = false;     // config/use_custom_user_dir
    QString customUserDirName;         // config/custom_user_dir_name

    bool operator==(const ProjectInfo &) const = default;
};

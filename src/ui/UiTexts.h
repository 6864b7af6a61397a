#pragma once

#include <QString>

// The window's sentences that are made from values. Values are filled in with arg() only.
namespace UiTexts {

[[nodiscard]] inline QString aboutGame(const QString &projectName)
{
    return QStringLiteral("The game \"Tether!\" (%1) is made by Idris Calder and the Brightforge team, 2019, and is "
                          "released under the MIT License. The game belongs to its author; "
                          "this app is only a launcher that downloads it.")
        .arg(projectName);
}

[[nodiscard]] inline QString aboutEngine(const QString &engineDomain)
{
    return QStringLiteral("The Godot engine is free software under the MIT License (%1). It is downloaded from the "
                          "official godotengine/godot releases and checked against the published SHA-512 checksum.")
        .arg(engineDomain);
}

// The Remove everything button, with what it frees once that is measured.
[[nodiscard]] inline QString removeEverything() { return QStringLiteral("Remove everything"); }
[[nodiscard]] inline QString removeEverything(const QString &installedSize)
{
    return QStringLiteral("Remove everything (frees %1)").arg(installedSize);
}

// Goes after the shown part of a log line too long to show whole.
[[nodiscard]] inline QString charactersNotShown(qsizetype count)
{
    return QStringLiteral(" \u2026 (%1 more characters not shown)").arg(QString::number(count));
}

} // namespace UiTexts

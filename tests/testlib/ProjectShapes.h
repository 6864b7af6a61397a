#pragma once

// Godot 3 projects in the shapes real games arrive in, written into a folder
// by our own code: CR LF line ends, the project one folder down, no name, a
// licence that starts with its copyright line, another project inside it.
//
//   ProjectShapes::Shape shape;
//   shape.crlf = true;
//   shape.nestedIn = QStringLiteral("game");
//   const QString project = ProjectShapes::write(folder, shape); // folder/game
//   const QByteArray zip = ProjectShapes::zipped(folder, QStringLiteral("demo-master"));

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace ProjectShapes {

// The standard MIT licence text, starting with two copyright lines that end in
// a Markdown hard line break (" \"), as many code-host projects have it.
inline constexpr const char *copyrightFirstLicense =
    "Copyright (c) 2007-2022 Juan Linietsky, Ariel Manzur. \\\n"
    "Copyright (c) 2014-2022 Godot Engine contributors.\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of this software and associated documentation files (the \"Software\"), to deal\n"
    "in the Software without restriction, including without limitation the rights\n"
    "to use, copy, modify, merge, publish, distribute, sublicense, and/or sell\n"
    "copies of the Software, and to permit persons to whom the Software is\n"
    "furnished to do so, subject to the following conditions:\n"
    "\n"
    "The above copyright notice and this permission notice shall be included in all\n"
    "copies or substantial portions of the Software.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR\n"
    "IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT.\n";

struct Shape
{
    // config/name, written escaped as the editor does; nothing writes no config/name line (the engine then keeps
    // user:// in the project folder).
    std::optional<QString> name = QStringLiteral("Shape Demo");
    int configVersion = 4;
    // Extra lines of the [application] section, e.g. "config/use_custom_user_dir=true".
    QStringList applicationLines;
    bool crlf = false;     // every text file written with CR LF line ends
    QString nestedIn;      // the project sits in this sub-folder of the folder ("" = at the top)
    int assets = 1;        // PNG files in assets/
    bool imported = false; // the engine's import output (sidecars and .import data) already there
    // A second, complete project in this sub-folder of the project, with its
    // own assets and no import output: the engine skips it ("" = none).
    QString innerProject;
    // LICENSE.md: copyrightFirstLicense when set, otherwise "MIT License" then a copyright line.
    bool copyrightFirst = false;
    bool readme = true; // README.md with a #+DESCRIPTION: line
    // GDScript source attached to the main scene's root node (a Node2D), as Main.gd ("" = none).
    QByteArray mainScript;
};

// project.godot text for shape (line ends as shape.crlf says).
[[nodiscard]] QByteArray projectFile(const Shape &shape);

// Writes shape into folder (created when missing); returns the project folder.
QString write(const QString &folder, const Shape &shape);

// The engine's import output for every asset below project (sub-projects and
// hidden folders skipped): a sidecar per asset and its target under .import.
void writeImported(const QString &project);

// The contents of folder zipped with the zip tool below a top folder named top,
// as a code host serves a repository archive; returns the archive's bytes.
[[nodiscard]] QByteArray zipped(const QString &folder, const QString &top);

} // namespace ProjectShapes

#pragma once

#include <QString>
#include <QStringList>

// The program's own options, read before any application object exists so that
// --help and --version work without a display.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };

    Action action = Action::Run;
    bool play = false;   // press Play once the window is up
    QString error;       // the finding, for Action::Error

    // arguments without the program name.
    [[nodiscard]] static CommandLine parse(const QStringList &arguments);
    [[nodiscard]] static QString usage();
    [[nodiscard]] static QString versionText();

    bool operator==(const CommandLine &) const = default;
};

// Prints what --help, --version or a wrong option asks for and returns the exit
// status; returns -1 when the launcher should go on and start.
[[nodiscard]] int answerCommandLine(const CommandLine &commandLine);

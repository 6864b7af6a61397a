#pragma once

#include <QString>
#include <QStringList>

// The keeper of a child's whole process tree. ManagedProcess starts this same
// program again as the keeper, which starts the child below itself, reaps
// whatever the child leaves behind, and ends the whole tree when asked to or
// when the launcher dies. Every program that runs a ManagedProcess calls
// runIfAsked() first in main(), where the copy that is to be a keeper turns
// into one; ManagedProcess refuses to run in a program that never called it.
namespace ProcessKeeper {

// How long the program's tree has after SIGTERM before it gets SIGKILL.
inline constexpr int graceSeconds = 5;

// Exit code of a child whose launcher died between fork and the death-signal setup.
inline constexpr int orphanedExitCode = 127;

// Never returns when argv asks this process to be a keeper; returns at once
// otherwise. First in main(), before anything else.
void runIfAsked(int argc, char **argv);

// Whether runIfAsked() has run in this process.
[[nodiscard]] bool isReady();

// The arguments that make this program the keeper of program: reportFd is the
// write end of the pipe through which it tells why program could not start;
// ownSession starts program in a session of its own, without a terminal.
[[nodiscard]] QStringList arguments(int reportFd, bool ownSession, const QString &program,
                                    const QStringList &programArguments);

} // namespace ProcessKeeper

#pragma once

#include <QString>
#include <QStringView>

// A child's end in words for the messages that show it: "exit code 1" for a
// program that exited, "stopped by signal 9, Killed" (the platform's name of
// the signal) for one a signal ended, where the number is no exit code.
namespace ExitStatus {

// prefix goes before "exit code" only: text(1, false, u"engine ") is "engine exit code 1",
// text(6, true, u"engine ") "engine stopped by signal 6, Aborted".
[[nodiscard]] QString text(int status, bool endedBySignal, QStringView prefix = {});

} // namespace ExitStatus

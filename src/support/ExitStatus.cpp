#include "support/ExitStatus.h"

#include <cstring>

namespace ExitStatus {

QString text(int status, bool endedBySignal, QStringView prefix)
{
    if (!endedBySignal)
        return prefix.toString() + QStringLiteral("exit code ") + QString::number(status);
    QString words = prefix.toString() + QStringLiteral("stopped by signal ") + QString::number(status);
    // strsignal() is not thread-safe, sigabbrev_np() has no full name; sigdescr_np() is both.
    if (const char *name = ::sigdescr_np(status))
        words += QStringLiteral(", ") + QString::fromLocal8Bit(name);
    return words;
}

} // namespace ExitStatus

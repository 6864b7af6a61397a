#include "support/ExitStatus.h"

#include "support/SupportTexts.h"

#include <cstring>

namespace ExitStatus {

QString text(int status, bool endedBySignal, QStringView prefix)
{
    if (!endedBySignal)
        return SupportTexts::exitCode(prefix.toString(), status);
    // strsignal() is not thread-safe, sigabbrev_np() has no full name; sigdescr_np() is both.
    if (const char *name = ::sigdescr_np(status))
        return SupportTexts::stoppedBySignal(prefix.toString(), status, QString::fromLocal8Bit(name));
    return SupportTexts::stoppedBySignal(prefix.toString(), status);
}

} // namespace ExitStatus

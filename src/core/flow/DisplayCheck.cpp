#include "core/flow/DisplayCheck.h"

#include "support/AppError.h"
#include "support/Background.h"
#include "support/X11Display.h"

namespace DisplayCheck {

QCoro::Task<> requireDisplay(QString engine)
{
    const QByteArray display = qgetenv("DISPLAY");
    // Only pointers into this frame are captured: the g++ 12 note in Background.h.
    const QString *program = &engine;
    const QByteArray *named = &display;
    // Reading the program's header and trying the socket stay off the GUI thread.
    const bool ok = co_await Background::run([program, named] {
        return !X11Display::neededBy(*program) || X11Display::reachable(*named);
    });
    if (!ok)
        throw AppError(noDisplayMessage);
}

} // namespace DisplayCheck

/*
 * Throws exceptions from different sources and checks that Failure gives each its kind, its
 * message and a what() in UTF-8, so that one catch of std::exception is enough to report them.
 */
#include "support/AppError.h"
#include "support/CancelToken.h"
#include "support/Failure.h"
#include "support/PlatformError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

// Whatever ended an operation, a handler learns its kind and its text from the one base.
TEST(Failure, EveryExceptionIsShownByItsKindAndText)
{
    struct Row
    {
        const char *name;
        std::function<void()> raise;
        Failure::Kind kind;
        QString message;
    };
    // A foreign exception counts as Platform. Its what() is read as UTF-8, so the two bytes C3 A9
    // come out as the one character U+00E9.
    const Row rows[] = {
        {"the launcher's own", [] { throw AppError(QStringLiteral("The game stopped unexpectedly (exit code 3).")); },
         Failure::Kind::Launcher, QStringLiteral("The game stopped unexpectedly (exit code 3).")},
        {"the platform's", [] { throw PlatformError::fromErrno(ENOSPC, QStringLiteral("/data/Game")); }, Failure::Kind::Platform,
         QStringLiteral("/data/Game: ") + QString::fromLocal8Bit(std::strerror(ENOSPC))},
        {"a cancel", [] { throw CancelledError(); }, Failure::Kind::Cancelled, QStringLiteral("Cancelled.")},
        {"another library's", [] { throw std::runtime_error("bad thing \xc3\xa9"); }, Failure::Kind::Platform,
         QStringLiteral("bad thing \u00e9")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            row.raise();
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::exception &) {
            // current() takes no argument and looks at the exception being handled, so it has to
            // be called inside the catch block.
            const Failure failure = Failure::current();
            EXPECT_EQ(failure.kind(), row.kind);
            EXPECT_EQ(failure.message(), row.message);
            EXPECT_STREQ(failure.what(), row.message.toUtf8().constData());
        }
    }
}

} // namespace

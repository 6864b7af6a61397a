#pragma once

#include "support/Failure.h"

// A failure reported by the platform (file system, process start, network).
// The message is the platform's own text, passed on unchanged.
class PlatformError : public Failure
{
public:
    explicit PlatformError(QString text)
        : Failure(Kind::Platform, std::move(text))
    {
    }

    // "<path>: <strerror(err)>", the usual form of a failed file-system call.
    [[nodiscard]] static PlatformError fromErrno(int err, const QString &path);
};

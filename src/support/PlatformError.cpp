/*
 * Builds the PlatformError for a failed call from errno and path.
 */
#include "support/PlatformError.h"

#include <cstring>

PlatformError PlatformError::fromErrno(int err, const QString &path)
{
    return PlatformError(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)));
}

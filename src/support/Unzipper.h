#pragma once

#include "support/CancelToken.h"
#include "support/LogSink.h"

#include <QString>

#include <QCoroTask>

namespace Unzipper {

// Unpacks archive into destination (created when missing) with /usr/bin/unzip;
// every line the tool prints goes to log. Throws AppError
// "Unzipping failed (unzip exit code N)." or the platform's error. No entry is
// ever written outside destination. Nothing unpacked stays writable by the group
// or others.
// Before anything is unpacked, the archive's own listing is checked: a
// password-protected archive, an entry name that is not valid UTF-8 and an
// unpacked size that does not fit the destination's free space (with a margin)
// are refused with an AppError. A cancel ends the tool at once and throws
// CancelledError. The tool never gets a terminal to ask anything on.
QCoro::Task<void> unzip(QString archive, QString destination, LogSink log, CancelToken cancel = {});

// Bytes the destination's file system has free for unprivileged use; -1 when unknown.
[[nodiscard]] qint64 freeSpace(const QString &folder);

// Free space an unpack of totalBytes in entries files needs: room for the files'
// last blocks and a margin for the file system's own bookkeeping.
[[nodiscard]] qint64 neededSpace(qint64 totalBytes, qint64 entries);

// The tool, overridable for tests.
[[nodiscard]] QString toolPath();

} // namespace Unzipper

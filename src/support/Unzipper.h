#pragma once

#include "support/LogSink.h"

#include <QString>

#include <QCoroTask>

namespace Unzipper {

// Unpacks archive into destination (created when missing) with /usr/bin/unzip;
// every line the tool prints goes to log. Throws AppError
// "Unzipping failed (unzip exit code N)." or the platform's error. No entry is
// ever written outside destination.
QCoro::Task<void> unzip(QString archive, QString destination, LogSink log);

// The tool, overridable for tests.
[[nodiscard]] QString toolPath();

} // namespace Unzipper

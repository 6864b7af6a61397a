#pragma once

#include <QLoggingCategory>

// Diagnostics for whoever works on the launcher, never what the player reads
// (that goes to the LogStore). Off by default; QT_LOGGING_RULES=
// "lanternvale.dev.debug=true" turns them on. Warnings a user should see stay
// in the default category, whose lines carry no category prefix.
Q_DECLARE_LOGGING_CATEGORY(devLogC)

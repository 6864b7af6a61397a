#include "support/DevLog.h"

// Debug and info are off unless a rule turns them on.
Q_LOGGING_CATEGORY(devLogC, "lanternvale.dev", QtWarningMsg)

#pragma once

// Lets a test hand the data folder's lock to another process. A friend of
// DataLock, defined here only.

#include "core/DataLock.h"

struct DataLockTestAccess
{
    static void release() { DataLock::release(); }
};

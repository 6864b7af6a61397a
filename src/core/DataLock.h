#pragma once

#include <QString>

// One launcher at a time on a data folder: an flock on a file beside it, which
// the kernel drops when the holder dies, so a crashed launcher never blocks the
// next one. Held for the rest of the process once taken; every model in the
// process shares it.
class DataLock
{
public:

    DataLock() = delete;

    // Paths::root() + ".lock": beside the data folder, so removing that folder
    // never removes the lock while it is held.
    [[nodiscard]] static QString path();

    // Takes the lock unless this process holds it already; false while another
    // process holds it. Never blocks.
    [[nodiscard]] static bool acquire();

    // The sentence shown when acquire() failed.
    [[nodiscard]] static QString busyMessage();

private:
    friend struct DataLockTestAccess; // the tests' kit, defined in tests/ only

    // Lets go of a held lock, so a test can hand it to another process.
    static void release();
};

#pragma once

#include <QString>

// One launcher at a time on a data folder: an flock on a file beside it, which
// the kernel drops when the holder dies, so a crashed launcher never blocks the
// next one. Held for the rest of the process once taken; every model in the
// process shares it.
namespace DataLock {

// Paths::root() + ".lock": beside the data folder, so removing that folder
// never removes the lock while it is held.
[[nodiscard]] QString path();

// Takes the lock unless this process holds it already; false while another
// process holds it. Never blocks.
[[nodiscard]] bool acquire();

// Lets go of a held lock, so a test can hand it to another process.
void releaseForTesting();

// The sentence shown when acquire() failed.
[[nodiscard]] QString busyMessage();

} // namespace DataLock

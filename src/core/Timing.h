#pragma once

#include <chrono>

// The fixed limits; tests shorten them.
struct Timing
{
    std::chrono::milliseconds startWatch{10000}; // shown as starting, and the early-exit limit
    std::chrono::milliseconds importPoll{2000};   // between asset counts
    std::chrono::milliseconds importSettle{4000}; // time at zero before the import run is closed
    std::chrono::milliseconds importTimeout{900000}; // the whole import run; then it is stopped
    // Neither the asset count nor the engine's output changed, nor did its
    // process tree use any CPU, for this long: the engine waits on something
    // (an alert nobody sees, a stopped process) and is closed.
    std::chrono::milliseconds importStall{120000};
    std::chrono::milliseconds importQuiet{30000}; // as long without progress: said once in the log
    std::chrono::milliseconds downloadInactivity{60000};
};

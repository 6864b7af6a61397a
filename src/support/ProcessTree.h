#pragma once

#include <sys/types.h>

#include <vector>

// A process and everything below it, read from /proc. Any thread.
namespace ProcessTree {

// root's descendants (children, their children, ...), root itself not included.
[[nodiscard]] std::vector<pid_t> descendants(pid_t root);

// The CPU time, in clock ticks, that root and its descendants have used so far,
// with that of the children they have reaped; -1 when root is gone. It grows
// while any process of the tree works.
[[nodiscard]] long long cpuTicks(pid_t root);

// SIGKILL to root's descendants and the process groups they lead, then to root.
// For a tree whose own keeper no longer answers (stopped, hung).
void killAll(pid_t root);

} // namespace ProcessTree

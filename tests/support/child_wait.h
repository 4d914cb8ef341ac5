#pragma once
// Waiting for a child process with a deadline, on the kernel's process
// descriptor: the wait ends the moment the child does, without polling.
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace varo::test {

// Waits for the child to end and reaps it: its raw wait status, or nothing
// when it still runs at the time-out (or is no child of ours: -1 then).
std::optional<int> AwaitChild(pid_t pid, std::chrono::milliseconds timeout);

// The child's exit status (128 + signal when a signal ended it); -1 when it
// was still running at the time-out (it is then killed and reaped).
int WaitChild(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace varo::test

#pragma once
// Waiting for a socket to have something to read, within a bound: the one
// system call the record server's link makes itself, so a server that stops
// answering costs a known time instead of the kernel's TCP patience.
#include <chrono>

namespace varo::record {

enum class SocketWait { kReadable, kTimedOut, kFailed };

SocketWait WaitReadable(int socket, std::chrono::milliseconds bound);

}  // namespace varo::record

// Waiting for the record server's socket with poll().
#include <poll.h>

#include <cerrno>

#include "record/platform/socket_wait.h"

namespace varo::record {

SocketWait WaitReadable(int socket, std::chrono::milliseconds bound) {
  pollfd p{socket, POLLIN, 0};
  const int ms = static_cast<int>(bound.count() < 0 ? 0 : bound.count());
  int rc;
  do {
    rc = ::poll(&p, 1, ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return SocketWait::kFailed;
  return rc == 0 ? SocketWait::kTimedOut : SocketWait::kReadable;
}

}  // namespace varo::record

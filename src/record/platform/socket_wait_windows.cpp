// Waiting for the record server's socket with WSAPoll (libpq hands out a SOCKET as int).
#include <winsock2.h>

#include "record/platform/socket_wait.h"

namespace varo::record {

SocketWait WaitReadable(int socket, std::chrono::milliseconds bound) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket);
  p.events = POLLRDNORM;
  const int ms = static_cast<int>(bound.count() < 0 ? 0 : bound.count());
  const int rc = WSAPoll(&p, 1, ms);
  if (rc == SOCKET_ERROR) return SocketWait::kFailed;
  return rc == 0 ? SocketWait::kTimedOut : SocketWait::kReadable;
}

}  // namespace varo::record

// Waiting for a child process on its pidfd, with a deadline.
#include "child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace varo::test {

namespace {

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::optional<int> AwaitChild(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    // The descriptor turns readable when the child ends.
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    do {
      n = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    close(fd);
  }
  pid_t r = 0;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return status;
  if (r < 0) return -1;
  return std::nullopt;
}

int WaitChild(pid_t pid, std::chrono::milliseconds timeout) {
  if (const auto status = AwaitChild(pid, timeout)) return *status == -1 ? -1 : ExitStatus(*status);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace varo::test

#pragma once
// Whether a path leads to a serial tty, found out without opening it: opening
// is itself an act for some devices (a watchdog starts counting, and closing it
// without its magic character may reboot the machine).
#include <sys/types.h>

#include <string>

namespace varo::serial::detail {

struct TtyExamination {
  bool serial = false;  // a serial line or a pseudo-terminal's slave
  int code = 0;         // otherwise the error to report: stat's, or ENOTTY
  std::string what;     // otherwise what the path is ("a regular file", ...)
  dev_t device = 0;     // the device number found (serial only)
};

TtyExamination ExamineTty(const std::string& path);

}  // namespace varo::serial::detail

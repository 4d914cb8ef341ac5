#pragma once
// An X server of the test's own (Xvfb) for Windows window programs under
// wine: wine draws their windows on it.
#include <sys/types.h>

#include <string>

namespace varo::test {

class XvfbDisplay {
 public:
  // Starts Xvfb on a free display and waits until it accepts clients.
  // Throws std::runtime_error when it cannot be started.
  XvfbDisplay();
  ~XvfbDisplay();  // stops the server
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace varo::test

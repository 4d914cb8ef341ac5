#pragma once
// The port trace: every byte a port sends and receives, with time stamps and
// direction, in the transfer log's lines, appended to one file. The register
// protocol's terminals write their transfer log into it; byte links wrapped by
// a tracing link write each read and write.
//
// One program-wide trace can be switched on and off at any time (the varo
// --trace option, the window's menu switch); terminals and links opened while
// it is on write to it until they close.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace varo::serial {

class tRSTerminal;

class PortTrace {
 public:
  // Appends to the file; throws std::runtime_error naming it when it cannot
  // be opened.
  explicit PortTrace(const std::string& path);
  PortTrace(const PortTrace&) = delete;
  PortTrace& operator=(const PortTrace&) = delete;

  // Any thread. Each line is flushed, so a trace survives a crash.
  void Line(const std::string& line);
  // A head line and the bytes in hex: "Wr" sent, "Rd" received.
  void Data(const char* direction, const std::uint8_t* data, std::size_t size, std::uint8_t sum = 0);
  // Where a port's traffic begins.
  void PortOpened(const std::string& name);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::mutex mutex_;
  std::ofstream out_;
};

// The program-wide trace; nullptr switches it off.
void SetProgramTrace(std::shared_ptr<PortTrace> trace);
std::shared_ptr<PortTrace> ProgramTrace();
// Opens `path` as the program-wide trace. Returns the error text, empty on success.
std::string StartProgramTrace(const std::string& path);
void StopProgramTrace();

// While the program-wide trace is on: the terminal's transfer log goes into it.
void AttachProgramTrace(tRSTerminal& terminal);

}  // namespace varo::serial

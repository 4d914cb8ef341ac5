#pragma once
// The port trace: every byte a port sends and receives, with time stamps and
// direction, in the transfer log's lines, appended to one file.
//
// One program-wide trace can be switched on and off at any time (the varo
// --trace option, the window's menu switch); ports opened while it is on (by
// the serial terminal or the bootloader session, through a TracingLink) write
// to it until they close.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varo::serial {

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
  void Data(const char* direction, const std::uint8_t* data, std::size_t size, std::uint8_t sum = 0,
            std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
  // Where a port's traffic begins.
  void PortOpened(const std::string& name);

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::mutex mutex_;
  std::ofstream out_;
};

// One port's raw bytes into a trace. Each write is one entry; consecutive
// reads make one entry, stamped with the time of their first byte and written
// when the next write comes or at Flush, so that a reply reads as one however
// the driver handed it over. One reader and one writer thread may use it.
class PortTraceRecorder {
 public:
  explicit PortTraceRecorder(std::shared_ptr<PortTrace> trace);
  ~PortTraceRecorder();
  PortTraceRecorder(const PortTraceRecorder&) = delete;
  PortTraceRecorder& operator=(const PortTraceRecorder&) = delete;

  // Where this port's traffic begins (after what is still held of another).
  void Opened(const std::string& port);
  void Sent(const std::uint8_t* data, std::size_t size);
  void Received(const std::uint8_t* data, std::size_t size);
  void Flush();

 private:
  void FlushLocked();

  std::shared_ptr<PortTrace> trace_;
  std::mutex mutex_;
  std::vector<std::uint8_t> received_;
  std::chrono::system_clock::time_point first_received_;
};

// The program-wide trace; nullptr switches it off.
void SetProgramTrace(std::shared_ptr<PortTrace> trace);
std::shared_ptr<PortTrace> ProgramTrace();
// Opens `path` as the program-wide trace. Returns the error text, empty on success.
std::string StartProgramTrace(const std::string& path);
void StopProgramTrace();

}  // namespace varo::serial

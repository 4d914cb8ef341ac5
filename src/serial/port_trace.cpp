// The port trace file and the program-wide switch.
#include "serial/port_trace.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "platform/utf8_path.h"
#include "serial/serial_port.h"
#include "serial/transfer_log.h"

namespace varo::serial {

namespace {

// The program-wide trace; ProgramTrace hands out copies of the pointer, so a holder keeps the file
// open even after StopProgramTrace.
std::mutex g_traceMutex;
std::shared_ptr<PortTrace> g_trace;

}  // namespace

PortTrace::PortTrace(const std::string& path) : path_(path) {
  // errno is cleared so the code read after a failed open belongs to that open; a zero code is
  // reported without error text.
  errno = 0;
  out_.open(PathFromUtf8(path), std::ios::out | std::ios::app | std::ios::binary);
  if (!out_) {
    const int code = errno;
    throw std::runtime_error("cannot open the trace file " + path + (code != 0 ? ": " + SystemErrorText(code) : ""));
  }
}

void PortTrace::Line(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  // Flushed after every write so the file stays current while the program runs.
  out_.flush();
}

void PortTrace::Data(const char* direction, const std::uint8_t* data, std::size_t size, std::uint8_t sum,
                     std::chrono::system_clock::time_point when) {
  // Formatted before taking the lock, keeping the locked part short.
  const std::string time = TransferLogTime(when);
  std::lock_guard lock(mutex_);
  out_ << TransferLogDataHead(direction, time, size, sum) << '\n' << TransferLogHex(data, size) << '\n';
  out_.flush();
}

void PortTrace::PortOpened(const std::string& name) { Line("Port " + name); }

PortTraceRecorder::PortTraceRecorder(std::shared_ptr<PortTrace> trace) : trace_(std::move(trace)) {}

void PortTraceRecorder::Opened(const std::string& port) {
  std::lock_guard lock(mutex_);
  // Pending received bytes are written first so the file keeps the order of events.
  FlushLocked();
  trace_->PortOpened(port);
}

PortTraceRecorder::~PortTraceRecorder() { Flush(); }

void PortTraceRecorder::Sent(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  std::lock_guard lock(mutex_);
  FlushLocked();
  trace_->Data("Wr", data, size);
}

void PortTraceRecorder::Received(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  std::lock_guard lock(mutex_);
  // Received bytes gather into one Rd block stamped with its first byte's time, written when
  // something is sent, a port is opened, Flush is called or the recorder is destroyed.
  if (received_.empty()) first_received_ = std::chrono::system_clock::now();
  received_.insert(received_.end(), data, data + size);
}

void PortTraceRecorder::Flush() {
  std::lock_guard lock(mutex_);
  FlushLocked();
}

// Callers must already hold mutex_.
void PortTraceRecorder::FlushLocked() {
  if (received_.empty()) return;
  trace_->Data("Rd", received_.data(), received_.size(), 0, first_received_);
  received_.clear();
}

void SetProgramTrace(std::shared_ptr<PortTrace> trace) {
  std::lock_guard lock(g_traceMutex);
  g_trace = std::move(trace);
}

std::shared_ptr<PortTrace> ProgramTrace() {
  std::lock_guard lock(g_traceMutex);
  return g_trace;
}

std::string StartProgramTrace(const std::string& path) {
  try {
    // On failure the previous trace stays in place and the error text is returned; an empty result
    // means success.
    SetProgramTrace(std::make_shared<PortTrace>(path));
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

void StopProgramTrace() { SetProgramTrace(nullptr); }

}  // namespace varo::serial

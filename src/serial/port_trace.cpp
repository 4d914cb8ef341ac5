// The port trace file and the program-wide switch.
#include "serial/port_trace.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "serial/ComPort31.h"
#include "serial/serial_port.h"
#include "serial/transfer_log.h"

namespace varo::serial {

namespace {

std::mutex g_traceMutex;
std::shared_ptr<PortTrace> g_trace;

}  // namespace

PortTrace::PortTrace(const std::string& path) : path_(path) {
  errno = 0;
  out_.open(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!out_) {
    const int code = errno;
    throw std::runtime_error("cannot open the trace file " + path + (code != 0 ? ": " + SystemErrorText(code) : ""));
  }
}

void PortTrace::Line(const std::string& line) {
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

void PortTrace::Data(const char* direction, const std::uint8_t* data, std::size_t size, std::uint8_t sum) {
  const std::string time = TransferLogTime(std::chrono::system_clock::now());
  std::lock_guard lock(mutex_);
  out_ << TransferLogDataHead(direction, time, size, sum) << '\n' << TransferLogHex(data, size) << '\n';
  out_.flush();
}

void PortTrace::PortOpened(const std::string& name) { Line("Port " + name); }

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
    SetProgramTrace(std::make_shared<PortTrace>(path));
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

void StopProgramTrace() { SetProgramTrace(nullptr); }

void AttachProgramTrace(tRSTerminal& terminal) {
  std::shared_ptr<PortTrace> trace = ProgramTrace();
  if (!trace) return;
  trace->PortOpened(terminal.ComParam().Name);
  // The terminal keeps the trace alive while it lives, even when the switch
  // goes off meanwhile.
  // Every receive that found silence logs an empty entry; in a trace those
  // would bury the bytes, so a head line of size 0 and its empty data line
  // are left out.
  auto skipNext = std::make_shared<bool>(false);
  terminal.SetLogSink([trace, skipNext](const std::string& line) {
    if (*skipNext) {
      *skipNext = false;
      return;
    }
    if (line.find(" Size: $0000") != std::string::npos) {
      *skipNext = true;
      return;
    }
    trace->Line(line);
  });
  terminal.LogMode = true;
}

}  // namespace varo::serial

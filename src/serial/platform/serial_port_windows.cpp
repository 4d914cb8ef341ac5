// SerialPort on Win32: a COM device opened for overlapped I/O. Every read and
// write waits on its own event and on the port's cancel event, so Cancel from
// another thread ends the wait at once and withdraws the pending operation
// (CancelIoEx). A read takes at most what the driver already queued, or one
// byte within the time-out when nothing is queued: the driver's total time-out
// then bounds the wait on every Windows and on wine alike, and a byte is
// handed on as soon as it arrives.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "serial/serial_port.h"

namespace varo::serial {

namespace {

constexpr DWORD kQueueSize = 2048;
// How long a driver may take to give back a transfer it was told to cancel.
// One that keeps it longer has gone wrong (a USB adapter half pulled out):
// the port is given up rather than waited for without end.
constexpr DWORD kCancelGraceMs = 2000;
// The system timer's tick, rounded: a driver's time-out ends on a tick anyway.
// Read waits go to the driver rounded up to it, so the waits of one transfer
// (each a little shorter than the one before) mostly leave the driver's
// time-outs as they are; setting them costs a call (on wine 0.2 ms).
constexpr DWORD kTimerTickMs = 16;
// Time-out constants stay below MAXDWORD, which some drivers read as "none".
constexpr DWORD kLongestWait = MAXDWORD - 1;

DWORD Millis(std::chrono::milliseconds t) {
  if (t.count() <= 0) return 0;
  return t.count() >= static_cast<long long>(kLongestWait) ? kLongestWait : static_cast<DWORD>(t.count());
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= s.size()) return false;
    const char a = s[i] >= 'a' && s[i] <= 'z' ? static_cast<char>(s[i] - 'a' + 'A') : s[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

// The flag word of the line settings is the DCB's bit-field word, bit for bit.
void PutFlags(DCB& dcb, std::uint32_t f) {
  dcb.fBinary = f & 1;
  dcb.fParity = (f >> 1) & 1;
  dcb.fOutxCtsFlow = (f >> 2) & 1;
  dcb.fOutxDsrFlow = (f >> 3) & 1;
  dcb.fDtrControl = (f >> 4) & 3;
  dcb.fDsrSensitivity = (f >> 6) & 1;
  dcb.fTXContinueOnXoff = (f >> 7) & 1;
  dcb.fOutX = (f >> 8) & 1;
  dcb.fInX = (f >> 9) & 1;
  dcb.fErrorChar = (f >> 10) & 1;
  dcb.fNull = (f >> 11) & 1;
  dcb.fRtsControl = (f >> 12) & 3;
  dcb.fAbortOnError = (f >> 14) & 1;
}

std::uint32_t TakeFlags(const DCB& dcb) {
  return static_cast<std::uint32_t>(dcb.fBinary) | static_cast<std::uint32_t>(dcb.fParity) << 1 |
         static_cast<std::uint32_t>(dcb.fOutxCtsFlow) << 2 | static_cast<std::uint32_t>(dcb.fOutxDsrFlow) << 3 |
         static_cast<std::uint32_t>(dcb.fDtrControl) << 4 | static_cast<std::uint32_t>(dcb.fDsrSensitivity) << 6 |
         static_cast<std::uint32_t>(dcb.fTXContinueOnXoff) << 7 | static_cast<std::uint32_t>(dcb.fOutX) << 8 |
         static_cast<std::uint32_t>(dcb.fInX) << 9 | static_cast<std::uint32_t>(dcb.fErrorChar) << 10 |
         static_cast<std::uint32_t>(dcb.fNull) << 11 | static_cast<std::uint32_t>(dcb.fRtsControl) << 12 |
         static_cast<std::uint32_t>(dcb.fAbortOnError) << 14;
}

// A line control of "off" means the program drives the line with escape
// functions; SetCommState would drop the line at once, only for the program
// to raise it again. The line's level stays until an escape function moves it.
void KeepLineLevels(DCB& dcb, bool dtrOn, bool rtsOn) {
  if (dcb.fDtrControl == DTR_CONTROL_DISABLE && dtrOn) dcb.fDtrControl = DTR_CONTROL_ENABLE;
  if (dcb.fRtsControl == RTS_CONTROL_DISABLE && rtsOn) dcb.fRtsControl = RTS_CONTROL_ENABLE;
}

HANDLE NewEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

void CloseEvent(HANDLE& h) {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

}  // namespace

std::string PortDevicePath(const std::string& name) {
  // COM1 to COM9 open by their plain names; from COM10 on (and any longer
  // name such as "COM3:") only the device namespace reaches them. A name that
  // already carries a namespace prefix is the path itself.
  if (StartsWithNoCase(name, "\\\\.\\") || StartsWithNoCase(name, "\\\\?\\")) return name;
  if (StartsWithNoCase(name, "COM") && name.size() > 4) return "\\\\.\\" + name;
  return name;
}

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0,
      nullptr);
  std::string result;
  if (n > 0 && text != nullptr) result = Narrow(text, static_cast<int>(n));
  if (text != nullptr) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
    result.pop_back();
  if (result.empty()) result = "system error " + std::to_string(code);
  return result;
}

struct SerialPort::Impl {
  HANDLE port = INVALID_HANDLE_VALUE;
  HANDLE readEvent = nullptr;
  HANDLE writeEvent = nullptr;
  HANDLE cancelEvent = nullptr;  // signalled while a cancel is pending
  std::atomic<bool> cancelled{false};
  // Counts our own purges and cancels: a transfer they abort is silence,
  // while one the driver aborts by itself (a pulled adapter) is an error.
  std::atomic<unsigned> ownAborts{0};
  // A transfer the driver did not give back after its cancel: the port
  // refuses every further transfer until it is opened again.
  bool stuck = false;
  // The level DTR and RTS were last put at (by the driver's control or by an
  // escape function), so that new settings keep them where they are.
  bool dtrOn = false;
  bool rtsOn = false;
  mutable std::atomic<DWORD> lastError{0};
  // The reader sets the read half, the writer the write half; the driver keeps
  // one record for both, so each change goes through this lock.
  std::mutex timeoutsLock;
  COMMTIMEOUTS timeouts{};
  bool timeoutsKnown = false;

  void Fail(DWORD code) const { lastError.store(code, std::memory_order_relaxed); }
  // A failed call that leaves no code (wine's modem-line calls on a pty) still
  // is a failure.
  bool FailLast() const {
    const DWORD code = GetLastError();
    Fail(code != 0 ? code : ERROR_GEN_FAILURE);
    return false;
  }

  bool EventsReady() {
    if (readEvent == nullptr) readEvent = NewEvent();
    if (writeEvent == nullptr) writeEvent = NewEvent();
    if (cancelEvent == nullptr) cancelEvent = NewEvent();
    if (readEvent != nullptr && writeEvent != nullptr && cancelEvent != nullptr) {
      if (cancelled.load(std::memory_order_acquire)) SetEvent(cancelEvent);
      return true;
    }
    return FailLast();
  }

  bool SetTimeouts(bool read, DWORD interval, DWORD constant) {
    std::lock_guard lock(timeoutsLock);
    COMMTIMEOUTS want = timeouts;
    if (!timeoutsKnown) want = COMMTIMEOUTS{};
    if (read) {
      want.ReadIntervalTimeout = interval;
      want.ReadTotalTimeoutMultiplier = 0;
      want.ReadTotalTimeoutConstant = constant;
    } else {
      want.WriteTotalTimeoutMultiplier = 0;
      want.WriteTotalTimeoutConstant = constant;
    }
    if (timeoutsKnown && want.ReadIntervalTimeout == timeouts.ReadIntervalTimeout &&
        want.ReadTotalTimeoutConstant == timeouts.ReadTotalTimeoutConstant &&
        want.WriteTotalTimeoutConstant == timeouts.WriteTotalTimeoutConstant)
      return true;
    if (!SetCommTimeouts(port, &want)) {
      timeoutsKnown = false;
      return FailLast();
    }
    timeouts = want;
    timeoutsKnown = true;
    return true;
  }

  // Any speed goes into the DCB, but a driver may run another one without a
  // word (wine on a pty falls back to 38400 for speeds off its table): the
  // speed is read back, and a line at another speed is no line at this one.
  bool SpeedTaken(DWORD wanted) const {
    DCB now{};
    now.DCBlength = sizeof now;
    if (!GetCommState(port, &now)) return FailLast();
    if (now.BaudRate == wanted) return true;
    Fail(ERROR_INVALID_PARAMETER);
    return false;
  }

  // Bytes waiting in the driver's input queue, or -1.
  long Queued() const {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(port, &errors, &stat)) {
      Fail(GetLastError());
      return -1;
    }
    return static_cast<long>(stat.cbInQue);
  }

  // One overlapped transfer, awaited until it completes or a cancel withdraws
  // it. The count it moved, or -1 with the error kept. An operation aborted by
  // our own purge or cancel, or ended by the driver's time-out (Windows
  // completes it with what arrived; wine reports a time-out when nothing did),
  // moved what it moved: no error. An abort nobody here asked for is the
  // driver's word that the device went away.
  //
  // The record and the bytes live on the heap: should the driver keep a
  // cancelled transfer past kCancelGraceMs, they stay its to write into.
  long Transfer(bool read, std::uint8_t* buffer, DWORD count) {
    if (stuck) {
      Fail(ERROR_OPERATION_ABORTED);
      return -1;
    }
    struct Pending {
      OVERLAPPED ov{};
      std::vector<std::uint8_t> bytes;
    };
    auto op = std::make_unique<Pending>();
    op->ov.hEvent = read ? readEvent : writeEvent;
    op->bytes.assign(buffer, buffer + (read ? 0 : count));
    op->bytes.resize(count);
    const unsigned abortsBefore = ownAborts.load(std::memory_order_acquire);
    const BOOL done = read ? ReadFile(port, op->bytes.data(), count, nullptr, &op->ov)
                           : WriteFile(port, op->bytes.data(), count, nullptr, &op->ov);
    bool cancelledHere = false;
    if (!done) {
      const DWORD code = GetLastError();
      if (code != ERROR_IO_PENDING) {
        Fail(code);
        return -1;
      }
      HANDLE waits[2] = {op->ov.hEvent, cancelEvent};
      if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(port, &op->ov);
        cancelledHere = true;
        if (WaitForSingleObject(op->ov.hEvent, kCancelGraceMs) != WAIT_OBJECT_0) {
          // Kept by the driver: its record, bytes and event are left to it.
          (void)op.release();
          (read ? readEvent : writeEvent) = nullptr;
          stuck = true;
          Fail(ERROR_OPERATION_ABORTED);
          return -1;
        }
      }
    }
    DWORD moved = 0;
    const BOOL ok = GetOverlappedResult(port, &op->ov, &moved, TRUE);
    if (read) std::copy_n(op->bytes.begin(), std::min(moved, count), buffer);
    if (!ok) {
      const DWORD code = GetLastError();
      const bool ours = cancelledHere || ownAborts.load(std::memory_order_acquire) != abortsBefore;
      if ((code == ERROR_OPERATION_ABORTED && ours) || code == ERROR_TIMEOUT || code == ERROR_SEM_TIMEOUT)
        return static_cast<long>(moved);
      Fail(code);
      return -1;
    }
    return static_cast<long>(moved);
  }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) { impl_->EventsReady(); }

SerialPort::~SerialPort() {
  Close();
  CloseEvent(impl_->readEvent);
  CloseEvent(impl_->writeEvent);
  CloseEvent(impl_->cancelEvent);
}

bool SerialPort::Open(const std::string& path) {
  Close();
  if (path.empty()) {
    impl_->Fail(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // Without its events a port could neither wait nor be cancelled.
  if (!impl_->EventsReady()) return false;
  const std::wstring wide = Wide(path);
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return impl_->FailLast();
  // A file or another device is no serial port: its state cannot be read.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!SetupComm(h, kQueueSize, kQueueSize) || !GetCommState(h, &dcb)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    impl_->Fail(code != 0 ? code : ERROR_INVALID_HANDLE);
    return false;
  }
  impl_->port = h;
  impl_->timeoutsKnown = false;
  // Raw 8N1 at the speed the port has, no flow control, until the user sets
  // the line; a line that takes no settings is no port of ours.
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  // DTR and RTS stay as the driver raised them at the open: a board whose
  // reset or boot pin hangs on one of them must not see a pulse from a probe.
  const DWORD dtrControl = dcb.fDtrControl, rtsControl = dcb.fRtsControl;
  PutFlags(dcb, kFlagsBinaryOnly);
  dcb.fDtrControl = dtrControl;
  dcb.fRtsControl = rtsControl;
  impl_->dtrOn = dtrControl != DTR_CONTROL_DISABLE;
  impl_->rtsOn = rtsControl != RTS_CONTROL_DISABLE;
  impl_->stuck = false;
  if (!SetCommState(h, &dcb) || !impl_->SetTimeouts(true, 0, 100) || !impl_->SetTimeouts(false, 0, 200)) {
    const DWORD code = GetLastError();
    Close();
    impl_->Fail(code != 0 ? code : ERROR_INVALID_HANDLE);
    return false;
  }
  impl_->lastError = 0;
  return true;
}

void SerialPort::Close() {
  if (impl_->port == INVALID_HANDLE_VALUE) return;
  CloseHandle(impl_->port);
  impl_->port = INVALID_HANDLE_VALUE;
  impl_->timeoutsKnown = false;
}

bool SerialPort::IsOpen() const { return impl_->port != INVALID_HANDLE_VALUE; }

bool SerialPort::ApplyLineSettings(const LineSettings& s) {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (s.baudRate == 0) {
    impl_->Fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The driver's other members (flow-control characters and limits) stay as
  // it keeps them; speed, framing and flags go in one call.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(impl_->port, &dcb)) return impl_->FailLast();
  dcb.BaudRate = s.baudRate;
  PutFlags(dcb, s.flags);
  KeepLineLevels(dcb, impl_->dtrOn, impl_->rtsOn);
  dcb.ByteSize = s.byteSize;
  dcb.Parity = s.parity;
  dcb.StopBits = s.stopBits;
  if (!SetCommState(impl_->port, &dcb)) return impl_->FailLast();
  return impl_->SpeedTaken(s.baudRate);
}

std::optional<LineSettings> SerialPort::ReadLineSettings() const {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(impl_->port, &dcb)) {
    impl_->Fail(GetLastError());
    return std::nullopt;
  }
  return LineSettings{dcb.BaudRate, TakeFlags(dcb), dcb.ByteSize, dcb.Parity, dcb.StopBits};
}

bool SerialPort::SetBaudRate(std::uint32_t baudRate) {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (baudRate == 0) {
    impl_->Fail(ERROR_INVALID_PARAMETER);
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(impl_->port, &dcb)) return impl_->FailLast();
  dcb.BaudRate = baudRate;
  if (!SetCommState(impl_->port, &dcb)) return impl_->FailLast();
  return impl_->SpeedTaken(baudRate);
}

long SerialPort::Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (maxBytes == 0) return 0;
  const DWORD most = static_cast<DWORD>(std::min<std::size_t>(maxBytes, kLongestWait));
  const long queued = impl_->Queued();
  if (queued < 0) return -1;
  // Once cancelled, a read still takes what the driver has but never waits.
  DWORD wait = impl_->cancelled.load(std::memory_order_acquire) ? 0 : Millis(timeout);
  if (wait % kTimerTickMs != 0 && wait < kLongestWait - kTimerTickMs) wait += kTimerTickMs - wait % kTimerTickMs;
  if (queued == 0 && wait == 0) return 0;
  // A read of no more than the queue holds completes at once whatever the
  // time-outs say, so they are set only for a read that may wait (each
  // setting is one more call into the driver, on wine a server round trip).
  if (queued > 0) return impl_->Transfer(true, buffer, std::min(most, static_cast<DWORD>(queued)));
  if (!impl_->SetTimeouts(true, 0, wait)) return -1;
  const long first = impl_->Transfer(true, buffer, 1);
  if (first <= 0 || most == 1) return first;
  // What came with the first byte goes with it.
  const long more = impl_->Queued();
  if (more <= 0) return first;
  const long rest = impl_->Transfer(true, buffer + 1, std::min(most - 1, static_cast<DWORD>(more)));
  return rest < 0 ? first : first + rest;
}

long SerialPort::Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return -1;
  }
  if (count == 0) return 0;
  // A write constant of 0 means no limit to the driver; the shortest wait
  // there is stands for "none".
  if (!impl_->SetTimeouts(false, 0, std::max<DWORD>(Millis(timeout), 1))) return -1;
  std::size_t done = 0;
  while (done < count) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, kLongestWait));
    const long n = impl_->Transfer(false, const_cast<std::uint8_t*>(data + done), chunk);
    if (n < 0) return -1;
    done += static_cast<std::size_t>(n);
    if (static_cast<DWORD>(n) < chunk) break;  // time-out or cancel
  }
  return static_cast<long>(done);
}

bool SerialPort::Drain() {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!FlushFileBuffers(impl_->port)) return impl_->FailLast();
  return true;
}

bool SerialPort::Purge() {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  impl_->ownAborts.fetch_add(1, std::memory_order_acq_rel);
  if (!PurgeComm(impl_->port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
    return impl_->FailLast();
  return true;
}

bool SerialPort::SetDTR(bool on) {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!EscapeCommFunction(impl_->port, on ? SETDTR : CLRDTR)) return impl_->FailLast();
  impl_->dtrOn = on;
  return true;
}

bool SerialPort::SetRTS(bool on) {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!EscapeCommFunction(impl_->port, on ? SETRTS : CLRRTS)) return impl_->FailLast();
  impl_->rtsOn = on;
  return true;
}

std::optional<std::uint32_t> SerialPort::ModemStatus() const {
  if (!IsOpen()) {
    impl_->Fail(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  DWORD status = 0;
  if (!GetCommModemStatus(impl_->port, &status)) {
    impl_->Fail(GetLastError());
    return std::nullopt;
  }
  // The driver's MS_*_ON bits are the terminal's own.
  return static_cast<std::uint32_t>(status) & (kModemCTS | kModemDSR | kModemRING | kModemRLSD);
}

void SerialPort::Cancel() {
  impl_->ownAborts.fetch_add(1, std::memory_order_acq_rel);
  impl_->cancelled.store(true, std::memory_order_release);
  if (impl_->cancelEvent != nullptr) SetEvent(impl_->cancelEvent);
}

void SerialPort::ClearCancel() {
  impl_->cancelled.store(false, std::memory_order_release);
  if (impl_->cancelEvent != nullptr) ResetEvent(impl_->cancelEvent);
}

bool SerialPort::Cancelled() const { return impl_->cancelled.load(std::memory_order_acquire); }

int SerialPort::LastError() const { return static_cast<int>(impl_->lastError.load(std::memory_order_relaxed)); }

}  // namespace varo::serial

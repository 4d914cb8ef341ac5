#include "bootloader/UnitHexTransl.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "package/CRCUnit.h"
#include "package/ansi_text.h"

namespace varo::bootloader {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Protocol bytes shown to a person go through the 8-bit code page.
std::string Display(const std::string& raw) { return AnsiToUtf8(raw); }

}  // namespace

serial::LineSettings LoaderDCB(std::uint32_t baudRate) {
  serial::LineSettings s;
  s.baudRate = baudRate;
  s.flags = 1;  // binary only: no parity check, no flow control, DTR/RTS control off
  s.byteSize = 8;
  s.parity = serial::kParityNone;
  s.stopBits = serial::kStopBitsOne;
  return s;
}

// The port of one session with the time-out constants last set on it.
struct BootloaderSession::OpenPort {
  serial::SerialPort serial;
  std::string path;  // the name it was opened under, for messages
  int readConstMs = kReadTimeoutConstMs;
  int writeConstMs = kWriteTimeoutConstMs;
  bool ioErrorReported = false;
};

void BootloaderSession::RequestCancel() {
  cancelFlag_.store(true);
  std::lock_guard<std::mutex> lock(portMutex_);
  if (activePort_ != nullptr) activePort_->Cancel();
}

void BootloaderSession::CheckCancel() const {
  if (cancelFlag_.load()) throw EAbort();
}

void BootloaderSession::ReportMessage(const std::string& text) const {
  if (onMessage_) onMessage_(text);
}

void BootloaderSession::ReportError(const std::string& text) const { ReportMessage("Ошибка: " + text); }

void BootloaderSession::ReportProgress(double value) const {
  if (onProgress_) onProgress_(value);
}

void BootloaderSession::ReportWaitProgress(double value) const { ReportProgress(value + 1.01); }

bool BootloaderSession::SetPortTimeouts(OpenPort& port, int readConstMs, int writeConstMs) {
  if (!port.serial.IsOpen()) return false;
  // POSIX has no per-handle time-outs: every read and write below takes its
  // bound from these constants.
  port.readConstMs = readConstMs;
  port.writeConstMs = writeConstMs;
  return true;
}

void BootloaderSession::ApplyPortState(OpenPort& port, const serial::LineSettings& settings) {
  if (!port.serial.IsOpen()) return;
  (void)port.serial.ApplyLineSettings(settings);
  SetPortTimeouts(port, kReadTimeoutConstMs, kWriteTimeoutConstMs);
  // The driver's queues need no sizing on POSIX.
}

bool BootloaderSession::OpenLoaderPort(OpenPort& port, const std::string& name, std::uint32_t speed) {
  port.path = Trim(name);
  if (!port.serial.Open(port.path)) {
    const int e = port.serial.LastError();
    ReportMessage("Ошибка при доступе к порту " + port.path + "\r" + std::to_string(e) + ": " +
                  serial::SystemErrorText(e));
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(portMutex_);
    activePort_ = &port.serial;
    if (cancelFlag_.load()) port.serial.Cancel();
  }
  ApplyPortState(port, LoaderDCB(speed));
  return true;
}

namespace {

constexpr char kSuccessText[] = "update success.";
constexpr char kFailText[] = "update fail.";

// The closing text ends at its first zero byte.
std::string ReportText(const std::uint8_t* data, std::size_t n) {
  const auto end = std::find(data, data + n, std::uint8_t{0});
  return std::string(data, end);
}

}  // namespace

// A read of n bytes: returns when all n are there or after the read constant
// plus 2 ms a byte, with whatever arrived. untilSuccess ends it early once the
// closing report holds "update success.", which more bytes could not change.
static long ReadPort(serial::SerialPort& port, int readConstMs, std::uint8_t* buf, std::size_t n,
                     bool untilSuccess, int& ioError) {
  const auto deadline = Clock::now() + milliseconds(readConstMs + kTimeoutPerByteMs * static_cast<int>(n));
  std::size_t got = 0;
  while (got < n) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    const long r = port.Read(buf + got, n - got, left);
    if (r < 0) {
      ioError = port.LastError();
      break;
    }
    if (r == 0) {
      if (port.Cancelled()) break;
      continue;
    }
    got += static_cast<std::size_t>(r);
    if (untilSuccess && ReportText(buf, got).find(kSuccessText) != std::string::npos) break;
  }
  return static_cast<long>(got);
}

std::uint8_t BootloaderSession::WaitForLoader(OpenPort& port, std::int32_t timeoutMs, const std::string& wake,
                                              const std::string& identity, bool& identitySeen) {
  CheckCancel();
  port.serial.Purge();
  std::int32_t remaining = timeoutMs;
  identitySeen = false;
  int readyCount = 0;
  std::size_t matchPos = identity.empty() ? 0 : 1;  // 1-based; 0: no matching
  bool found = false;
  // With no positive budget the fraction is undefined; the wait shows 0.
  const auto fraction = [&] {
    return timeoutMs > 0 ? 1.0 - static_cast<double>(remaining) / static_cast<double>(timeoutMs) : 0.0;
  };
  ReportWaitProgress(fraction());

  do {
    int budget = kWaitCycleMs;
    if (!wake.empty()) {
      port.serial.Purge();
      const auto* w = reinterpret_cast<const std::uint8_t*>(wake.data());
      (void)port.serial.Write(w, wake.size(),
                              milliseconds(port.writeConstMs + kTimeoutPerByteMs * static_cast<int>(wake.size())));
    }
    while (budget >= 0 && !found) {
      CheckCancel();
      std::uint8_t buf[2];
      int ioError = 0;
      const long n = ReadPort(port.serial, port.readConstMs, buf, sizeof buf, false, ioError);
      if (ioError != 0) ReportIoError(port, ioError);
      budget -= n == 0 ? kSilentReadCost : kByteReadCost;
      ReportWaitProgress(fraction());
      for (long i = 0; i < n && !found; ++i) {
        const std::uint8_t b = buf[i];
        if (b == kLoaderReady) {
          if (++readyCount >= kLoaderReadyCount) found = true;
          continue;
        }
        readyCount = 0;
        if (matchPos == 0) continue;
        if (b == static_cast<std::uint8_t>(identity[matchPos - 1])) {
          if (++matchPos > identity.size()) {
            identitySeen = true;
            matchPos = 0;
          }
        } else {
          matchPos = 1;
        }
      }
    }
    remaining -= kWaitCycleMs;
  } while (remaining >= 0 && !found);

  const std::string seen = identitySeen ? Display(identity) : std::string();
  if (found) {
    ReportMessage("Device found: " + seen);
    return kLoaderReady;
  }
  ReportMessage("Error: unknown device " + seen);
  return 0;
}

int BootloaderSession::WaitForReply(OpenPort& port, std::int32_t timeoutMs, const std::uint8_t* table, int highest,
                                    std::string& received) {
  CheckCancel();
  int result = -1;
  received.clear();
  std::int32_t budget = timeoutMs;
  bool seen = false;
  while (!seen && budget >= 0) {
    std::uint8_t b = 0;
    int ioError = 0;
    const long n = ReadPort(port.serial, port.readConstMs, &b, 1, false, ioError);
    if (ioError != 0) ReportIoError(port, ioError);
    if (n == 0) {
      budget -= kSilentReadCost;
    } else {
      result = -2;
      received.push_back(static_cast<char>(b));
      for (int i = 0; i <= highest; ++i)
        if (table[i] == b) {
          result = i;
          seen = true;
          break;
        }
    }
    CheckCancel();
  }
  return result;
}

void BootloaderSession::ReportIoError(OpenPort& port, int code) {
  // Once per session: a port that failed (a device unplugged, a hang-up) says why.
  if (port.ioErrorReported) return;
  port.ioErrorReported = true;
  ReportMessage("Ошибка при доступе к порту " + port.path + "\r" + std::to_string(code) + ": " +
                serial::SystemErrorText(code));
}

void BootloaderSession::RunSession(OpenPort& port, const FirmwareJob& job) {
  const serial::LineSettings bootSettings = LoaderDCB(static_cast<std::uint32_t>(job.bootSpeed));
  const auto writeBytes = [&](const std::uint8_t* data, std::size_t n) -> std::size_t {
    const long w = port.serial.Write(
        data, n, milliseconds(port.writeConstMs + kTimeoutPerByteMs * static_cast<int>(n)));
    if (w < 0) {
      ReportIoError(port, port.serial.LastError());
      return 0;
    }
    return static_cast<std::size_t>(w);
  };
  const auto writeError = [&](const std::string& text) {
    // A write cut short by a cancel is the cancel.
    CheckCancel();
    throw Exception(text);
  };

  if (!job.resetCommand.empty()) {
    ReportMessage("Reset device...");
    ApplyPortState(port, job.deviceSettings);
    (void)writeBytes(job.resetCommand.data(), job.resetCommand.size());
    port.serial.Drain();
    std::this_thread::sleep_for(milliseconds(kResetSettleMs));
    ApplyPortState(port, bootSettings);
  }

  ReportMessage("Waiting for loader...");
  ReportProgress(0);
  bool identitySeen = false;
  if (WaitForLoader(port, job.bootTimeoutMs, job.wake, job.identity, identitySeen) != kLoaderReady) {
    ReportMessage("Invalid command");
    throw Exception(job.portName + " write error ");
  }

  ReportMessage("Updating data...");
  port.serial.Purge();

  const TDataBuf& image = job.image;
  std::size_t position = 0;
  unsigned blockNumber = 1;
  std::uint8_t block[kBlockSize];
  while (position < image.size()) {
    CheckCancel();
    const std::size_t take = std::min(kBlockData, image.size() - position);
    block[0] = kSOH;
    block[1] = static_cast<std::uint8_t>(blockNumber);
    block[2] = static_cast<std::uint8_t>(255 - blockNumber);
    std::copy_n(image.data() + position, take, block + 3);
    std::fill(block + 3 + take, block + 3 + kBlockData, std::uint8_t{0xFF});
    const std::uint16_t crc = Crc16(block + 3, kBlockData, 0x1021, 0);
    block[131] = static_cast<std::uint8_t>(crc >> 8);
    block[132] = static_cast<std::uint8_t>(crc & 0xFF);
    position += take;

    if (writeBytes(block, kBlockSize) < kBlockSize) writeError(job.portName + " write error ");
    std::string received;
    int r = WaitForReply(port, job.frameTimeoutMs, ReplyCodes, 2, received);
    for (int extra = 0; r == 2 && extra < kExtraReadyWaits; ++extra)
      r = WaitForReply(port, job.frameTimeoutMs, ReplyCodes, 2, received);

    const std::string frame = std::to_string(blockNumber);
    if (r == 1) {
      for (int resend = 0; resend < kResends; ++resend) {
        ReportMessage("repeat ");
        port.serial.Purge();
        if (writeBytes(block, kBlockSize) < kBlockSize) writeError(" write error Frame " + frame);
        r = WaitForReply(port, job.frameTimeoutMs, ReplyCodes, 2, received);
        if (r == 0) break;
      }
      if (r != 0) throw Exception(" write error Frame " + frame);
    }
    if (r == -1) throw Exception("Frame " + frame + " ACK time out \r\n" + Display(received));
    if (r != 0) throw Exception("Frame " + frame + " ACK invalid\r\n" + Display(received));

    ReportProgress(static_cast<double>(position) / static_cast<double>(image.size()));
    blockNumber = (blockNumber + 1) % 256;
  }

  const std::uint8_t eot = kEOT;
  if (writeBytes(&eot, 1) != 1) writeError(job.portName + " write error ");

  bool success = false;
  std::uint8_t reply[kReportMax];
  int ioError = 0;
  const long n = ReadPort(port.serial, port.readConstMs, reply, sizeof reply, true, ioError);
  if (ioError != 0) ReportIoError(port, ioError);
  if (n > 0) {
    const std::string text = ReportText(reply, static_cast<std::size_t>(n));
    if (text.find(kSuccessText) != std::string::npos) {
      ReportMessage(kSuccessText);
      success = true;
    } else if (text.find(kFailText) != std::string::npos) {
      ReportMessage(kFailText);
    }
  }

  ReportProgress(1);
  CheckCancel();
  ReportMessage(success ? "Update success" : "Error!!! Update interrupted");
}

void BootloaderSession::SendFirmware(const FirmwareJob& job) {
  cancelFlag_.store(false);
  ReportProgress(0);

  OpenPort port;
  if (!OpenLoaderPort(port, serial::PortDevicePath(Trim(job.portName)), static_cast<std::uint32_t>(job.bootSpeed)))
    throw Exception(job.portName + " open error");

  struct Closer {
    BootloaderSession& self;
    OpenPort& port;
    ~Closer() {
      {
        std::lock_guard<std::mutex> lock(self.portMutex_);
        self.activePort_ = nullptr;
      }
      port.serial.Close();
      try {
        self.ReportProgress(1);
      } catch (...) {
        // a hook that throws while another error unwinds must not end the program
      }
    }
  } closer{*this, port};

  RunSession(port, job);
}

void BootloaderSession::SendFirmware(const std::string& portName, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                                     std::int32_t frameTimeoutMs, const std::string& identity,
                                     const std::string& wake, const TDataBuf& image, const TDataBuf& resetCommand,
                                     const serial::LineSettings& deviceSettings) {
  FirmwareJob job;
  job.portName = portName;
  job.bootSpeed = bootSpeed;
  job.bootTimeoutMs = bootTimeoutMs;
  job.frameTimeoutMs = frameTimeoutMs;
  job.identity = identity;
  job.wake = wake;
  job.image = image;
  job.resetCommand = resetCommand;
  job.deviceSettings = deviceSettings;
  SendFirmware(job);
}

BootloaderSession& ProgramSession() {
  static BootloaderSession session;
  return session;
}

void OnLoaderMessage(MessageHook hook) { ProgramSession().SetMessageHook(std::move(hook)); }
void OnLoaderProgress(ProgressHook hook) { ProgramSession().SetProgressHook(std::move(hook)); }
void RequestCancel() { ProgramSession().RequestCancel(); }
void CheckCancel() { ProgramSession().CheckCancel(); }
void ReportMessage(const std::string& text) { ProgramSession().ReportMessage(text); }
void ReportError(const std::string& text) { ProgramSession().ReportError(text); }
void ReportProgress(double value) { ProgramSession().ReportProgress(value); }
void ReportWaitProgress(double value) { ProgramSession().ReportWaitProgress(value); }
void SendFirmware(const std::string& portName, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                  std::int32_t frameTimeoutMs, const std::string& identity, const std::string& wake,
                  const TDataBuf& image, const TDataBuf& resetCommand,
                  const serial::LineSettings& deviceSettings) {
  ProgramSession().SendFirmware(portName, bootSpeed, bootTimeoutMs, frameTimeoutMs, identity, wake, image,
                                resetCommand, deviceSettings);
}

}  // namespace varo::bootloader

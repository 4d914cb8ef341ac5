#pragma once
// The bootloader session: resets a device into its bootloader, waits for it to
// announce itself and streams a firmware image to it as XMODEM-CRC blocks.
//
// A BootloaderSession carries its own hooks and cancel request, so several can
// run side by side (one per port). The free functions below are the
// program-wide face of one such object, as the window and the update run use.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "package/TDataBuf.h"
#include "serial/serial_port.h"

namespace varo::bootloader {

// Every failure of a session; its text is what the caller shows.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A cancel request reached a check point.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Cancel operation") {}
};

using MessageHook = std::function<void(const std::string& text)>;  // UTF-8 text
using ProgressHook = std::function<void(double value)>;

inline constexpr std::uint8_t kSOH = 0x01;
inline constexpr std::uint8_t kEOT = 0x04;
inline constexpr std::uint8_t kACK = 0x06;
inline constexpr std::uint8_t kNAK = 0x15;
inline constexpr std::uint8_t kLoaderReady = 0x43;  // "C"
inline constexpr std::size_t kBlockData = 128;
inline constexpr std::size_t kBlockSize = 133;
// Bytes a block may be answered with, by position: ACK, NAK, "C".
inline constexpr std::uint8_t ReplyCodes[3] = {kACK, kNAK, kLoaderReady};

// Port time-outs: a read or write of n bytes is bounded by constant + 2n ms.
inline constexpr int kTimeoutPerByteMs = 2;
inline constexpr int kReadTimeoutConstMs = 100;
inline constexpr int kWriteTimeoutConstMs = 100;
// One waiting cycle of the bootloader wait, its costs and the extra waits that
// tolerate "C" in place of a block's answer.
inline constexpr int kWaitCycleMs = 300;
inline constexpr int kSilentReadCost = 100;
inline constexpr int kByteReadCost = 5;
inline constexpr int kLoaderReadyCount = 3;
inline constexpr int kExtraReadyWaits = 11;
inline constexpr int kResends = 3;
inline constexpr int kResetSettleMs = 50;
inline constexpr std::size_t kReportMax = 64;

// Line settings of the bootloader phase before the speed is filled in: binary,
// 8 data bits, no parity, one stop bit, no flow control.
serial::LineSettings LoaderDCB(std::uint32_t baudRate);

// Everything one session needs, in the order the call takes it.
struct FirmwareJob {
  std::string portName;             // as the user names it (COM3, ttyUSB0, /dev/pts/4)
  std::int32_t bootSpeed = 0;       // baud rate of the bootloader phase
  std::int32_t bootTimeoutMs = 0;   // budget for the bootloader to announce itself
  std::int32_t frameTimeoutMs = 0;  // budget for each block's answer
  std::string identity;             // 8-bit text the bootloader is expected to send
  std::string wake;                 // 8-bit text sent at the start of every waiting cycle
  TDataBuf image;
  TDataBuf resetCommand;            // may be empty
  serial::LineSettings deviceSettings;
};

class BootloaderSession {
 public:
  BootloaderSession() = default;
  BootloaderSession(const BootloaderSession&) = delete;
  BootloaderSession& operator=(const BootloaderSession&) = delete;

  // Hooks are set while no session runs; an empty hook is not called.
  void SetMessageHook(MessageHook hook) { onMessage_ = std::move(hook); }
  void SetProgressHook(ProgressHook hook) { onProgress_ = std::move(hook); }

  // Any thread: the running session raises EAbort at its next check point; a
  // blocked port read or write returns at once. Cleared when a session starts.
  void RequestCancel();
  bool CancelRequested() const { return cancelFlag_.load(); }
  void CheckCancel() const;

  void ReportMessage(const std::string& text) const;
  void ReportError(const std::string& text) const;
  void ReportProgress(double value) const;
  void ReportWaitProgress(double value) const;

  // One whole session; throws Exception (EAbort on cancel). A closing report
  // without "update success." is not an error.
  void SendFirmware(const FirmwareJob& job);
  void SendFirmware(const std::string& portName, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                    std::int32_t frameTimeoutMs, const std::string& identity, const std::string& wake,
                    const TDataBuf& image, const TDataBuf& resetCommand,
                    const serial::LineSettings& deviceSettings);

 private:
  struct OpenPort;
  bool OpenLoaderPort(OpenPort& port, const std::string& name, std::uint32_t speed);
  void ApplyPortState(OpenPort& port, const serial::LineSettings& settings);
  bool SetPortTimeouts(OpenPort& port, int readConstMs, int writeConstMs);
  std::uint8_t WaitForLoader(OpenPort& port, std::int32_t timeoutMs, const std::string& wake,
                             const std::string& identity, bool& identitySeen);
  int WaitForReply(OpenPort& port, std::int32_t timeoutMs, const std::uint8_t* table, int highest,
                   std::string& received);
  void RunSession(OpenPort& port, const FirmwareJob& job);
  void ReportIoError(OpenPort& port, int code);

  MessageHook onMessage_;
  ProgressHook onProgress_;
  std::atomic<bool> cancelFlag_{false};
  std::mutex portMutex_;                    // guards activePort_ against RequestCancel
  serial::SerialPort* activePort_ = nullptr;
};

// The program-wide session and its face. OnLoaderMessage / OnLoaderProgress
// set (or, with an empty hook, clear) its hooks.
BootloaderSession& ProgramSession();
void OnLoaderMessage(MessageHook hook);
void OnLoaderProgress(ProgressHook hook);
void RequestCancel();
void CheckCancel();
void ReportMessage(const std::string& text);
void ReportError(const std::string& text);
void ReportProgress(double value);
void ReportWaitProgress(double value);
void SendFirmware(const std::string& portName, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                  std::int32_t frameTimeoutMs, const std::string& identity, const std::string& wake,
                  const TDataBuf& image, const TDataBuf& resetCommand,
                  const serial::LineSettings& deviceSettings);

}  // namespace varo::bootloader

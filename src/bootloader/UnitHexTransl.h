#pragma once
// The bootloader session: resets a device into its bootloader, waits for it to
// announce itself and streams a firmware image to it as XMODEM-CRC blocks.
//
// A BootloaderSession carries its own hooks and cancel token, so several can
// run side by side (one per port). The free functions below are the
// program-wide face of one such object, as the window and the update run use.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bootloader/session_facts.h"
#include "bootloader/shared_image.h"
#include "package/TDataBuf.h"
#include "serial/byte_link.h"
#include "serial/link_factory.h"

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

// The port could not be opened: the device was not touched.
class EPortOpen : public Exception {
 public:
  using Exception::Exception;
};

// No bootloader announced itself within the boot time-out: the device did not
// restart on the reset command (or, without one, was not started by hand).
class ENoLoader : public Exception {
 public:
  using Exception::Exception;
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

// Port time-outs: a read or write of n bytes is bounded by constant + n × per byte.
inline constexpr std::chrono::milliseconds kTimeoutPerByte{2};
inline constexpr std::chrono::milliseconds kReadTimeoutConst{100};
inline constexpr std::chrono::milliseconds kWriteTimeoutConst{100};
// One cycle of the wait for the loader: the wake text, then reads until its
// budget is spent; a silent read costs more than one that brought bytes.
inline constexpr std::chrono::milliseconds kWaitCycle{300};
inline constexpr std::chrono::milliseconds kSilentReadCost{100};
inline constexpr std::chrono::milliseconds kByteReadCost{5};
// Time the device's firmware gets to restart into its bootloader after the
// reset command went out.
inline constexpr std::chrono::milliseconds kResetSettle{50};
inline constexpr int kLoaderReadyCount = 3;   // "C" in a row that announce the loader
inline constexpr int kExtraReadyWaits = 11;   // waits that tolerate "C" in place of a block's answer
// Resends of one block (or of EOT), whatever asked for them: a NAK, a reply
// that never came, or a garbled one. Ten, as XMODEM senders keep.
inline constexpr int kResends = 10;
inline constexpr std::size_t kReportMax = 64; // bytes of the closing report read
// Progress values above 1 show a running bar; the wait for the loader reports
// its fraction shifted by this much.
inline constexpr double kWaitProgressBase = 1.01;

// Line settings of the bootloader phase: binary 8N1 without flow control.
serial::LineSettings LoaderDCB(std::uint32_t baudRate);

// The session's last message when the device did not report success.
inline constexpr char kUpdateInterrupted[] = "Error!!! Update interrupted";

// How a session that raised nothing ended: the device's own verdict.
struct SessionOutcome {
  bool updated = false;  // the closing report held "update success."
  // "update success.", "update fail.", or whatever else the device said after
  // EOT (display text, control characters left out); empty when it was silent.
  std::string report;
};

// Everything one session needs, in the order the call takes it.
struct FirmwareJob {
  std::string portName;             // as the user names it (COM3, ttyUSB0, /dev/pts/4)
  std::int32_t bootSpeed = 0;       // baud rate of the bootloader phase
  std::int32_t bootTimeoutMs = 0;   // budget for the bootloader to announce itself
  std::int32_t frameTimeoutMs = 0;  // budget for each block's answer
  std::string identity;             // 8-bit text the bootloader is expected to send
  std::string wake;                 // 8-bit text sent at the start of every waiting cycle
  SharedImage image;
  TDataBuf resetCommand;            // may be empty
  serial::LineSettings deviceSettings;
};

class BootloaderSession {
 public:
  // Without a link every session opens a serial port by the job's name; with
  // one (a test's scripted link), every session opens, uses and closes that.
  explicit BootloaderSession(serial::ByteLink* link = nullptr) : link_(link) {}
  // Without a link of its own, every session opens the link this factory
  // makes for the job's port (empty: the system's serial port).
  void SetLinkFactory(serial::LinkFactory links) { links_ = std::move(links); }
  BootloaderSession(const BootloaderSession&) = delete;
  BootloaderSession& operator=(const BootloaderSession&) = delete;

  // Hooks are set while no session runs; an empty hook is not called. The
  // event hook hears every event; the message hook the history line each
  // makes, the progress hook the progress values.
  void SetEventHook(EventHook hook) { on_event_ = std::move(hook); }
  void SetMessageHook(MessageHook hook) { on_message_ = std::move(hook); }
  void SetProgressHook(ProgressHook hook) { on_progress_ = std::move(hook); }

  // The token the next sessions obey (each session starts with a fresh one).
  // A cancel stays with its token: hand a new token for a new run.
  void SetCancelToken(CancelHandle token);
  CancelHandle Token() const;
  // Any thread: cancels the current token; the running session raises
  // EAbort at its next check point, one not begun yet touches no device.
  void RequestCancel();
  bool CancelRequested() const { return Token()->Cancelled(); }
  void CheckCancel() const;

  void ReportMessage(const std::string& text) const;
  void ReportError(const std::string& text) const;
  void ReportProgress(double value) const;
  void ReportWaitProgress(double value) const;

  // One whole session, its facts on success and on failure alike; it throws
  // nothing a session or its hooks raise.
  SessionFacts Transfer(const FirmwareJob& job);
  SessionFacts Transfer(const FirmwareJob& job, CancelHandle token);

  // The same session; a failure throws Exception (EAbort on cancel). A
  // closing report without "update success." raises nothing, but the outcome
  // says the device was not updated: callers count that port as failed.
  SessionOutcome SendFirmware(const FirmwareJob& job);
  SessionOutcome SendFirmware(const std::string& portName, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                    std::int32_t frameTimeoutMs, const std::string& identity, const std::string& wake,
                    const TDataBuf& image, const TDataBuf& resetCommand,
                    const serial::LineSettings& deviceSettings);

 private:
  struct OpenPort;
  // Why a session ends early; each has its fixed message.
  enum class Failure { kPortOpen, kPortWrite, kNoLoader, kBlockResend, kBlockRefused, kReplyTimeOut, kReplyInvalid };
  [[noreturn]] void Fail(Failure what, const FirmwareJob& job, unsigned block = 0,
                         const std::string& received = {});
  void Emit(const SessionEvent& event) const;
  void Emit(SessionEvent::Kind kind, std::string text = {}) const;
  void RunSteps(const FirmwareJob& job);
  void NoteResend(unsigned block);

  bool OpenLoaderPort(OpenPort& port, const std::string& name, std::uint32_t speed);
  void ApplyPortState(OpenPort& port, const serial::LineSettings& settings);
  bool SetPortTimeouts(OpenPort& port, std::chrono::milliseconds readConst, std::chrono::milliseconds writeConst);
  std::uint8_t WaitForLoader(OpenPort& port, std::int32_t timeoutMs, const std::string& wake,
                             const std::string& identity, bool& identitySeen);
  int WaitForReply(OpenPort& port, std::int32_t timeoutMs, const std::uint8_t* table, int highest,
                   std::string& received);

  // The session's steps, in order.
  void ResetDevice(OpenPort& port, const FirmwareJob& job);
  void AwaitLoader(OpenPort& port, const FirmwareJob& job);
  void SendImage(OpenPort& port, const FirmwareJob& job);
  void SendBlock(OpenPort& port, const FirmwareJob& job, const std::uint8_t* block, unsigned number);
  int AwaitBlockAnswer(OpenPort& port, const FirmwareJob& job, std::string& received);
  SessionOutcome FinishTransfer(OpenPort& port, const FirmwareJob& job);

  std::size_t WriteBytes(OpenPort& port, const std::uint8_t* data, std::size_t count);
  long ReadPort(OpenPort& port, std::uint8_t* buffer, std::size_t count, bool untilSuccess);
  void ReportIoError(OpenPort& port, int code);

  serial::ByteLink* link_;
  serial::LinkFactory links_;
  EventHook on_event_;
  MessageHook on_message_;
  ProgressHook on_progress_;
  mutable std::mutex token_mutex_;  // guards token_ against RequestCancel from another thread
  CancelHandle token_ = NewCancelToken();
  SessionFacts facts_;  // the running session's, its thread's alone
  bool io_error_seen_ = false;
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
SessionOutcome SendFirmware(const std::string& portName, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                            std::int32_t frameTimeoutMs, const std::string& identity, const std::string& wake,
                            const TDataBuf& image, const TDataBuf& resetCommand,
                            const serial::LineSettings& deviceSettings);

}  // namespace varo::bootloader

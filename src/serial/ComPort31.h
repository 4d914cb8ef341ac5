#pragma once
// The serial terminal: one open port with its line settings, and blocking
// transfers on the caller's thread, each bounded by a time budget and
// stoppable by a cancel flag from any other thread.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/Comuns.h"
#include "serial/byte_link.h"
#include "serial/frame_codec.h"

namespace varo::serial {

// Shows an opening failure to a person. The window puts up a message box;
// without one installed the text goes to standard error.
class ErrorPresenter {
 public:
  virtual ~ErrorPresenter() = default;
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
};
void SetErrorPresenter(ErrorPresenter* presenter);  // nullptr: standard error

// Granularity of the system clock in milliseconds; time-outs are rounded up
// to a multiple of it. 1 ms here.
std::uint32_t SystemClockGranularityMs();

class tRSTerminal {
 public:
  // Receives each line of the transfer log, without line end.
  using LogSink = std::function<void(const std::string& line)>;

  // A serial port opened by name.
  tRSTerminal(const std::string& aComName, bool ShowError);
  tRSTerminal(const tComParam& aComParam, bool ShowError);
  // Any other link (a test's scripted one); the terminal opens it by the
  // record's name as it would open a port, and closes it at its end (none
  // given: a serial port). A link shared with its giver outlives the terminal.
  tRSTerminal(std::shared_ptr<ByteLink> link, const tComParam& aComParam, bool ShowError);
  virtual ~tRSTerminal();
  tRSTerminal(const tRSTerminal&) = delete;
  tRSTerminal& operator=(const tRSTerminal&) = delete;

  // Closes the port if open and opens it anew with these parameters.
  // (Called from the constructor, it runs this class's version.)
  virtual void CreateHandler(const tComParam& aComParam, bool ShowError);

  // --- line settings
  bool SetComSetting(const LineSettings& aDCB);
  bool SetComSetting(std::int32_t ComSpeed, std::uint8_t comByteSize, std::uint8_t ComParity,
                     std::uint8_t ComStopBits, std::uint8_t ComOutState, std::int32_t aflags);
  bool SetComParam(const tComParam& Newparam);
  void SetComSpeed(std::int32_t ComSpeed);
  // The driver's modem status bits; 0 when the driver cannot tell.
  std::uint32_t GetModemStatus() const;
  bool SetTimeOut(std::uint32_t aRead, std::uint32_t aWrite);
  std::int32_t DoSetupWindow(std::uintptr_t Owner_HWND, std::int32_t& WinError);

  // --- transfers (all block the calling thread)
  std::int32_t WriteRead(const std::uint8_t* SendData, std::int32_t SDLen, std::uint8_t* RecData,
                         std::int32_t RDLen, std::int32_t TimeOutMS);
  std::int32_t WriteReadSimple(const std::uint8_t* SendData, std::int32_t SDLen, std::uint8_t* RecData,
                               std::int32_t RDLen, std::int32_t TimeOutMS);
  bool WriteReadFrame(const std::uint8_t* SData, std::int32_t SDLen, std::uint8_t* ReadFrameBuf,
                      std::int32_t MaxReadFrameLen, std::int32_t TimeOutMS, std::uint8_t& FrameSum,
                      std::int32_t& Received);
  std::int32_t WaitForStr(const std::string& SendStr, const std::vector<std::string>& WaitStr,
                          std::int32_t TimeOutMS, std::string& ResString, std::string& ResDump,
                          bool WaitReturn);
  std::int32_t WaitForStr(const std::string& SendStr, const std::vector<std::string>& WaitStr,
                          std::int32_t TimeOutMS, std::string& ResString, bool WaitReturn);
  virtual void Purge();
  // May be called from any thread: a transfer in progress returns at once.
  virtual void Cancel();
  virtual void CancelRestore();

  // --- the thread in form only: its body never needs to run
  void Suspend() { SetSuspended(true); }
  void Resume() { SetSuspended(false); }
  bool Suspended() const { return suspended_; }
  void SetSuspended(bool value);
  std::int32_t ReturnValue() const { return return_value_.load(); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  // --- properties
  const std::string& ErrorMSG() const { return FErrorMSG; }
  bool CanceledState() const { return link_->Cancelled(); }
  std::uint32_t IOErrorCode() const { return FIOError.load(); }
  std::string IOErrorCodeStr() const;
  const tComParam& ComParam() const { return FComParam; }
  bool CTS_Status() const { return (GetModemStatus() & kModemCTS) != 0; }
  bool DSR_Status() const { return (GetModemStatus() & kModemDSR) != 0; }
  bool RING_Status() const { return (GetModemStatus() & kModemRING) != 0; }
  bool RLSD_Status() const { return (GetModemStatus() & kModemRLSD) != 0; }
  bool ComDTR() const { return FComDTR; }
  void SetComDTR(bool value);
  bool ComRTS() const { return FComRTS; }
  void SetComRTS(bool value);
  bool Initialized() const { return FInitialized && FIOError.load() == 0; }
  const std::string& ModemInitStr() const { return FComParam.ModeminitStr; }
  void SetModemInitStr(const std::string& value) { FComParam.ModeminitStr = value; }
  bool ToneNumber() const { return FComParam.ToneNumber != 0; }
  void SetToneNumber(bool value) { FComParam.ToneNumber = value ? 1 : 0; }
  std::int32_t MaxReadBufferLength() const { return FMaxReadBufferLength; }
  void SetMaxReadBufferLength(std::int32_t value);
  std::size_t ReadBufferSize() const { return FCReadBuffer.size(); }

  // Time-outs in force (rounded) and the rounding granularity (0: none).
  std::int32_t ReadTimeOut() const { return FReadTO; }
  std::int32_t WriteTimeOut() const { return FWriteTO; }
  void SetClockGranularity(std::uint32_t ms) { granularity_ms_ = ms; }
  std::uint32_t ClockGranularity() const { return granularity_ms_; }

  // The open link (the handle of this terminal).
  ByteLink& ComHandle() { return *link_; }

  // Transfer log switch and where its lines go.
  std::atomic<bool> LogMode{false};
  void SetLogSink(LogSink sink);

 protected:
  // Hook after every buffered port read; empty here.
  virtual void DataReceived(const std::uint8_t* buffer, std::uint32_t count);
  // Thread body: sets the return value to -1 and ends.
  virtual void Execute();
  // Records a failed port call: the code sticks and the cancel flag rises.
  void SetIOError(std::uint32_t code);
  // One byte from the read buffer, refilled by one port read when empty.
  int ReadByte(std::uint8_t& byte);

 private:
  std::chrono::milliseconds ReadWait() const;
  std::chrono::milliseconds WriteWait() const;
  // Hands received bytes to take_byte until it returns true (done). Each byte
  // renews the budget of timeOutMs; each empty port read spends FReadTO of it.
  // Also ends on cancel or termination. The body runs at least once.
  template <class TakeByte>
  void ReceiveWithinSilenceBudget(std::int32_t timeOutMs, TakeByte take_byte);
  void SendNoWait(const std::uint8_t* data, std::int32_t len);
  void LogData(const char* direction, const std::uint8_t* data, std::size_t len, std::uint8_t sum);
  void LogStr(const char* direction, const std::string& text);

  std::vector<std::uint8_t> FCReadBuffer;
  std::uint32_t FCReadBufferLen = 0;
  std::int32_t FCReadBufferPos = 0;
  std::int32_t FMaxReadBufferLength = 256;
  std::string FErrorMSG;
  bool FInitialized = false;
  bool FComDTR = false;
  bool FComRTS = false;
  tComParam FComParam;
  std::int32_t FReadTO = 0;
  std::int32_t FWriteTO = 0;
  std::atomic<std::uint32_t> FIOError{0};
  std::shared_ptr<ByteLink> link_;
  std::uint32_t granularity_ms_ = SystemClockGranularityMs();
  std::array<std::uint8_t, wire::kFrameBufferSize> frame_{};

  std::atomic<bool> terminated_{false};
  bool suspended_ = true;
  std::thread thread_;
  std::atomic<std::int32_t> return_value_{0};

  std::mutex log_mutex_;
  LogSink log_sink_;
};

}  // namespace varo::serial

// The serial terminal tRSTerminal: opening, line settings, time budgets,
// framed, raw and text transfers, and the transfer log.
#include "serial/ComPort31.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "platform/program_path.h"
#include "serial/open_diagnosis.h"
#include "serial/serial_port.h"
#include "serial/tracing_link.h"
#include "serial/transfer_log.h"

namespace varo::serial {

namespace {

using std::chrono::milliseconds;

// Bytes each port read asks for until SetMaxReadBufferLength changes it.
constexpr std::int32_t kDefaultReadBufferLength = 256;
// Bytes the read buffer holds beyond the length each port read asks for.
constexpr std::int32_t kReadBufferSlack = 16;
// Time-outs a freshly opened port gets until its user sets its own.
constexpr milliseconds kOpenReadTimeOut{100};
constexpr milliseconds kOpenWriteTimeOut{200};
// A time-out of 0 means "no time limit" to the driver; a wait is then ended
// by data or by Cancel.
constexpr milliseconds kNoTimeLimit = std::chrono::hours(24);

// Atomic, so the presenter can be set from one thread while another thread reports an error.
std::atomic<ErrorPresenter*> g_presenter{nullptr};

std::string ExecutableFileName() { return ProgramFileName(); }

// With no presenter set, the error goes to standard error as "caption: text".
void PresentError(const std::string& caption, const std::string& text) {
  if (ErrorPresenter* p = g_presenter.load()) {
    p->ShowError(caption, text);
  } else {
    std::cerr << caption << ": " << text << '\n';
  }
}

// Every control character and the space count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Trims blanks at both ends, then drops one trailing colon: "  COM3: " becomes "COM3".
std::string NormalisePortName(const std::string& name) {
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && IsBlank(name[first])) ++first;
  while (last > first && IsBlank(name[last - 1])) --last;
  std::string result = name.substr(first, last - first);
  if (!result.empty() && result.back() == ':') result.pop_back();
  return result;
}

// Rounds up to a multiple of granularity: 15 with 10 gives 20. A granularity of 0 leaves the value
// unchanged.
std::uint32_t RoundUp(std::uint32_t value, std::uint32_t granularity) {
  if (granularity == 0 || value % granularity == 0) return value;
  return (value / granularity + 1) * granularity;
}

}  // namespace

void SetErrorPresenter(ErrorPresenter* presenter) { g_presenter.store(presenter); }

std::uint32_t SystemClockGranularityMs() { return 1; }

// Uses DefaultComParam with only the port name replaced.
tRSTerminal::tRSTerminal(const std::string& aComName, bool ShowError)
    : tRSTerminal(
          [&] {
            tComParam p = DefaultComParam;
            p.Name = aComName;
            return p;
          }(),
          ShowError) {}

tRSTerminal::tRSTerminal(const tComParam& aComParam, bool ShowError)
    : tRSTerminal(TracedWhenOn(std::make_unique<SerialPort>()), aComParam, ShowError) {}

// A null link is replaced by a plain SerialPort, so link_ is never null.
tRSTerminal::tRSTerminal(std::shared_ptr<ByteLink> link, const tComParam& aComParam, bool ShowError)
    : link_(link ? std::move(link) : std::make_shared<SerialPort>()) {
  FComParam = aComParam;
  // The read buffer is sized before CreateHandler, so the port can be read as soon as it opens.
  SetMaxReadBufferLength(kDefaultReadBufferLength);
  CreateHandler(FComParam, ShowError);
}

tRSTerminal::~tRSTerminal() {
  // Order matters. The flag and Cancel end any wait in progress, the thread is joined, and only
  // then is the link closed under it.
  terminated_.store(true, std::memory_order_release);
  Cancel();
  Purge();
  if (thread_.joinable()) thread_.join();
  link_->Close();
}

void tRSTerminal::CreateHandler(const tComParam& aComParam, bool ShowError) {
  FErrorMSG.clear();
  // Reopening always starts from a closed link and an empty read buffer. An empty device path is
  // reported as ENOENT.
  link_->Close();
  FInitialized = false;
  FCReadBufferPos = 0;
  FCReadBufferLen = 0;
  FComParam = aComParam;
  FComParam.Name = NormalisePortName(aComParam.Name);
  const std::string path = PortDevicePath(FComParam.Name);
  FIOError.store(0);
  int openError = 0;
  if (path.empty()) {
    openError = ENOENT;
  } else if (!link_->Open(path)) {
    openError = link_->LastError();
  }
  // Start-up time-outs and the stored line settings are applied only to a port that actually
  // opened.
  if (link_->IsOpen()) {
    FInitialized = true;
    SetTimeOut(static_cast<std::uint32_t>(kOpenReadTimeOut.count()),
               static_cast<std::uint32_t>(kOpenWriteTimeOut.count()));
    SetComSetting(FComParam.DCB);
  } else {
    FIOError.store(static_cast<std::uint32_t>(openError));
  }
  if (!Initialized()) {
    // The message joins the port name, the error code, its system text and an open-failure suffix.
    // It is shown only when ShowError is set.
    FErrorMSG = "Error at opening COM port " + FComParam.Name + "\r" + std::to_string(openError) + ":" +
                SystemErrorText(openError) + OpenFailureSuffix(path, openError);
    if (ShowError) PresentError("Error (" + ExecutableFileName() + ")", FErrorMSG);
  }
}

// --- line settings

bool tRSTerminal::SetComSetting(const LineSettings& aDCB) {
  // The settings are stored even on a closed port, so a later open applies them.
  FComParam.DCB = aDCB;
  return link_->IsOpen() && link_->ApplyLineSettings(aDCB);
}

bool tRSTerminal::SetComSetting(std::int32_t ComSpeed, std::uint8_t comByteSize, std::uint8_t ComParity,
                                std::uint8_t ComStopBits, std::uint8_t ComOutState, std::int32_t aflags) {
  LineSettings dcb = DefaultComParam.DCB;
  dcb.baudRate = static_cast<std::uint32_t>(ComSpeed);
  dcb.parity = ComParity;
  dcb.stopBits = ComStopBits;
  dcb.byteSize = comByteSize;
  dcb.flags = static_cast<std::uint32_t>(aflags);
  const bool accepted = SetComSetting(dcb);
  // Bit value 2 of ComOutState drives DTR and 1 drives RTS, so 3 raises both. The return value
  // reflects only the line settings.
  SetComDTR((ComOutState & 2) != 0);
  SetComRTS((ComOutState & 1) != 0);
  return accepted;
}

// The new parameters are always stored. A renamed or closed port gets false, and its settings wait
// for CreateHandler.
bool tRSTerminal::SetComParam(const tComParam& Newparam) {
  const bool nameChanged = Newparam.Name != FComParam.Name;
  const bool closed = !link_->IsOpen();
  FComParam = Newparam;
  if (nameChanged || closed) return false;
  SetComSetting(Newparam.DCB);
  return true;
}

void tRSTerminal::SetComSpeed(std::int32_t ComSpeed) {
  if (link_->IsOpen()) link_->SetBaudRate(static_cast<std::uint32_t>(ComSpeed));
}

// Returns 0 when the port is closed or the link reports no status.
std::uint32_t tRSTerminal::GetModemStatus() const {
  if (!link_->IsOpen()) return 0;
  return link_->ModemStatus().value_or(0);
}

bool tRSTerminal::SetTimeOut(std::uint32_t aRead, std::uint32_t aWrite) {
  // With a granularity of 16 ms, a read time-out of 100 is stored as 112.
  FReadTO = static_cast<std::int32_t>(RoundUp(aRead, granularity_ms_));
  FWriteTO = static_cast<std::int32_t>(RoundUp(aWrite, granularity_ms_));
  // The port takes its time-outs per call, so storing them is applying them.
  return FInitialized && link_->IsOpen();
}

std::int32_t tRSTerminal::DoSetupWindow(std::uintptr_t Owner_HWND, std::int32_t& WinError) {
  tComParam param = FComParam;
  // The dialog edits a copy, so a cancelled dialog leaves FComParam as it was.
  const bool ok = ComConfigDialog(Owner_HWND, param, WinError);
  if (ok) SetComSetting(param.DCB);
  return ok ? 1 : 0;
}

void tRSTerminal::SetComDTR(bool value) {
  // The flag follows the line only when the link accepted the change.
  if (link_->IsOpen() && link_->SetDTR(value)) FComDTR = value;
}

void tRSTerminal::SetComRTS(bool value) {
  if (link_->IsOpen() && link_->SetRTS(value)) FComRTS = value;
}

std::string tRSTerminal::IOErrorCodeStr() const { return SystemErrorText(static_cast<int>(FIOError.load())); }

void tRSTerminal::SetMaxReadBufferLength(std::int32_t value) {
  // The length is at least 1. The buffer is that plus kReadBufferSlack, but never smaller than the
  // bytes still unread.
  if (value < 1) value = 1;
  FMaxReadBufferLength = value;
  // Bytes not yet handed out stay: shrinking waits until they are gone.
  FCReadBuffer.resize(std::max<std::size_t>(static_cast<std::size_t>(value + kReadBufferSlack), FCReadBufferLen));
}

// --- the idle thread

void tRSTerminal::SetSuspended(bool value) {
  // The body ends at once; resuming runs it once, suspending has nothing to stop.
  if (!value && suspended_ && !thread_.joinable()) thread_ = std::thread([this] { Execute(); });
  // A thread is started only when leaving suspension with no joinable thread, so a finished,
  // unjoined thread is not restarted.
  suspended_ = value;
}

void tRSTerminal::Execute() { return_value_.store(-1); }

void tRSTerminal::DataReceived(const std::uint8_t*, std::uint32_t) {}

// --- transfers

void tRSTerminal::SetIOError(std::uint32_t code) {
  // A nonzero code also cancels the link, so transfer loops checking Cancelled stop.
  FIOError.store(code);
  if (code != 0) link_->Cancel();
}

std::chrono::milliseconds tRSTerminal::ReadWait() const {
  // A time-out of 0 or less becomes kNoTimeLimit.
  return FReadTO > 0 ? milliseconds(FReadTO) : kNoTimeLimit;
}

std::chrono::milliseconds tRSTerminal::WriteWait() const {
  return FWriteTO > 0 ? milliseconds(FWriteTO) : kNoTimeLimit;
}

template <class TakeByte>
void tRSTerminal::ReceiveWithinSilenceBudget(std::int32_t timeOutMs, TakeByte take_byte) {
  // The budget is a silence allowance. It resets on every byte and loses FReadTO per empty read.
  // With 300 ms and FReadTO 100, the fourth empty read in a row ends it.
  std::int64_t budget = timeOutMs;
  bool done = false;
  do {
    std::uint8_t b = 0;
    if (ReadByte(b) != 0) {
      budget = timeOutMs;
      done = take_byte(b);
    } else {
      budget -= FReadTO;
    }
  } while (!done && budget >= 0 && !link_->Cancelled() && !Terminated());
}

int tRSTerminal::ReadByte(std::uint8_t& byte) {
  // The buffer is refilled only once it is used up. A failed read records its error and counts as
  // 0 bytes.
  if (static_cast<std::uint32_t>(FCReadBufferPos) >= FCReadBufferLen) {
    FCReadBuffer.resize(static_cast<std::size_t>(FMaxReadBufferLength + kReadBufferSlack));
    long n = link_->Read(FCReadBuffer.data(), static_cast<std::size_t>(FMaxReadBufferLength), ReadWait());
    if (n < 0) {
      SetIOError(static_cast<std::uint32_t>(link_->LastError()));
      n = 0;
    }
    FCReadBufferLen = static_cast<std::uint32_t>(n);
    FCReadBufferPos = 0;
    // DataReceived sees every refill, including empty ones.
    DataReceived(FCReadBuffer.data(), FCReadBufferLen);
  }
  if (static_cast<std::uint32_t>(FCReadBufferPos) < FCReadBufferLen) {
    byte = FCReadBuffer[static_cast<std::size_t>(FCReadBufferPos++)];
    return 1;
  }
  return 0;
}

void tRSTerminal::SendNoWait(const std::uint8_t* data, std::int32_t len) {
  // The tty layer takes the bytes into its own queue, so the write ends as
  // soon as they are queued; only a full queue makes it wait (up to FWriteTO).
  if (link_->Write(data, static_cast<std::size_t>(len), WriteWait()) < 0)
    SetIOError(static_cast<std::uint32_t>(link_->LastError()));
}

std::int32_t tRSTerminal::WriteRead(const std::uint8_t* SendData, std::int32_t SDLen, std::uint8_t* RecData,
                                    std::int32_t RDLen, std::int32_t TimeOutMS) {
  if (SDLen > 0) {
    SendNoWait(SendData, SDLen);
    if (LogMode) LogData("Wr", SendData, static_cast<std::size_t>(SDLen), 0);
  }
  std::int32_t stored = 0;
  if (RDLen > 0) {
    // Stops after RDLen bytes or when the silence budget runs out. The return value is the count
    // actually stored.
    ReceiveWithinSilenceBudget(TimeOutMS, [&](std::uint8_t b) {
      RecData[stored++] = b;
      return stored >= RDLen;
    });
    if (LogMode) LogData("Rd", RecData, static_cast<std::size_t>(stored), 0);
  }
  return stored;
}

std::int32_t tRSTerminal::WriteReadSimple(const std::uint8_t* SendData, std::int32_t SDLen, std::uint8_t* RecData,
                                          std::int32_t RDLen, std::int32_t /*TimeOutMS*/) {
  if (SDLen > 0) {
    SendNoWait(SendData, SDLen);
    if (LogMode) LogData("Wr", SendData, static_cast<std::size_t>(SDLen), 0);
  }
  if (RDLen <= 0) return 0;
  // A line may come in pieces (USB adapters, a loader that interleaves "C"):
  // collect until RDLen bytes are there or the read time-out in force is over.
  LinkClock& clock = link_->Clock();
  const auto deadline = clock.Now() + ReadWait();
  std::int32_t got = 0;
  while (got < RDLen && !link_->Cancelled()) {
    // Rounding up keeps a leftover fraction of a millisecond from reading as zero too early.
    const auto left = std::chrono::ceil<milliseconds>(deadline - clock.Now());
    if (left <= milliseconds::zero()) break;
    const long n = link_->Read(RecData + got, static_cast<std::size_t>(RDLen - got), left);
    if (n < 0) {
      SetIOError(static_cast<std::uint32_t>(link_->LastError()));
      break;
    }
    got += static_cast<std::int32_t>(n);
  }
  return got;
}

bool tRSTerminal::WriteReadFrame(const std::uint8_t* SData, std::int32_t SDLen, std::uint8_t* ReadFrameBuf,
                                 std::int32_t MaxReadFrameLen, std::int32_t TimeOutMS, std::uint8_t& FrameSum,
                                 std::int32_t& Received) {
  Received = 0;
  // FrameSum stays 255 and Received stays 0 when nothing is sent or received.
  FrameSum = 255;
  bool result = false;
  if (SDLen > 0) {
    const std::size_t len =
        wire::EncodeFrame(std::span<const std::uint8_t>(SData, static_cast<std::size_t>(SDLen)), frame_.data());
    // An encoder result of 0 fails the call before anything is written.
    if (len == 0) return false;
    // Logged before it goes out: the reply may be logged by another thread
    // as soon as it is out.
    if (LogMode) LogData("Wr", frame_.data(), len, 0);
    const long written = link_->Write(frame_.data(), len, WriteWait());
    if (written < 0) SetIOError(static_cast<std::uint32_t>(link_->LastError()));
    result = written == static_cast<long>(len);
    // A send-only call returns whether the whole encoded frame went out.
    if (MaxReadFrameLen <= 0) return result;
  }
  // A call that neither sends nor reads returns false.
  if (MaxReadFrameLen <= 0) return false;

  result = false;
  wire::FrameReceiver rx(ReadFrameBuf, MaxReadFrameLen);
  ReceiveWithinSilenceBudget(TimeOutMS, [&](std::uint8_t b) { return rx.Push(b); });
  if (LogMode) LogData("Rd", ReadFrameBuf, static_cast<std::size_t>(rx.Count()), rx.Sum());

  Received = rx.Count();
  // A receive that filled the buffer to within one byte reports the sum but returns false.
  if (rx.Count() >= MaxReadFrameLen - 1) {
    FrameSum = rx.Sum();
  } else if (rx.Ended()) {
    FrameSum = rx.Sum();
    result = rx.Sum() == 0;
    // A frame counts as good only if it ended and its sum is 0. Received then excludes two of the
    // bytes the receiver counted.
    Received = rx.Count() - 2;
  }
  return result;
}

std::int32_t tRSTerminal::WaitForStr(const std::string& SendStr, const std::vector<std::string>& WaitStr,
                                     std::int32_t TimeOutMS, std::string& ResString, std::string& ResDump,
                                     bool WaitReturn) {
  ResString.clear();
  ResDump.clear();
  std::int32_t result = -1;
  if (!SendStr.empty()) {
    SendNoWait(reinterpret_cast<const std::uint8_t*>(SendStr.data()), static_cast<std::int32_t>(SendStr.size()));
    if (LogMode) LogStr("Wr", SendStr);
  }
  // The list is tried in order, so the earliest entry found wins, not the earliest position.
  // ResString is trimmed to start at the match.
  const auto findExpected = [&] {
    for (std::size_t i = 0; i < WaitStr.size(); ++i) {
      const std::size_t at = ResString.find(WaitStr[i]);
      if (at != std::string::npos) {
        ResString.erase(0, at);
        return static_cast<std::int32_t>(i);
      }
    }
    return std::int32_t{-1};
  };
  // An empty list, or an empty first text, reads nothing and returns -1.
  if (!WaitStr.empty() && !WaitStr.front().empty()) {
    ReceiveWithinSilenceBudget(TimeOutMS, [&](std::uint8_t b) {
      const char c = static_cast<char>(b);
      ResDump.push_back(c);
      if (WaitReturn) {
        // Texts are tested at each line end; the line end itself is never kept.
        if (c != '\r') {
          ResString.push_back(c);
        } else {
          result = findExpected();
        }
      } else {
        // Without waiting for line ends every byte counts and the texts
        // are tested after each one.
        ResString.push_back(c);
        result = findExpected();
      }
      return result >= 0;
    });
    if (LogMode) LogStr("Rd", ResDump);
  }
  // On a miss ResString is emptied, while ResDump keeps every byte read.
  if (result < 0) ResString.clear();
  return result;
}

std::int32_t tRSTerminal::WaitForStr(const std::string& SendStr, const std::vector<std::string>& WaitStr,
                                     std::int32_t TimeOutMS, std::string& ResString, bool WaitReturn) {
  std::string dump;
  return WaitForStr(SendStr, WaitStr, TimeOutMS, ResString, dump, WaitReturn);
}

// Bytes already buffered locally are dropped along with the port's queues.
void tRSTerminal::Purge() {
  if (link_->IsOpen()) link_->Purge();
  FCReadBufferPos = 0;
  FCReadBufferLen = 0;
}

void tRSTerminal::Cancel() { link_->Cancel(); }

// After Cancel, every transfer loop stops at once until this clears the flag.
void tRSTerminal::CancelRestore() { link_->ClearCancel(); }

// --- transfer log

void tRSTerminal::SetLogSink(LogSink sink) {
  std::lock_guard lock(log_mutex_);
  log_sink_ = std::move(sink);
}

void tRSTerminal::LogData(const char* direction, const std::uint8_t* data, std::size_t len, std::uint8_t sum) {
  // Lines are formatted outside the lock. The sink is called under the lock, so a head and its
  // data stay adjacent across threads.
  const std::string head = TransferLogDataHead(direction, TransferLogTime(std::chrono::system_clock::now()), len, sum);
  const std::string bytes = TransferLogHex(data, len);
  std::lock_guard lock(log_mutex_);
  if (!log_sink_) return;
  log_sink_(head);
  log_sink_(bytes);
}

void tRSTerminal::LogStr(const char* direction, const std::string& text) {
  const std::string head =
      TransferLogTextHead(direction, TransferLogTime(std::chrono::system_clock::now()), text.size());
  std::lock_guard lock(log_mutex_);
  if (!log_sink_) return;
  log_sink_(head);
  log_sink_(text);
}

}  // namespace varo::serial

// The bootloader session: open, reset, wait for the loader, XMODEM-CRC blocks
// with their resend policy, the closing report; and the program-wide facade.
#include "bootloader/UnitHexTransl.h"

#include <algorithm>
#include <memory>

#include "package/CRCUnit.h"
#include "package/ansi_text.h"
#include "serial/hex_text.h"
#include "serial/open_diagnosis.h"
#include "serial/serial_port.h"
#include "serial/tracing_link.h"
#include "serial/visible_text.h"
#include "serial/wording.h"

namespace varo::bootloader {

namespace {

using std::chrono::milliseconds;

constexpr char kSuccessText[] = "update success.";
constexpr char kFailText[] = "update fail.";
constexpr std::uint16_t kCrcPolynomial = 0x1021;
constexpr std::size_t kBlockCrcAt = 3 + kBlockData;
// Replies a block may get, as positions in ReplyCodes.
constexpr int kReplyAck = 0;
constexpr int kReplyNak = 1;
constexpr int kReplyReady = 2;
// WaitForReply's results besides a position.
constexpr int kReplyNone = -1;

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

// Protocol bytes shown to a person go through the 8-bit code page; the wire
// always carries them as they are.
std::string Display(const std::string& raw) { return wire::VisibleText(AnsiToUtf8(raw)); }

std::string PortAccessErrorText(const std::string& path, int code) {
  return std::string(Say(Phrase::kPortAccessError)) + path + "\r" + std::to_string(code) + ": " + serial::SystemErrorText(code);
}

// The closing text ends at its first zero byte.
std::string ReportText(const std::uint8_t* data, std::size_t n) {
  const auto end = std::find(data, data + n, std::uint8_t{0});
  return std::string(data, end);
}

// An unknown closing report as a person reads it: the device's text without
// the acknowledge and line ends around it.
std::string PrintableReport(const std::string& raw) {
  std::string text;
  for (const char c : AnsiToUtf8(raw)) text += static_cast<unsigned char>(c) < 32 ? ' ' : c;
  return Trim(text);
}

// The wire time of n bytes at a speed (11 bits each: start, 8 data, parity,
// stop), rounded up, and a margin for the adapter.
milliseconds ResetTail(std::size_t n, std::uint32_t baudRate) {
  constexpr long kBitsPerByte = 11;
  constexpr milliseconds kMargin{10};  // also the far end's time to take the bytes in
  const long speed = baudRate == 0 ? 9600 : static_cast<long>(baudRate);
  return milliseconds((static_cast<long>(n) * kBitsPerByte * 1000 + speed - 1) / speed) + kMargin;
}

// A port read or write of n bytes may take the constant plus n times the per-byte allowance.
milliseconds TransferBound(milliseconds constant, std::size_t n) {
  return constant + kTimeoutPerByte * static_cast<long>(n);
}

void BuildBlock(const TDataBuf& image, std::size_t position, std::size_t take, unsigned number,
                std::uint8_t (&block)[kBlockSize]) {
  block[0] = kSOH;
  block[1] = static_cast<std::uint8_t>(number);
  block[2] = static_cast<std::uint8_t>(255 - number);
  std::copy_n(image.data() + position, take, block + 3);
  std::fill(block + 3 + take, block + kBlockCrcAt, std::uint8_t{0xFF});
  const std::uint16_t crc = Crc16(block + 3, kBlockData, kCrcPolynomial, 0);
  block[kBlockCrcAt] = static_cast<std::uint8_t>(crc >> 8);
  block[kBlockCrcAt + 1] = static_cast<std::uint8_t>(crc & 0xFF);
}

}  // namespace

serial::LineSettings LoaderDCB(std::uint32_t baudRate) { return serial::BinaryLine(baudRate); }

// The link of one session with the time-out constants last set on it.
struct BootloaderSession::OpenPort {
  std::unique_ptr<serial::ByteLink> owned;  // the serial port, unless the session was given a link
  serial::ByteLink* link = nullptr;
  CancelHandle token;  // the one the link is attached to while it is open
  std::string path;  // the name it was opened under, for messages
  milliseconds read_const = kReadTimeoutConst;
  milliseconds write_const = kWriteTimeoutConst;
  bool io_error_reported = false;
};

void BootloaderSession::SetCancelToken(CancelHandle token) {
  std::lock_guard<std::mutex> lock(token_mutex_);
  token_ = token ? std::move(token) : NewCancelToken();
}

CancelHandle BootloaderSession::Token() const {
  std::lock_guard<std::mutex> lock(token_mutex_);
  return token_;
}

void BootloaderSession::RequestCancel() { Token()->Cancel(); }

void BootloaderSession::CheckCancel() const {
  if (Token()->Cancelled()) throw EAbort();
}

void BootloaderSession::Emit(const SessionEvent& event) const {
  if (on_event_) on_event_(event);
  if (event.kind == SessionEvent::Kind::kProgress) {
    if (on_progress_) on_progress_(event.value);
    return;
  }
  if (!on_message_) return;
  if (const auto line = HistoryText(event)) on_message_(*line);
}

void BootloaderSession::Emit(SessionEvent::Kind kind, std::string text) const {
  SessionEvent event;
  event.kind = kind;
  event.text = std::move(text);
  Emit(event);
}

void BootloaderSession::ReportMessage(const std::string& text) const { Emit(SessionEvent::Kind::kNote, text); }

void BootloaderSession::ReportError(const std::string& text) const { ReportMessage(ErrorLine(text)); }

void BootloaderSession::ReportProgress(double value) const {
  SessionEvent event;
  event.kind = SessionEvent::Kind::kProgress;
  event.value = value;
  Emit(event);
}

void BootloaderSession::ReportWaitProgress(double value) const { ReportProgress(value + kWaitProgressBase); }

namespace {
// Says what was tried and what to check: a silent device after its reset
// command is nearly always a package made for another device or speed.
std::string NoLoaderText(const FirmwareJob& job) {
  const std::string waited = " within " + std::to_string(job.bootTimeoutMs) + " ms at " +
                             std::to_string(job.bootSpeed) + " baud";
  if (job.resetCommand.empty())
    return job.portName + " no bootloader answered" + waited +
           "; the package has no reset command: switch the device's power off and on to start its bootloader";
  return job.portName + " no bootloader answered after the reset command (" + wire::BytesToHex(job.resetCommand) +
         " at " + std::to_string(job.deviceSettings.baudRate) + " baud)" + waited +
         "; check the package's reset command and speeds";
}
}  // namespace

void BootloaderSession::Fail(Failure what, const FirmwareJob& job, unsigned block, const std::string& received) {
  // A write cut short by a cancel is the cancel.
  if (what == Failure::kPortWrite || what == Failure::kBlockResend) CheckCancel();
  switch (what) {
    case Failure::kPortOpen: facts_.failure = SessionFailure::kPortOpen; break;
    case Failure::kPortWrite:
    case Failure::kBlockResend: facts_.failure = SessionFailure::kHangUp; break;
    case Failure::kNoLoader: facts_.failure = SessionFailure::kNoBootloader; break;
    case Failure::kBlockRefused: facts_.failure = SessionFailure::kNaks; break;
    // Silence after the line reported an error is the line's end.
    case Failure::kReplyTimeOut:
      facts_.failure = io_error_seen_ ? SessionFailure::kHangUp : SessionFailure::kTimeOut;
      break;
    case Failure::kReplyInvalid: facts_.failure = SessionFailure::kInvalidReply; break;
  }
  const std::string frame = std::to_string(block);
  switch (what) {
    case Failure::kPortOpen: throw EPortOpen(job.portName + " open error");
    case Failure::kPortWrite: throw Exception(job.portName + " write error ");
    case Failure::kNoLoader: throw ENoLoader(NoLoaderText(job));
    case Failure::kBlockResend:
    case Failure::kBlockRefused: throw Exception(" write error Frame " + frame);
    case Failure::kReplyTimeOut: throw Exception("Frame " + frame + " ACK time out \r\n" + Display(received));
    case Failure::kReplyInvalid: throw Exception("Frame " + frame + " ACK invalid\r\n" + Display(received));
  }
  throw Exception(job.portName);
}

bool BootloaderSession::SetPortTimeouts(OpenPort& port, milliseconds readConst, milliseconds writeConst) {
  if (!port.link->IsOpen()) return false;
  // POSIX has no per-handle time-outs: every read and write below takes its
  // bound from these constants.
  port.read_const = readConst;
  port.write_const = writeConst;
  return true;
}

void BootloaderSession::ApplyPortState(OpenPort& port, const serial::LineSettings& settings) {
  if (!port.link->IsOpen()) return;
  (void)port.link->ApplyLineSettings(settings);
  SetPortTimeouts(port, kReadTimeoutConst, kWriteTimeoutConst);
  // The driver's queues need no sizing on POSIX.
}

bool BootloaderSession::OpenLoaderPort(OpenPort& port, const std::string& name, std::uint32_t speed) {
  port.path = Trim(name);
  if (link_ != nullptr) {
    port.link = link_;
  } else {
    port.owned = serial::LinkFor(links_, port.path);
    port.link = port.owned.get();
  }
  if (!port.link->Open(port.path)) {
    const int code = port.link->LastError();
    Emit(SessionEvent::Kind::kPortError,
         PortAccessErrorText(port.path, code) + serial::OpenFailureSuffix(port.path, code));
    return false;
  }
  // A link used before may still carry an old cancel.
  port.token = Token();
  port.token->Attach(port.link);
  facts_.port_opened = true;
  ApplyPortState(port, LoaderDCB(speed));
  return true;
}

void BootloaderSession::ReportIoError(OpenPort& port, int code) {
  // Once per session: a port that failed (a device unplugged, a hang-up) says why.
  if (port.io_error_reported) return;
  port.io_error_reported = true;
  io_error_seen_ = true;
  Emit(SessionEvent::Kind::kPortError, PortAccessErrorText(port.path, code));
}

std::size_t BootloaderSession::WriteBytes(OpenPort& port, const std::uint8_t* data, std::size_t count) {
  const long w = port.link->Write(data, count, TransferBound(port.write_const, count));
  if (w < 0) {
    ReportIoError(port, port.link->LastError());
    return 0;
  }
  return static_cast<std::size_t>(w);
}

// A read of n bytes: returns when all n are there or after the read constant
// plus the per-byte allowance, with whatever arrived. untilSuccess ends it
// early once the closing report holds "update success.", which more bytes
// could not change.
long BootloaderSession::ReadPort(OpenPort& port, std::uint8_t* buffer, std::size_t count, bool untilSuccess) {
  serial::LinkClock& clock = port.link->Clock();
  const auto deadline = clock.Now() + TransferBound(port.read_const, count);
  std::size_t got = 0;
  while (got < count) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock.Now());
    if (left.count() <= 0) break;
    const long r = port.link->Read(buffer + got, count - got, left);
    if (r < 0) {
      ReportIoError(port, port.link->LastError());
      break;
    }
    if (r == 0) {
      if (port.link->Cancelled()) break;
      continue;
    }
    got += static_cast<std::size_t>(r);
    if (untilSuccess && ReportText(buffer, got).find(kSuccessText) != std::string::npos) break;
  }
  return static_cast<long>(got);
}

std::uint8_t BootloaderSession::WaitForLoader(OpenPort& port, std::int32_t timeoutMs, const std::string& wake,
                                              const std::string& identity, bool& identitySeen) {
  CheckCancel();
  milliseconds remaining{timeoutMs};
  identitySeen = false;
  int readyCount = 0;
  std::size_t matchPos = identity.empty() ? 0 : 1;  // 1-based; 0: no matching
  bool found = false;
  // With no positive budget the fraction is undefined; the wait shows 0.
  const auto fraction = [&] {
    return timeoutMs > 0 ? 1.0 - static_cast<double>(remaining.count()) / static_cast<double>(timeoutMs) : 0.0;
  };
  ReportWaitProgress(fraction());

  bool firstCycle = true;
  do {
    milliseconds budget = kWaitCycle;
    if (!wake.empty()) {
      // The first cycle keeps what came since the reset: the loader's login.
      if (!firstCycle) port.link->Purge();
      firstCycle = false;
      (void)WriteBytes(port, reinterpret_cast<const std::uint8_t*>(wake.data()), wake.size());
    }
    while (budget.count() >= 0 && !found) {
      CheckCancel();
      std::uint8_t buf[2];
      const long n = ReadPort(port, buf, sizeof buf, false);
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
    remaining -= kWaitCycle;
  } while (remaining.count() >= 0 && !found);

  const std::string seen = identitySeen ? Display(identity) : std::string();
  if (found) {
    Emit(SessionEvent::Kind::kLoaderFound, seen);
    return kLoaderReady;
  }
  Emit(SessionEvent::Kind::kUnknownDevice, seen);
  return 0;
}

int BootloaderSession::WaitForReply(OpenPort& port, std::int32_t timeoutMs, const std::uint8_t* table, int highest,
                                    std::string& received) {
  CheckCancel();
  int result = kReplyNone;
  received.clear();
  milliseconds budget{timeoutMs};
  bool seen = false;
  while (!seen && budget.count() >= 0) {
    std::uint8_t b = 0;
    if (ReadPort(port, &b, 1, false) == 0) {
      budget -= kSilentReadCost;
    } else {
      result = -2;  // only bytes outside the table so far; they cost no budget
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

void BootloaderSession::ResetDevice(OpenPort& port, const FirmwareJob& job) {
  if (job.resetCommand.empty()) return;
  Emit(SessionEvent::Kind::kResetting);
  ApplyPortState(port, job.deviceSettings);
  // Stale bytes go before the reset: a loader that starts at once sends its
  // login during the settle, and that must still be there to be seen.
  port.link->Purge();
  (void)WriteBytes(port, job.resetCommand.data(), job.resetCommand.size());
  port.link->Drain();
  // A loader that starts at once speaks during the settle, at its own speed:
  // the line listens at that speed as soon as the command's last bytes (which
  // an adapter may still hold after the drain) have left.
  const milliseconds tail = ResetTail(job.resetCommand.size(), job.deviceSettings.baudRate);
  port.link->Clock().Pause(tail);
  ApplyPortState(port, LoaderDCB(static_cast<std::uint32_t>(job.bootSpeed)));
  if (tail < kResetSettle) port.link->Clock().Pause(kResetSettle - tail);
}

void BootloaderSession::AwaitLoader(OpenPort& port, const FirmwareJob& job) {
  Emit(SessionEvent::Kind::kWaitingForLoader);
  ReportProgress(0);
  bool identitySeen = false;
  if (job.resetCommand.empty()) port.link->Purge();
  if (WaitForLoader(port, job.bootTimeoutMs, job.wake, job.identity, identitySeen) != kLoaderReady) {
    Emit(SessionEvent::Kind::kNoLoader);
    Fail(Failure::kNoLoader, job);
  }
}

int BootloaderSession::AwaitBlockAnswer(OpenPort& port, const FirmwareJob& job, std::string& received) {
  int r = WaitForReply(port, job.frameTimeoutMs, ReplyCodes, kReplyReady, received);
  // A loader still announcing itself gets a few more waits.
  for (int extra = 0; r == kReplyReady && extra < kExtraReadyWaits; ++extra)
    r = WaitForReply(port, job.frameTimeoutMs, ReplyCodes, kReplyReady, received);
  return r;
}

// One lost or garbled byte must not cost the unit: a NAK, a time-out and a
// garbled answer each send the same block again, within one limit. That is
// safe because the loader acknowledges a block it already holds without
// storing it twice. A dead port gets no resends: they cannot help.
void BootloaderSession::SendBlock(OpenPort& port, const FirmwareJob& job, const std::uint8_t* block,
                                  unsigned number) {
  if (WriteBytes(port, block, kBlockSize) < kBlockSize) Fail(Failure::kPortWrite, job);
  std::string received;
  int r = AwaitBlockAnswer(port, job, received);
  for (int resend = 0; r != kReplyAck; ++resend) {
    if (resend == kResends || port.io_error_reported) {
      if (r == kReplyNak) Fail(Failure::kBlockRefused, job, number);
      if (r == kReplyNone) Fail(Failure::kReplyTimeOut, job, number, received);
      Fail(Failure::kReplyInvalid, job, number, received);
    }
    NoteResend(number);
    port.link->Purge();  // the rest of a garbled answer must not be read as the next one
    if (WriteBytes(port, block, kBlockSize) < kBlockSize) Fail(Failure::kBlockResend, job, number);
    r = AwaitBlockAnswer(port, job, received);
  }
}

void BootloaderSession::SendImage(OpenPort& port, const FirmwareJob& job) {
  Emit(SessionEvent::Kind::kUpdatingData);
  port.link->Purge();
  const TDataBuf& image = job.image.Bytes();
  std::size_t position = 0;
  unsigned number = 1;
  std::uint8_t block[kBlockSize];
  while (position < image.size()) {
    CheckCancel();
    const std::size_t take = std::min(kBlockData, image.size() - position);
    BuildBlock(image, position, take, number, block);
    position += take;
    SendBlock(port, job, block, number);
    ++facts_.blocks;
    ReportProgress(static_cast<double>(position) / static_cast<double>(image.size()));
    number = (number + 1) % 256;
  }
}

// An EOT or a report lost on the line is asked for again, like a block; only
// the device's own verdict, or the limit, ends the wait.
SessionOutcome BootloaderSession::FinishTransfer(OpenPort& port, const FirmwareJob& job) {
  const std::uint8_t eot = kEOT;
  SessionOutcome outcome;
  for (int resend = 0;; ++resend) {
    if (WriteBytes(port, &eot, 1) != 1) Fail(Failure::kPortWrite, job);
    std::uint8_t reply[kReportMax];
    const long n = ReadPort(port, reply, sizeof reply, true);
    const std::string text = n > 0 ? ReportText(reply, static_cast<std::size_t>(n)) : std::string();
    if (text.find(kSuccessText) != std::string::npos) {
      outcome.updated = true;
      outcome.report = kSuccessText;
      break;
    }
    if (text.find(kFailText) != std::string::npos) {
      outcome.report = kFailText;
      break;
    }
    if (n > 0) outcome.report = PrintableReport(text);
    if (resend == kResends || port.io_error_reported) break;
    CheckCancel();
    NoteResend(0);  // the EOT's
    port.link->Purge();
  }
  if (!outcome.report.empty()) Emit(SessionEvent::Kind::kClosingReport, outcome.report);
  facts_.report = outcome.report;
  ReportProgress(1);
  CheckCancel();
  SessionEvent finished;
  finished.kind = SessionEvent::Kind::kFinished;
  finished.updated = outcome.updated;
  Emit(finished);
  return outcome;
}

void BootloaderSession::NoteResend(unsigned block) {
  ++facts_.resends;
  SessionEvent event;
  event.kind = SessionEvent::Kind::kResend;
  event.block = block;
  Emit(event);
}

void BootloaderSession::RunSteps(const FirmwareJob& job) {
  ReportProgress(0);
  // A cancel given before the session began keeps the device as it is.
  CheckCancel();

  OpenPort port;
  if (!OpenLoaderPort(port, serial::PortDevicePath(Trim(job.portName)), static_cast<std::uint32_t>(job.bootSpeed)))
    Fail(Failure::kPortOpen, job);

  struct Closer {
    BootloaderSession& self;
    OpenPort& port;
    ~Closer() {
      port.token->Detach(port.link);
      port.link->Close();
      try {
        self.ReportProgress(1);
      } catch (...) {
        // a hook that throws while another error unwinds must not end the program
      }
    }
  } closer{*this, port};

  ResetDevice(port, job);
  AwaitLoader(port, job);
  SendImage(port, job);
  const SessionOutcome outcome = FinishTransfer(port, job);
  facts_.updated = outcome.updated;
  if (!outcome.updated) {
    facts_.failure = SessionFailure::kClosingReport;
    facts_.error = kUpdateInterrupted;
  }
}

SessionFacts BootloaderSession::Transfer(const FirmwareJob& job, CancelHandle token) {
  SetCancelToken(std::move(token));
  return Transfer(job);
}

SessionFacts BootloaderSession::Transfer(const FirmwareJob& job) {
  facts_ = {};
  io_error_seen_ = false;
  try {
    RunSteps(job);
  } catch (const EAbort& e) {
    facts_.failure = SessionFailure::kCancelled;
    facts_.error = e.what();
  } catch (const Exception& e) {
    if (facts_.failure == SessionFailure::kNone) facts_.failure = SessionFailure::kHangUp;
    facts_.error = e.what();
  } catch (const std::exception& e) {
    facts_.failure = SessionFailure::kFault;
    facts_.error = e.what();
  }
  facts_.may_wait_in_bootloader = facts_.port_opened && !facts_.updated;
  return facts_;
}

SessionOutcome BootloaderSession::SendFirmware(const FirmwareJob& job) {
  const SessionFacts facts = Transfer(job);
  switch (facts.failure) {
    case SessionFailure::kNone:
    case SessionFailure::kClosingReport: return SessionOutcome{facts.updated, facts.report};
    case SessionFailure::kCancelled: throw EAbort();
    case SessionFailure::kPortOpen: throw EPortOpen(facts.error);
    case SessionFailure::kNoBootloader: throw ENoLoader(facts.error);
    default: throw Exception(facts.error);
  }
}

SessionOutcome BootloaderSession::SendFirmware(const std::string& portName, std::int32_t bootSpeed,
                                               std::int32_t bootTimeoutMs, std::int32_t frameTimeoutMs,
                                               const std::string& identity, const std::string& wake,
                                               const TDataBuf& image, const TDataBuf& resetCommand,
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
  return SendFirmware(job);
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
SessionOutcome SendFirmware(const std::string& portName, std::int32_t bootSpeed, std::int32_t bootTimeoutMs,
                            std::int32_t frameTimeoutMs, const std::string& identity, const std::string& wake,
                            const TDataBuf& image, const TDataBuf& resetCommand,
                            const serial::LineSettings& deviceSettings) {
  return ProgramSession().SendFirmware(portName, bootSpeed, bootTimeoutMs, frameTimeoutMs, identity, wake, image,
                                       resetCommand, deviceSettings);
}

}  // namespace varo::bootloader

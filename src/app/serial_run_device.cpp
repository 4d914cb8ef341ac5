// The serial-number run's device part: the terminal, what the device holds
// and whether its handler refuses an overwrite, the HEX bytes, the number's
// write and its confirmation.
#include <algorithm>
#include <optional>

#include "app/serial_run.h"
#include "app/serial_run_pass.h"
#include "device/UnitDieselTerminalCOM.h"
#include "package/UnitUtils.h"
#include "package/ansi_text.h"

namespace varo {

namespace {

constexpr std::uint8_t kSerialRegister = 2;
constexpr std::uint8_t kIdentRegister = 0;
constexpr std::int64_t kNoSerial = 65535;
constexpr int kAttempts = 4;

using device::TDieselTerminalCOMSearch;
using device::TRegisterValue;

std::optional<std::int64_t> Serial(const TDieselTerminalCOMSearch& term) {
  return term.Registers(kSerialRegister).AsInt64();
}

// True when the device acknowledged the write.
bool SetSerialValue(TDieselTerminalCOMSearch& term, std::int64_t n) {
  term.SetRegisters(kSerialRegister, TRegisterValue(static_cast<std::uint16_t>(n)));
  return term.WriteRegister(kSerialRegister, false, 0);
}

// One write of n and its read-back. The cached value already holds n after
// the write, so only a read that the device answered tells what it holds.
struct WriteBack {
  bool acked = false;                 // the device acknowledged the write
  std::optional<std::int64_t> holds;  // what the answered read-back said
  bool Confirms(std::int64_t n) const { return holds == n; }
};

WriteBack WriteAndReadBack(TDieselTerminalCOMSearch& term, std::int64_t n) {
  WriteBack w;
  w.acked = SetSerialValue(term, n);
  if (term.ReadRegister(kSerialRegister, false)) w.holds = Serial(term);
  return w;
}

// A port that would not open, told in one line.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

bool SerialRun::CheckDevice(Pass& p) {
  SerialOutcome& out = p.out;
  serial::tComParam param = device::TDieselTerminalCOM::DefComInitParam();
  param.DCB.baudRate = static_cast<std::uint32_t>(p.state.DetectPortSpeed);
  param.DCB.parity = static_cast<std::uint8_t>(p.state.DetectPortParity & 0xFF);
  p.term = device::CreateTerminal<TDieselTerminalCOMSearch>(p.state.PortName, param, links_);
  p.term->SetVerInfo({{"", 0}, {"", 0}});
  p.connected = p.term->TerminalInitialized();
  if (!p.connected) {
    // The dialog shows the device as not connected; the reason is kept for
    // those who see no dialog.
    out.port_error = OneLine(p.term->ErrorMsg());
    return true;
  }
  TDieselTerminalCOMSearch& term = *p.term;
  device::TRegistersAdresSet both;
  both.set(kIdentRegister);
  both.set(kSerialRegister);
  (void)term.ReadRegisters(both, false);
  out.device_ident = AnsiToUtf8(term.Registers(kIdentRegister).AsText());
  const auto before = Serial(term);
  if (before && *before != kNoSerial) out.serial_before = static_cast<int>(*before);

  if (p.mode == SerialMode::kAfterUpdate) return true;
  ui_.AddMessage("Check serial...");
  bool answered = false;
  for (int i = 0; i < kAttempts && !answered; ++i) answered = term.ReadRegister(kSerialRegister, false);
  const auto v = answered ? Serial(term) : std::nullopt;
  if (!v) {
    ui_.AddMessage("Error: Device not found");
    // Only silence ends the run: a device that answers with an error is
    // still there and is written as the window would write it.
    if (stop_when_silent_ && term.ErrorCounters.DataOk.load() == 0) {
      out.stop = SerialStop::kDeviceNotFound;
      return false;
    }
    return true;
  }
  if (*v == kNoSerial) {
    ui_.AddMessage("Serial is empty");
    return true;
  }
  ui_.AddMessage("Serial : " + std::to_string(*v));
  out.serial_before = static_cast<int>(*v);
  const bool overwritten = WriteAndReadBack(term, *v + 1).Confirms(*v + 1);
  if (overwritten) ui_.AddMessage("Error: an invalid serial handler was detected");
  (void)SetSerialValue(term, *v);
  if (overwritten) {
    out.handler_failed = true;
    boxes_.ShowBox("An invalid serial handler was detected", "Error", BoxIcon::kError, BoxButtons::kOk);
  }
  if (keep_numbered_) {
    out.holds_number = static_cast<int>(*v);
    out.stop = SerialStop::kHoldsNumber;
    return false;
  }
  return true;
}

void SerialRun::WriteHex(Pass& p) {
  SerialOutcome& out = p.out;
  out.stop = SerialStop::kHexWritten;
  if (!p.term->TerminalInitialized()) return;
  ui_.AddMessage("Update new serial : ");
  const std::string text = Utf8ToAnsi(out.hex_text);
  std::vector<std::uint8_t> bytes(text.size());
  const int n = HexTextToBytes(text, bytes.data(), static_cast<int>(text.size()), true);
  bytes.resize(static_cast<std::size_t>(std::max(0, n)));
  out.hex_bytes = bytes;
  p.term->SetRegisters(kIdentRegister, TRegisterValue(bytes));
  (void)p.term->WriteRegister(kIdentRegister, false, 0);
}

void SerialRun::WriteNumber(Pass& p) {
  SerialOutcome& out = p.out;
  TDieselTerminalCOMSearch& term = *p.term;
  const int n = p.number;
  bool anyAcked = false;
  bool confirmed = false;
  std::optional<std::int64_t> lastHeld;
  ui_.AddMessage("Set new serial : " + std::to_string(n));
  (void)term.ReadRegister(kSerialRegister, false);
  for (int i = 0; i < kAttempts && !confirmed; ++i) {
    const WriteBack w = WriteAndReadBack(term, n);
    anyAcked = anyAcked || w.acked;
    if (w.holds) lastHeld = w.holds;
    confirmed = w.Confirms(n);
    if (confirmed) ui_.AddMessage("Serial changed");
  }
  // The handler test writes 0 over the number: a device that takes it holds
  // 0 until a restore is confirmed, so only a confirmed restore, or a test
  // read-back that still saw n, leaves n confirmed in the device.
  ui_.AddMessage("Test serial...");
  const WriteBack test = WriteAndReadBack(term, 0);
  p.testFailed = test.Confirms(0);
  if (test.holds) lastHeld = test.holds;
  bool restored = false;
  for (int i = 0; i < kAttempts && !restored; ++i) {
    const WriteBack w = WriteAndReadBack(term, n);
    anyAcked = anyAcked || w.acked;
    if (w.holds) lastHeld = w.holds;
    restored = w.Confirms(n);
    if (restored) ui_.AddMessage("Test serial - OK. (s/n:" + std::to_string(n) + " )");
  }
  if (p.testFailed) {
    out.handler_failed = true;
    ui_.AddMessage("Error: an invalid serial handler was detected");
  }
  p.term.reset();
  out.changed = restored || (confirmed && test.Confirms(n));
  out.write = out.changed ? SerialWrite::kChanged : anyAcked ? SerialWrite::kUnconfirmed : SerialWrite::kNotChanged;
  if (out.write == SerialWrite::kNotChanged && out.serial_before && lastHeld == *out.serial_before)
    out.holds_number = out.serial_before;
}

}  // namespace varo

// Identification of a device by the text of register 0, and the device-level
// operations on the start register and the serial number.
#include "device/identification.h"

#include <string_view>

#include "device/UnitDieselTerminalV2.h"

namespace varo::device {

namespace {

// Strips bytes at or below space (controls and blanks) from both ends; the unsigned cast keeps
// bytes above 127 as text.
std::string TrimControls(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

// Changes only a to z, so 8-bit bytes of the device text pass through unchanged.
std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

char UpperAsciiChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A byte that would make the name around it a longer one.
bool JoinsName(char c) {
  // The unsigned view makes every byte above 127 count as part of a name rather than as a
  // separator.
  const auto b = static_cast<unsigned char>(c);
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || c == '-' || c == '_' ||
         c == '.' || b > 127;
}

// Case-insensitive compare of name at position at; the caller must keep at plus the name's length
// within text.
bool EqualAt(std::string_view text, std::size_t at, std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (UpperAsciiChar(text[at + i]) != UpperAsciiChar(name[i])) return false;
  }
  return true;
}

}  // namespace

// For example, "Quillet V1" in "QUILLET V1.1" matches at 0 but is followed by '.', a name byte, so
// that place does not count. An empty ident never matches.
bool IdentMatchesWholeName(std::string_view packageIdent, std::string_view deviceText) {
  if (packageIdent.empty() || packageIdent.size() > deviceText.size()) return false;
  // Every place counts: a near name first does not hide the true one after it.
  for (std::size_t at = 0; at + packageIdent.size() <= deviceText.size(); ++at) {
    if (!EqualAt(deviceText, at, packageIdent)) continue;
    const std::size_t end = at + packageIdent.size();
    const bool startsFree = at == 0 || !JoinsName(deviceText[at - 1]);
    const bool endsFree = end == deviceText.size() || !JoinsName(deviceText[end]);
    if (startsFree && endsFree) return true;
  }
  return false;
}

// The default table. ParseIdentString takes the first row whose name occurs anywhere in the text,
// so row order decides between names that contain one another.
TVerInfoArrayDyn TDieselTerminal::GetVerInfo() const {
  return {{"Brask V0.3", 3}, {"Quillet V1", 1}, {"Quillet V1.1", 1}, {"Tenmor V1", 1}};
}

void TDieselTerminal::SetVerInfo(TVerInfoArrayDyn NewVerInfo) { FVerInfo = std::move(NewVerInfo); }

TVerDetectInfoRec TDieselTerminal::VerInfo(std::int32_t index) const {
  if (index >= 0 && index < VerInfoCount()) return FVerInfo[static_cast<std::size_t>(index)];
  return {"", -1};
}

// IdentInfo is cleared before the initialisation check, so a false return always leaves it empty.
// The read's own result is ignored: the text comes from the stored value of register 0.
bool TDieselTerminal::Identificate(bool async) {
  IdentInfo = TIdentInfoResultRec{};
  if (!GetTerminalInitialized()) return false;
  (void)ReadRegister(0, async);
  IdentStr = Registers(0).AsText();
  if (!IdentStr.empty()) ParseIdentString(IdentStr);
  return !IdentStr.empty();
}

void TDieselTerminal::ParseIdentString(const std::string& text) {
  IdentInfo.ResultStr = text;
  IdentInfo.DeviceIndex = -1;
  IdentInfo.VersionBase = 0;
  IdentInfo.VersionF = 0;
  const std::string u = UpperAscii(TrimControls(text));
  for (std::size_t i = 0; i < FVerInfo.size(); ++i) {
    const std::string n = UpperAscii(FVerInfo[i].Name);
    // A plain substring search, not IdentMatchesWholeName.
    if (u.find(n) == std::string::npos) continue;
    IdentInfo.DeviceIndex = static_cast<std::int32_t>(i);
    IdentInfo.VersionBase = FVerInfo[i].ver;
    IdentInfo.VersionF = FVerInfo[i].ver;
    // The model name is expected first; the cut is by its length wherever
    // the name was found.
    std::string s = TrimControls(n.size() < u.size() ? std::string_view(u).substr(n.size()) : std::string_view());
    double number = 0;
    // A nonzero result is taken as a position. Only the text before it, failed - 1 bytes, is tried
    // again. VersionF keeps the table's ver unless a parse returns 0.
    std::size_t failed = ReadDecimalNumber(s, number);
    if (failed != 0) {
      s = TrimControls(std::string_view(s).substr(0, failed - 1));
      failed = ReadDecimalNumber(s, number);
    }
    if (failed == 0) IdentInfo.VersionF = number;
    return;
  }
  // No row matched: recorded as an identification data error without releasing any waiter.
  SetOpState(opReceiveData, orDataError, ecIdent, false);
}

void TDieselTerminal::InitializeDevice() {
  if (!GetTerminalInitialized()) return;
  SetRegisters(1, TRegisterValue(static_cast<std::uint8_t>(1)));
  WriteRegister(1, true, 0);
}

void TDieselTerminal::FinalizeDevice() {
  if (!GetTerminalInitialized()) return;
  SetRegisters(1, TRegisterValue(static_cast<std::uint8_t>(0)));
  // Waits for the write, unlike InitializeDevice, since the threads stop right after finalising.
  WriteRegister(1, false, 0);
}

// Unlike Initialize/FinalizeDevice, this does not check that the terminal is initialised.
bool TDieselTerminal::StartStopScan(bool Start) {
  SetRegisters(1, TRegisterValue(static_cast<std::uint8_t>(Start ? 1 : 0)));
  return WriteRegister(1, true, 2);
}

bool TDieselTerminal::ReadSerialNumber(std::uint32_t& aSerial) {
  // 65535 is what GetTestConnectInfo reads as "no serial".
  aSerial = 65535;
  return true;
}

bool TDieselTerminal::WriteSerialNumber(std::uint32_t) { return true; }

bool TDieselTerminal::GetTestConnectInfo(std::string& s) {
  std::uint32_t serial = 0;
  const bool ok = ReadSerialNumber(serial);
  const bool none = serial == 65535u || serial == 4294967295u;
  if (ok && none) s = " <no serial>";
  // Set whether or not the read succeeded; s is left untouched when the read fails with a none
  // value.
  if (!none) s = "serial : " + std::to_string(serial);
  return ok;
}

}  // namespace varo::device

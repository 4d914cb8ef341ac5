// Probing one port for a device (register protocol) or a waiting bootloader.
#include "app/port_probe.h"

#include <array>

#include "device/UnitDieselTerminalCOM.h"
#include "device/identification.h"
#include "package/ansi_text.h"
#include "serial/ComPort31.h"

namespace varo {

namespace {

constexpr std::int32_t kNoSerial = kSerialNotSet;
constexpr std::uint32_t kListenReadTimeOutMs = 1000;
constexpr std::uint32_t kListenWriteTimeOutMs = 500;
constexpr std::int32_t kListenLength = 100;
constexpr std::size_t kListenBufferSize = 150;
constexpr std::int32_t kFirstListenMs = 3000;
constexpr std::int32_t kSecondListenMs = 5000;
constexpr char kRefusal = '\x15';  // XMODEM's NAK
constexpr std::uint8_t kCancel = 0x18;

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The upper-cased text of one listen; empty when nothing came.
std::string Listen(serial::tRSTerminal& term, std::int32_t timeOutMs) {
  std::array<std::uint8_t, kListenBufferSize> buf{};
  const std::int32_t n = term.WriteReadSimple(nullptr, 0, buf.data(), kListenLength, timeOutMs);
  if (n <= 0) return {};
  return UpperAscii(std::string(buf.begin(), buf.begin() + n));
}

}  // namespace

RegisterProbeResult ProbeRegisterPort(const std::string& port, const RegisterProbeSettings& settings,
                                      const serial::LinkFactory& links) {
  RegisterProbeResult result;
  try {
    serial::tComParam param = device::TDieselTerminalCOM::DefComInitParam();
    param.DCB.baudRate = static_cast<std::uint32_t>(settings.DetectPortSpeed);
    param.DCB.parity = static_cast<std::uint8_t>(settings.DetectPortParity & 0xFF);
    auto term = device::CreateTerminal<device::TDieselTerminalCOMSearch>(port, param, links);
    if (!term->TerminalInitialized()) {
      result.open_error = true;
      return result;
    }
    term->SetVerInfo({{settings.DeviceIdentStr, 1}});
    if (!term->Identificate(false)) return result;

    TDetectInfo info;
    info.dPort = port;
    info.dIdent = AnsiToUtf8(term->IdentInfo.ResultStr);
    result.ident = info.dIdent;
    if (term->Registers(2).IsEmpty()) (void)term->ReadRegister(2, false);
    info.ident = info.dIdent;
    if (const auto v = term->Registers(2).AsInt64()) {
      result.serial = static_cast<std::int32_t>(*v);
      if (*v != kNoSerial) info.serial = static_cast<std::int32_t>(*v);
      info.dIdent += *v == kNoSerial ? std::string("s/n: <>") : "s/n:" + std::to_string(*v);
    }
    // Only a whole-name match is selected for an update; the text shown stays the device's.
    info.dActive = device::IdentMatchesWholeName(settings.DeviceIdentStr, term->IdentInfo.ResultStr);
    result.entry = info;
  } catch (...) {
    // Whatever went wrong with this port shows as its open error; the run goes on.
    result = RegisterProbeResult{};
    result.open_error = true;
  }
  return result;
}

DeviceFacts ReadDeviceFacts(const std::string& port, const RegisterProbeSettings& settings,
                            const serial::LinkFactory& links) {
  const RegisterProbeResult probe = ProbeRegisterPort(port, settings, links);
  DeviceFacts facts;
  if (!probe.entry) return facts;
  facts.ident = probe.ident;
  facts.of_package = probe.entry->dActive;
  if (probe.serial && *probe.serial != kNoSerial) facts.serial = *probe.serial;
  return facts;
}

std::string LoginPattern(const std::string& LoaderLogin) {
  return UpperAscii(LoaderLogin) + "\r\n";
}

BootloaderProbe ProbeBootloaderPort(const std::string& port, std::int32_t PortSpeed, const std::string& pattern,
                                    const serial::LinkFactory& links) {
  serial::tComParam param = serial::DefaultDeviceComParam;
  param.Name = port;
  param.DCB = serial::BinaryLine(static_cast<std::uint32_t>(PortSpeed));
  serial::tRSTerminal term(serial::LinkFor(links, port), param, false);
  if (!term.Initialized()) return BootloaderProbe::kOpenError;
  term.SetTimeOut(kListenReadTimeOutMs, kListenWriteTimeOutMs);
  term.Purge();

  std::string text = Listen(term, kFirstListenMs);
  if (text.empty()) return BootloaderProbe::kNotFound;
  if (text.find(pattern) != std::string::npos) return BootloaderProbe::kFound;
  if (text.find_first_not_of(kRefusal) == std::string::npos) {
    // A loader refusing a block nobody sent: bytes of a probe (or the CANs
    // meant to end its transfer) landed inside one. Now between blocks, two
    // CAN end that transfer and it announces itself again.
    const std::uint8_t cancel[] = {kCancel, kCancel};
    std::uint8_t none = 0;
    (void)term.WriteReadSimple(cancel, 2, &none, 0, 0);
    text = Listen(term, kSecondListenMs);
    return text.find(pattern) != std::string::npos ? BootloaderProbe::kFound : BootloaderProbe::kNotFound;
  }
  // A loader busy sending "C" (or ACKs) may put its login after them.
  if (text.find("CCC") == std::string::npos && text.find("\x06\x06\x06") == std::string::npos)
    return BootloaderProbe::kNotFound;
  text = Listen(term, kSecondListenMs);
  return text.find(pattern) != std::string::npos ? BootloaderProbe::kFound : BootloaderProbe::kNotFound;
}

}  // namespace varo

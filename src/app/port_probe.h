#pragma once
// Probing one port, in either pass of a detection run. Each probe opens, asks
// and closes on the caller's thread and touches nothing else, so several ports
// can be probed side by side.
#include <cstdint>
#include <optional>
#include <string>

#include "app/port_list.h"
#include "serial/link_factory.h"

namespace varo {

// What the register pass needs from the loaded package.
struct RegisterProbeSettings {
  std::string DeviceIdentStr;        // the package's 8-bit bytes; matched case-insensitively
  std::int32_t DetectPortSpeed = 0;  // the device's own line speed
  std::int32_t DetectPortParity = 0; // its low byte is the parity code
};

struct RegisterProbeResult {
  bool open_error = false;           // the port could not be opened or used
  std::optional<TDetectInfo> entry;  // set when the device returned an identification text
  std::string ident;                 // that text alone (display text)
  std::optional<std::int32_t> serial;  // register 2 when it answered (65535: none set)
};

// Register pass: a search terminal asks for the identification and the serial
// number. The entry's dIdent is the identification text directly followed by
// "s/n: <>" (no serial set) or "s/n:" and the number, when register 2 answered.
// The port opens through `links` (empty: the system's port), as in every probe here.
RegisterProbeResult ProbeRegisterPort(const std::string& port, const RegisterProbeSettings& settings,
                                      const serial::LinkFactory& links = {});

// What a device says of itself: its identification text ("" when it did not
// answer, for example while it waits in its bootloader) and its serial number
// (none when unread or unset).
// Register 2's value of a device whose serial number was never set.
inline constexpr std::int32_t kSerialNotSet = 65535;

struct DeviceFacts {
  std::string ident;
  std::optional<int> serial;
  bool of_package = false;  // its identification names the package's kind as a whole name
};

// The register pass's probe, for an update run that wants to know which unit
// it is about to reset.
DeviceFacts ReadDeviceFacts(const std::string& port, const RegisterProbeSettings& settings,
                            const serial::LinkFactory& links = {});

// The text the bootloader pass looks for: the package's 8-bit login with its
// ASCII letters upper-cased and CR LF appended.
std::string LoginPattern(const std::string& LoaderLogin);

enum class BootloaderProbe { kOpenError, kNotFound, kFound };

// Bootloader pass: listens at the bootloader's speed for a waiting loader's
// login line (pattern from LoginPattern), once more after "CCC" or three ACKs.
BootloaderProbe ProbeBootloaderPort(const std::string& port, std::int32_t PortSpeed, const std::string& pattern,
                                    const serial::LinkFactory& links = {});

}  // namespace varo

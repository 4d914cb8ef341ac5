#pragma once
// The system's serial-port map in the registry: one value per present port,
// its name the kernel's device name, its data the port name to open.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "serial/ComSetupFrm.h"

namespace varo::serial {

// Where Windows keeps the map, under HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

// The ports of a map key in the order the registry lists its values; a key
// that is missing or unreadable gives none. A value that is no string ends the
// reading there: the ports before it are kept and *error (when given) names
// it. A value with a NUL inside, or an empty one, names no port and is passed over.
std::vector<PortInfo> ReadPortMap(HKEY root, const wchar_t* subkey, std::string* error = nullptr);

}  // namespace varo::serial

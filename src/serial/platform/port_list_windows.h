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
// that is missing or unreadable gives none. A value that is no string throws
// std::runtime_error naming it, as reading it as a string fails.
std::vector<PortInfo> ReadPortMap(HKEY root, const wchar_t* subkey);

}  // namespace varo::serial

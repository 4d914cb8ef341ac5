#pragma once
// The default folder of the serial log file, kept in the user's settings
// (organisation "Korvane", application "VaroFirmWare", value "DefSerialPath").
#include <string>

namespace varo::serialno {

// The stored folder; when it is empty or missing, or the settings cannot be
// read, the folder of the program's executable. Always ends with '/'.
std::string GetDefSerialPath();
// Stores Path as it is ("" means the program's folder from then on).
void SetDefSerialPath(const std::string& Path);

}  // namespace varo::serialno

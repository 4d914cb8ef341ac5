#pragma once
// The default folder of the serial log file, kept in the user's settings
// (organisation "Korvane", application "VaroFirmWare", value "DefSerialPath").
#include <string>

namespace varo::serialno {

// The stored folder; when it is empty or missing, or the settings cannot be
// read, DefaultSerialFolder(). Always ends with a separator.
std::string GetDefSerialPath();
// The setting as stored ("" when empty, missing or unreadable): what the
// operator chose, unlike GetDefSerialPath, whose fallback can move by itself.
std::string StoredDefSerialPath();
// Stores Path as it is ("" means the default folder from then on).
void SetDefSerialPath(const std::string& Path);

// The folder without a setting: the machine-wide folder once it exists (an
// installed program, whose own folder no technician can write); else the
// program's folder when it can be written (a build tree, a portable copy);
// else the machine-wide folder still, so that errors name where the log belongs.
std::string DefaultSerialFolder(const std::string& machineFolder, const std::string& programFolder);
std::string DefaultSerialFolder();

}  // namespace varo::serialno

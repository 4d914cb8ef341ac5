// The default folder of the serial log file in the user's settings.
#include "serialno/serial_settings.h"

#include <QSettings>
#include <QString>

#include <filesystem>

#include "platform/machine_folder.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"

namespace varo::serialno {

namespace {

// These three names choose the settings store and value that both StoredDefSerialPath and
// SetDefSerialPath use; changing one would orphan folders already stored.
constexpr char kOrganisation[] = "Korvane";
constexpr char kApplication[] = "VaroFirmWare";
constexpr char kKey[] = "DefSerialPath";

}  // namespace

std::string StoredDefSerialPath() {
  const QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  // A store that cannot be read counts as no setting, so GetDefSerialPath falls back to
  // DefaultSerialFolder.
  if (settings.status() != QSettings::NoError) return {};
  return settings.value(QString::fromLatin1(kKey)).toString().toStdString();
}

std::string GetDefSerialPath() {
  const std::string path = StoredDefSerialPath();
  if (path.empty()) return DefaultSerialFolder();
  // The folder ends in a separator (either, as Windows takes both): the log's
  // name is appended to it.
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  // The empty case has already returned, so back() is safe. Example on Windows: "D:\logs" becomes
  // "D:\logs\", while "D:\logs/" is kept as it is.
  return path.back() == '/' || path.back() == '\\' ? path : path + separator;
}

std::string DefaultSerialFolder(const std::string& machineFolder, const std::string& programFolder) {
  std::error_code ec;
  // The error_code overload does not throw; a failed check counts as "not a folder" and moves on
  // to the program folder.
  if (!machineFolder.empty() && std::filesystem::is_directory(PathFromUtf8(machineFolder), ec)) return machineFolder;
  // With no machine folder at all, the program folder is returned even if it cannot be written.
  if (FolderWritable(programFolder) || machineFolder.empty()) return programFolder;
  return machineFolder;
}

std::string DefaultSerialFolder() { return DefaultSerialFolder(MachineSerialFolder(), ProgramFolder()); }

void SetDefSerialPath(const std::string& Path) {
  QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  settings.setValue(QString::fromLatin1(kKey), QString::fromStdString(Path));
  // sync() writes the value to storage now, not at some later point.
  settings.sync();
}

}  // namespace varo::serialno

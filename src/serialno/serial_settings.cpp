// The default folder of the serial log file in the user's settings.
#include "serialno/serial_settings.h"

#include <QSettings>
#include <QString>

#include <filesystem>

#include "platform/program_path.h"

namespace varo::serialno {

namespace {

constexpr char kOrganisation[] = "Korvane";
constexpr char kApplication[] = "VaroFirmWare";
constexpr char kKey[] = "DefSerialPath";

}  // namespace

std::string GetDefSerialPath() {
  const QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  if (settings.status() != QSettings::NoError) return ProgramFolder();
  const std::string path = settings.value(QString::fromLatin1(kKey)).toString().toStdString();
  if (path.empty()) return ProgramFolder();
  // The folder ends in a separator: the log's name is appended to it.
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  return path.back() == '/' || path.back() == separator ? path : path + separator;
}

void SetDefSerialPath(const std::string& Path) {
  QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  settings.setValue(QString::fromLatin1(kKey), QString::fromStdString(Path));
  settings.sync();
}

}  // namespace varo::serialno

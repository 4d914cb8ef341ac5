// The default folder of the serial log file in the user's settings.
#include "serialno/serial_settings.h"

#include <QSettings>
#include <QString>

#include <filesystem>

namespace varo::serialno {

namespace {

constexpr char kOrganisation[] = "Korvane";
constexpr char kApplication[] = "VaroFirmWare";
constexpr char kKey[] = "DefSerialPath";

std::string ProgramFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return exe.parent_path().string() + "/";
}

}  // namespace

std::string GetDefSerialPath() {
  const QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  if (settings.status() != QSettings::NoError) return ProgramFolder();
  const std::string path = settings.value(QString::fromLatin1(kKey)).toString().toStdString();
  if (path.empty()) return ProgramFolder();
  return path.back() == '/' ? path : path + "/";
}

void SetDefSerialPath(const std::string& Path) {
  QSettings settings(QString::fromLatin1(kOrganisation), QString::fromLatin1(kApplication));
  settings.setValue(QString::fromLatin1(kKey), QString::fromStdString(Path));
  settings.sync();
}

}  // namespace varo::serialno

// The station's serial log checked at start and before each update.
#include "station/station_log.h"

#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"
#include "serialno/log_file.h"
#include "serialno/logs_in_use.h"
#include "serialno/serial_settings.h"

namespace varo {

namespace {

std::string LogFileOf(const StationConfig& config) {
  const StationSerialOptions& o = config.serial;
  std::string dir = o.log_dir;
  const bool fromOptions = !o.log_file.empty() || !o.log_dir.empty();
  bool fromDefault = false;
  return serialno::SerialLogFileName(o.log_file, dir, config.package->DeviceIdentStr,
                                     fromOptions ? std::string() : serialno::GetDefSerialPath(), fromDefault);
}

}  // namespace

StationLogCheck CheckStationLog(const StationConfig& config) {
  StationLogCheck check;
  check.file = LogFileOf(config);
  if (check.file.empty()) {
    check.problem = "no serial log can be named after the device's identification; " + config.serial.missing_log_advice;
    return check;
  }
  std::error_code ec;
  const auto path = PathFromUtf8(check.file);
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    check.missing = true;
    // A log this process numbered from and that has gone is not made again:
    // a new one would start the numbers over.
    if (serialno::SerialLogsInUse::Process().Used(check.file)) {
      check.problem = "serial log " + check.file + " has disappeared since this station used it";
    } else if (!config.serial.create_log) {
      check.problem = "no serial log " + check.file + "; " + config.serial.missing_log_advice;
    }
    return check;
  }
  if (ec) {
    check.problem = "serial log " + check.file + " cannot be looked at: " + ec.message();
    return check;
  }
  if (status.type() == std::filesystem::file_type::directory) {
    check.problem = "serial log " + check.file + " is a folder, not a file";
    return check;
  }
  // Read and written where it stands: a read-only, append-only or immutable
  // file refuses this before any unit is flashed.
  serialno::LogFile file;
  if (!file.Open(check.file, serialno::LogFile::Mode::Update)) {
    check.problem = "serial log " + file.Error() + " (it must be a file this station can read and write)";
  }
  return check;
}

std::string PrepareStationLog(const StationConfig& config) {
  const StationLogCheck check = CheckStationLog(config);
  if (!check.problem.empty() || !check.missing) return check.problem;
  std::string error;
  if (!serialno::CreateSerialLog(check.file, error))
    return "serial log " + check.file + " cannot be created: " + error;
  return {};
}

std::string CreateLogQuestion(const std::string& file) {
  return "Serial log-file not found: \r\n" + file + "\r\nCreate new file?";
}

}  // namespace varo

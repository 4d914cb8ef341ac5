#pragma once
// The serial log a station numbers from, looked at without touching a
// device: at start (a station without a usable log does not start) and
// before each update (a unit that could not be numbered is not flashed).
#include <string>

#include "station/station_config.h"

namespace varo {

struct StationLogCheck {
  std::string file;      // the log the slots number from ("" when none can be named)
  bool missing = false;  // it is not there
  std::string problem;   // why it cannot be used now ("" when it can)
};

// The log: named, there (or, missing, to be made: create_log), a file this
// process may read and write.
StationLogCheck CheckStationLog(const StationConfig& config);

// At start: checks the log and makes a missing one when create_log allows;
// "" when the slots can number, else why not (with the advice).
std::string PrepareStationLog(const StationConfig& config);

// The question that offers to make a missing log.
std::string CreateLogQuestion(const std::string& file);

}  // namespace varo

#pragma once
// The one administrative step of a line's record server (`varo record
// init-server`): its schema made or brought up to date, and the station role.
#include <string>
#include <vector>

#include "record/server_address.h"

namespace varo::record {

// Connects as the administrator (the owner of the database), makes or
// upgrades the schema and the role kStationRole under an advisory lock, and
// grants that role to each of `stations` (existing login roles). Returns what
// was done, line by line; throws RecordError.
std::vector<std::string> InitServer(const ServerAddress& administrator, const std::vector<std::string>& stations);

}  // namespace varo::record

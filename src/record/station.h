#pragma once
// Who and where: the station (host name) and the operator (the OS user) that
// every row carries.
#include <string>

namespace varo::record {

std::string StationName();
std::string OperatorName();

}  // namespace varo::record

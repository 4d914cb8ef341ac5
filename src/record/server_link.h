#pragma once
// The one way to a record server, whichever client library the build has.
#include <memory>

#include "record/server_address.h"
#include "record/sql_connection.h"

namespace varo::record {

// Connects and checks the server's schema; throws RecordError.
std::unique_ptr<SqlConnection> ConnectServer(const ServerAddress& address);

}  // namespace varo::record

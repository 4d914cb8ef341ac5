#pragma once
// The one way to a record server, whichever client library the build has.
#include <memory>

#include "record/server_address.h"
#include "record/sql_connection.h"

namespace varo::record {

// A station's connection: connects and checks the server's schema version;
// throws RecordError.
std::unique_ptr<SqlConnection> ConnectServer(const ServerAddress& address);

// The administrator's connection (init-server): checks nothing.
std::unique_ptr<SqlConnection> ConnectServerAsAdministrator(const ServerAddress& address);

}  // namespace varo::record

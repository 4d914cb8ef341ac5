// A build without libpq: a server is named, and refused.
#include "record/server_address.h"
#include "record/sql_connection.h"

namespace varo::record {

ServerAddress ParseServerAddress(const std::string&) {
  throw RecordError(
      "record server: this build has no PostgreSQL support (libpq was not found when it was built); "
      "use a record file instead");
}

}  // namespace varo::record

#include "record/server_link.h"

namespace varo::record {

std::unique_ptr<SqlConnection> ConnectServer(const ServerAddress& address) {
  (void)ParseServerAddress(address.conninfo);
  return nullptr;
}

std::unique_ptr<SqlConnection> ConnectServerAsAdministrator(const ServerAddress& address) {
  return ConnectServer(address);
}

}  // namespace varo::record

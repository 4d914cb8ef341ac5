// Making a record server's schema and its station role.
#include "record/server_setup.h"

#include "record/record_schema.h"
#include "record/server_link.h"
#include "record/sql_connection.h"

namespace varo::record {

namespace {

// Key of the advisory lock held while the schema is made or upgraded.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7460521)";

}  // namespace

// All of the work runs in one transaction, so a throw anywhere leaves the server as it was. The
// Transaction destructor rolls back.
std::vector<std::string> InitServer(const ServerAddress& administrator, const std::vector<std::string>& stations) {
  std::vector<std::string> done;
  const auto server = ConnectServerAsAdministrator(administrator);
  Transaction t(*server);
  // The transaction-scoped advisory lock makes two concurrent init-server runs take turns. It is
  // released at commit or rollback.
  server->Exec(kSchemaLock);
  // to_regclass yields NULL for a missing table. The boolean comes back as the text "t" or "f".
  const auto there = server->Query("SELECT to_regclass('record_meta') IS NOT NULL");
  int before = 0;
  if (!there.empty() && there[0][0] == std::string("t")) {
    const auto rows = server->Query("SELECT value FROM record_meta WHERE key = 'schema_version'");
    // A missing row or a NULL value leaves before at 0, which is treated as a server with no
    // schema.
    if (!rows.empty() && rows[0][0]) before = std::stoi(*rows[0][0]);
  }
  // This check comes before any DDL, so a newer schema is never touched.
  if (before > kSchemaVersion) {
    throw RecordError("record " + server->Where() + ": its schema version " + std::to_string(before) +
                      " is newer than this program's " + std::to_string(kSchemaVersion) + "; nothing was changed");
  }
  // The schema statements run on every call, whether the version was 0, equal or older.
  for (const auto& sql : ServerSchema()) server->Exec(sql);
  server->Exec(
      "INSERT INTO record_meta (key, value) VALUES ('schema_version', $1)"
      " ON CONFLICT (key) DO UPDATE SET value = EXCLUDED.value",
      {std::to_string(kSchemaVersion)});
  // The message depends on before. 0 reports the schema as made, kSchemaVersion as checked, and
  // anything else as an upgrade from before.
  done.push_back(before == 0 ? "schema version " + std::to_string(kSchemaVersion) + " made on " + server->Where()
                 : before == kSchemaVersion
                     ? "schema version " + std::to_string(kSchemaVersion) + " checked on " + server->Where()
                     : "schema brought from version " + std::to_string(before) + " to " +
                           std::to_string(kSchemaVersion) + " on " + server->Where());
  done.push_back(std::string("role ") + kStationRole + " may read, add rows and take serial numbers, nothing else");
  for (const auto& station : stations) {
    // A role's name is an identifier, not a value: the server quotes it.
    const auto grant = server->Query("SELECT format('GRANT %I TO %I', $1::text, $2::text)", {kStationRole, station});
    if (grant.empty() || !grant[0][0]) throw RecordError("record " + server->Where() + ": no GRANT statement came back");
    server->Exec(*grant[0][0]);
    done.push_back("role " + station + " is a station (member of " + kStationRole + ")");
  }
  // The commit comes after every grant, so one failing grant also undoes the schema work.
  t.Commit();
  return done;
}

}  // namespace varo::record

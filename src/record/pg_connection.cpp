// The record server through libpq: every value a parameter, results as text.
#include "record/pg_connection.h"

#include <libpq-fe.h>

#include <memory>

#include "record/record_schema.h"

namespace varo::record {

namespace {

// A server that does not answer costs a station this much per attempt.
constexpr char kConnectTimeoutSeconds[] = "5";
// Key of the advisory lock held while the schema is checked or made.
constexpr char kSchemaLock[] = "SELECT pg_advisory_xact_lock(7460521)";

std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

PgConnection::PgConnection(const ServerAddress& address) : shown_(address.shown) {
  std::string conninfo = address.conninfo;
  if (conninfo.find("connect_timeout=") == std::string::npos)
    conninfo += std::string(conninfo.empty() ? "" : " ") + "connect_timeout=" + kConnectTimeoutSeconds;
  if (conninfo.find("application_name=") == std::string::npos) conninfo += " application_name=varo";
  conn_ = PQconnectdb(conninfo.c_str());
  if (conn_ == nullptr) throw RecordError("record " + Where() + ": cannot connect: out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string cause = Trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw RecordError("record " + Where() + ": cannot connect: " + cause);
  }
  try {
    Transaction t(*this);
    Exec(kSchemaLock);
    for (const auto& sql : ServerSchema()) Exec(sql);
    Exec("INSERT INTO record_meta (key, value) VALUES ('schema_version', $1) ON CONFLICT (key) DO NOTHING",
         {std::to_string(kSchemaVersion)});
    const auto rows = Query("SELECT value FROM record_meta WHERE key = 'schema_version'");
    const int version = rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
    if (version > kSchemaVersion) {
      throw RecordError("record " + Where() + ": its schema version " + std::to_string(version) +
                        " is newer than this program's " + std::to_string(kSchemaVersion) +
                        "; nothing was written (use a newer program)");
    }
    t.Commit();
  } catch (...) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

PgConnection::~PgConnection() { PQfinish(conn_); }

bool PgConnection::Usable() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

void PgConnection::Exec(const std::string& sql, const std::vector<SqlValue>& params) { (void)Query(sql, params); }

std::vector<SqlRow> PgConnection::Query(const std::string& sql, const std::vector<SqlValue>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  std::unique_ptr<PGresult, void (*)(PGresult*)> res(
      PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
      PQclear);
  const ExecStatusType status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw RecordError("record " + Where() + ": " + Trimmed(PQerrorMessage(conn_)));
  }
  std::vector<SqlRow> rows;
  const int n = PQntuples(res.get()), cols = PQnfields(res.get());
  rows.reserve(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    SqlRow row;
    for (int c = 0; c < cols; ++c) {
      if (PQgetisnull(res.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(res.get(), r, c), static_cast<std::size_t>(PQgetlength(res.get(), r, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace varo::record

#include "record/server_link.h"

namespace varo::record {

std::unique_ptr<SqlConnection> ConnectServer(const ServerAddress& address) {
  return std::make_unique<PgConnection>(address);
}

}  // namespace varo::record

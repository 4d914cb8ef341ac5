// The record server through libpq: every value a parameter, results as text,
// every wait bounded.
#include "record/pg_connection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <memory>

#include "record/platform/socket_wait.h"
#include "record/record_schema.h"

namespace varo::record {

namespace {

using Clock = std::chrono::steady_clock;

// TCP keep-alive probes on an idle link: the first after this many seconds,
// then one per interval; this many unanswered ones end the link.
constexpr int kKeepAliveIdleSeconds = 5;
constexpr int kKeepAliveIntervalSeconds = 2;
constexpr int kKeepAliveCount = 3;
// The client waits a little longer than the server's own statement time-out,
// so a statement the server stops itself is told with the server's words.
constexpr std::chrono::seconds kClientGrace{2};
// The administrator's step may build indexes over years of rows.
constexpr std::chrono::hours kAdministrationWait{1};

std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool Has(const std::string& conninfo, const char* key) {
  return conninfo.find(std::string(key) + "=") != std::string::npos;
}

void Append(std::string& conninfo, const char* key, const std::string& value) {
  if (Has(conninfo, key)) return;  // the user's own choice stands
  conninfo += std::string(conninfo.empty() ? "" : " ") + key + "=" + value;
}

RecordError::Kind KindOf(const char* sqlstate) {
  const std::string state = sqlstate != nullptr ? sqlstate : "";
  // 22: data exceptions (text that is no UTF-8, a number out of range);
  // 23: a broken constraint. Sending the row again cannot help.
  if (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0) return RecordError::Kind::kRefused;
  if (state == "57014") return RecordError::Kind::kTimedOut;  // the server's statement time-out
  if (state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0) return RecordError::Kind::kLost;
  return RecordError::Kind::kOther;
}

}  // namespace

std::string StationConnectionString(const ServerAddress& address) {
  std::string conninfo = address.conninfo;
  const long long seconds = std::max<long long>(2, address.wait.count());
  Append(conninfo, "connect_timeout", std::to_string(seconds));
  Append(conninfo, "keepalives", "1");
  Append(conninfo, "keepalives_idle", std::to_string(kKeepAliveIdleSeconds));
  Append(conninfo, "keepalives_interval", std::to_string(kKeepAliveIntervalSeconds));
  Append(conninfo, "keepalives_count", std::to_string(kKeepAliveCount));
  Append(conninfo, "tcp_user_timeout", std::to_string(seconds * 1000));
  Append(conninfo, "application_name", "varo");
  return conninfo;
}

PgConnection::PgConnection(const ServerAddress& address, Purpose purpose)
    : shown_(address.shown),
      wait_(purpose == Purpose::kAdministration
                ? std::chrono::milliseconds(kAdministrationWait)
                : std::chrono::duration_cast<std::chrono::milliseconds>(address.wait) + kClientGrace) {
  conn_ = PQconnectdb(StationConnectionString(address).c_str());
  if (conn_ == nullptr) throw RecordError("record " + Where() + ": cannot connect: out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string cause = Trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw RecordError("record " + Where() + ": cannot connect: " + cause, RecordError::Kind::kLost);
  }
  try {
    // The server stops a statement (a lock another station holds, a slow
    // disk) and an open transaction left idle, so none holds the others up.
    if (purpose == Purpose::kAdministration) return;
    statement_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(address.wait).count();
    const std::string ms = std::to_string(statement_ms_);
    Exec("SELECT set_config('statement_timeout', $1, false),"
         " set_config('idle_in_transaction_session_timeout', $2, false)",
         {ms, std::to_string(2 * std::stoll(ms))});
    CheckServerSchema(*this);
  } catch (...) {
    PQfinish(conn_);
    conn_ = nullptr;
    throw;
  }
}

PgConnection::~PgConnection() { PQfinish(conn_); }

bool PgConnection::Usable() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

void PgConnection::Abandon(const std::string& why) {
  // The link is in an unknown state: it is dropped, never used again.
  PQfinish(conn_);
  conn_ = nullptr;
  throw RecordError("record " + Where() + ": " + why, RecordError::Kind::kTimedOut);
}

void PgConnection::Run(const std::string& sql, const std::vector<SqlValue>& params, bool singleRows,
                       const std::function<void(const SqlRow&)>& row) {
  if (conn_ == nullptr) throw RecordError("record " + Where() + ": the connection was dropped", RecordError::Kind::kLost);
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                        0) == 0) {
    throw RecordError("record " + Where() + ": " + Trimmed(PQerrorMessage(conn_)),
                      PQstatus(conn_) == CONNECTION_BAD ? RecordError::Kind::kLost : RecordError::Kind::kOther);
  }
  if (singleRows) (void)PQsetSingleRowMode(conn_);
  auto deadline = Clock::now() + wait_;
  std::string error;
  RecordError::Kind kind = RecordError::Kind::kOther;
  for (;;) {
    while (PQisBusy(conn_) != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      const SocketWait w = left.count() > 0 ? WaitReadable(PQsocket(conn_), left) : SocketWait::kTimedOut;
      if (w == SocketWait::kTimedOut) {
        Abandon("no answer within " + std::to_string(wait_.count() / 1000) + " s; the server hangs or the network " +
                "drops (the setting ProductionRecordServerWait sets the bound)");
      }
      if (w == SocketWait::kFailed || PQconsumeInput(conn_) == 0) {
        throw RecordError("record " + Where() + ": " + Trimmed(PQerrorMessage(conn_)), RecordError::Kind::kLost);
      }
      // The bound is on silence: a long read that keeps sending rows goes on.
      deadline = Clock::now() + wait_;
    }
    std::unique_ptr<PGresult, void (*)(PGresult*)> res(PQgetResult(conn_), PQclear);
    if (!res) break;
    const ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE) {
      if (!error.empty()) continue;  // rows after a failure are not handed on
      const int n = PQntuples(res.get()), cols = PQnfields(res.get());
      for (int r = 0; r < n; ++r) {
        SqlRow out;
        out.reserve(static_cast<std::size_t>(cols));
        for (int c = 0; c < cols; ++c) {
          if (PQgetisnull(res.get(), r, c)) {
            out.emplace_back(std::nullopt);
          } else {
            out.emplace_back(
                std::string(PQgetvalue(res.get(), r, c), static_cast<std::size_t>(PQgetlength(res.get(), r, c))));
          }
        }
        try {
          row(out);
        } catch (...) {
          // Results are still coming: the link cannot serve another statement.
          PQfinish(conn_);
          conn_ = nullptr;
          throw;
        }
      }
    } else if (error.empty()) {
      error = Trimmed(PQresultErrorMessage(res.get()));
      if (error.empty()) error = Trimmed(PQerrorMessage(conn_));
      kind = KindOf(PQresultErrorField(res.get(), PG_DIAG_SQLSTATE));
      if (PQstatus(conn_) == CONNECTION_BAD) kind = RecordError::Kind::kLost;
    }
  }
  if (!error.empty()) throw RecordError("record " + Where() + ": " + error, kind);
  if (PQstatus(conn_) == CONNECTION_BAD) {
    throw RecordError("record " + Where() + ": " + Trimmed(PQerrorMessage(conn_)), RecordError::Kind::kLost);
  }
}

void PgConnection::Exec(const std::string& sql, const std::vector<SqlValue>& params) {
  Run(sql, params, false, [](const SqlRow&) {});
}

std::vector<SqlRow> PgConnection::Query(const std::string& sql, const std::vector<SqlValue>& params) {
  std::vector<SqlRow> rows;
  Run(sql, params, false, [&](const SqlRow& r) { rows.push_back(r); });
  return rows;
}

void PgConnection::Each(const std::string& sql, const std::vector<SqlValue>& params,
                        const std::function<void(const SqlRow&)>& row) {
  // A read of many rows may take longer than a station's write may wait; it
  // holds no lock another station needs, and the client's bound on silence
  // still holds.
  Exec("SELECT set_config('statement_timeout', '0', false)");
  Run(sql, params, true, row);
  Exec("SELECT set_config('statement_timeout', $1, false)", {std::to_string(statement_ms_)});
}

}  // namespace varo::record

#include "record/server_link.h"

namespace varo::record {

std::unique_ptr<SqlConnection> ConnectServer(const ServerAddress& address) {
  return std::make_unique<PgConnection>(address);
}

std::unique_ptr<SqlConnection> ConnectServerAsAdministrator(const ServerAddress& address) {
  return std::make_unique<PgConnection>(address, PgConnection::Purpose::kAdministration);
}

}  // namespace varo::record

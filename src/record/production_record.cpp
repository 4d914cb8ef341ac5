// The local file, the outbox and the server behind one object.
#include "record/production_record.h"

#include "record/record_queries.h"
#include "record/record_schema.h"
#include "record/server_link.h"
#include "record/sqlite_connection.h"

namespace varo::record {

namespace {

// The serial log's numbers run 0..65534; 65535 means "none set".
constexpr int kHighestSerial = 65534;

}  // namespace

ProductionRecord::ProductionRecord(const RecordLocation& where) : notes_(where.notes) {
  if (!where.server.empty()) {
    server_ = ParseServerAddress(where.server);
    if (server_->password_removed) notes_.push_back(PasswordRemovedNote(*server_));
  }
  local_ = std::make_unique<SqliteConnection>(where.file);
}

ProductionRecord::~ProductionRecord() = default;

std::string ProductionRecord::LocalFile() const { return local_->Where(); }

SqlConnection& ProductionRecord::Local() { return *local_; }

SqlConnection& ProductionRecord::Server() {
  if (!server_) throw RecordError("no record server is set");
  if (server_link_ && !server_link_->Usable()) server_link_.reset();
  if (!server_link_) server_link_ = ConnectServer(*server_);
  return *server_link_;
}

template <typename Row>
static std::string AddRow(ProductionRecord& self, SqliteConnection& local, bool outbox, const Row& row,
                          const char* kind) {
  {
    Transaction t(local);
    InsertRow(local, row);
    if (outbox) local.Exec("INSERT INTO outbox (kind, id) VALUES ($1, $2) ON CONFLICT DO NOTHING", {kind, row.id});
    t.Commit();
  }
  if (!outbox) return {};
  const auto r = self.Sync();
  if (r.error.empty()) return {};
  return r.error + "; " + std::to_string(r.waiting) + " row(s) kept in " + local.Where() +
         " to send later (varo record sync)";
}

std::string ProductionRecord::Add(const UpdateRow& row) { return AddRow(*this, *local_, HasServer(), row, "update"); }
std::string ProductionRecord::Add(const SerialRow& row) { return AddRow(*this, *local_, HasServer(), row, "serial"); }

int ProductionRecord::Unsent() {
  const auto rows = local_->Query("SELECT count(*) FROM outbox");
  return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

ProductionRecord::SyncResult ProductionRecord::Sync() {
  SyncResult out;
  if (!server_) return out;
  const auto pending = local_->Query("SELECT kind, id FROM outbox ORDER BY rowid");
  out.waiting = static_cast<int>(pending.size());
  if (pending.empty()) return out;
  try {
    SqlConnection& server = Server();
    for (const auto& p : pending) {
      const std::string kind = *p[0], id = *p[1];
      const bool update = kind == "update";
      const auto rows = local_->Query(std::string("SELECT ") + (update ? kUpdateColumns : kSerialColumns) + " FROM " +
                                          (update ? "update_attempts" : "serial_events") + " WHERE id = $1",
                                      {id});
      // Inserted by id: a row the server took before a lost answer stays one row.
      if (!rows.empty()) {
        if (update) {
          InsertRow(server, UpdateFromRow(rows[0]));
        } else {
          InsertRow(server, SerialFromRow(rows[0]));
        }
      }
      local_->Exec("DELETE FROM outbox WHERE kind = $1 AND id = $2", {kind, id});
      ++out.sent;
      --out.waiting;
    }
  } catch (const RecordError& e) {
    out.error = std::string(e.what());
    if (server_link_ && !server_link_->Usable()) server_link_.reset();
  }
  return out;
}

int ProductionRecord::AllocateSerial(const std::string& logName, int minimum) {
  if (!server_) throw RecordError("no record server is set");
  SqlConnection& server = Server();
  Transaction t(server);
  const auto rows = server.Query(
      "INSERT INTO serial_counters (log_name, last_number) VALUES ($1, $2)"
      " ON CONFLICT (log_name) DO UPDATE SET last_number ="
      " GREATEST(serial_counters.last_number + 1, EXCLUDED.last_number)"
      " RETURNING last_number",
      {logName, std::to_string(minimum)});
  if (rows.empty() || !rows[0][0]) throw RecordError("record " + server.Where() + ": no number came back");
  const int n = std::stoi(*rows[0][0]);
  if (n > kHighestSerial) {
    throw RecordError("record " + server.Where() + ": the serial log " + logName + " has no numbers left (next " +
                      std::to_string(n) + ")");
  }
  t.Commit();
  return n;
}

SqlConnection& ProductionRecord::Reader(std::string* source) {
  if (server_) {
    try {
      SqlConnection& s = Server();
      if (source != nullptr) *source = s.Where();
      return s;
    } catch (const RecordError& e) {
      if (source != nullptr) *source = local_->Where() + " (the server did not answer: " + e.what() + ")";
      return *local_;
    }
  }
  if (source != nullptr) *source = local_->Where();
  return *local_;
}

std::vector<UpdateRow> ProductionRecord::Updates(const RecordFilter& f, std::string* source) {
  return QueryUpdates(Reader(source), f);
}
std::vector<SerialRow> ProductionRecord::Serials(const RecordFilter& f, std::string* source) {
  return QuerySerials(Reader(source), f);
}
std::vector<SummaryRow> ProductionRecord::Summary(const RecordFilter& f, std::string* source) {
  return QuerySummary(Reader(source), f);
}

}  // namespace varo::record

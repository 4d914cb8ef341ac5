// The local record file: SQLite in WAL mode, migrated when opened for writing.
#include "record/sqlite_connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/utf8_path.h"
#include "record/record_schema.h"

namespace varo::record {

namespace {

// A waiting statement looks at the lock again this often.
constexpr std::chrono::milliseconds kBusyStep{10};

// Owns one prepared statement. The destructor finalizes it on every exit from Each, including the
// throw from Fail. Finalizing a null statement does nothing.
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};

}  // namespace

// SQLite's own timed handler, but with the wait settable per statement and the
// waits that ran out counted.
int SqliteConnection::OnBusy(void* self, int tries) {
  // tries is 0 on the first call of each new wait, so that call starts that wait's clock.
  auto& c = *static_cast<SqliteConnection*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (tries == 0) c.busy_since_ = now;
  const auto waited = now - c.busy_since_;
  // Returning 0 makes SQLite give up with SQLITE_BUSY. Only waits that ran the full kFullBusyWait
  // are counted as in vain.
  if (waited >= c.busy_wait_) {
    if (c.busy_wait_ >= kFullBusyWait) ++c.full_waits_in_vain_;
    return 0;
  }
  // Each sleep is at most kBusyStep and never past the budget. With 9995 ms of a 10000 ms budget
  // used, the sleep is 5 ms.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.busy_wait_ - waited);
  sqlite3_sleep(static_cast<int>(std::min(left, kBusyStep).count()));
  return 1;
}

void SqliteConnection::Fail(const std::string& what, int code) const {
  std::string cause = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  // Extended result codes are switched on after opening, so the low byte gives the primary code.
  const int primary = code & 0xFF;
  if (primary == SQLITE_NOTADB) cause = "it is not an SQLite database (" + cause + ")";
  throw RecordError("production record " + path_ + ": " + what + ": " + cause);
}

// A read is refused for a missing file before SQLite could create one. A write creates any missing
// parent folders first.
SqliteConnection::SqliteConnection(const std::string& path, Access access) : path_(path) {
  const bool write = access == Access::kWrite;
  std::error_code ec;
  const std::filesystem::path p = PathFromUtf8(path);
  const bool existed = std::filesystem::exists(p, ec);
  if (existed && std::filesystem::is_directory(p, ec))
    throw RecordError("production record " + path + ": it is a folder, not a file");
  if (!existed && !write) throw RecordError("production record " + path + ": there is no such file yet");
  if (!existed && p.has_parent_path()) {
    std::filesystem::create_directories(p.parent_path(), ec);
    if (ec) throw RecordError("production record " + path + ": cannot create its folder: " + ec.message());
  }
  // CREATE is asked for only when writing a file that did not exist. FULLMUTEX puts the handle in
  // serialized mode.
  const int flags = (write ? SQLITE_OPEN_READWRITE | (existed ? 0 : SQLITE_OPEN_CREATE) : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_FULLMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    const std::string cause = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // sqlite3_open_v2 may hand back a handle even on failure, so it is closed here.
    sqlite3_close(db_);
    db_ = nullptr;
    throw RecordError("production record " + path + ": cannot open: " + cause);
  }
  sqlite3_extended_result_codes(db_, 1);
  // The handler gets this object's address, which is why copying is deleted.
  sqlite3_busy_handler(db_, &SqliteConnection::OnBusy, this);
  try {
    // Read before anything is written: a foreign or newer file stays as it is.
    const int version = SchemaVersion();
    if (version > kSchemaVersion) {
      throw RecordError("production record " + path + ": its schema version " + std::to_string(version) +
                        " is newer than this program's " + std::to_string(kSchemaVersion) +
                        "; nothing was written (use a newer program or another file)");
    }
    bool mark = false;
    CheckOwnFile(version, mark);
    if (!write) {
      if (version < kSchemaVersion) {
        throw RecordError("production record " + path + ": its schema version " + std::to_string(version) +
                          " is older than this program's " + std::to_string(kSchemaVersion) +
                          "; it is brought up to date when a run next writes to it (a read changes nothing)");
      }
      return;
    }
    // WAL mode is stored in the file itself, so it persists for later connections.
    Exec("PRAGMA journal_mode=WAL");
    // The serial log is synced line by line; its record rows are as durable.
    Exec("PRAGMA synchronous=FULL");
    // Migration also runs for an unmarked file, so the application id is written even when the
    // version is already current.
    if (version < kSchemaVersion || mark) {
      // BEGIN IMMEDIATE takes the write lock up front, so the version re-read below cannot change
      // before commit.
      Transaction t(*this, "BEGIN IMMEDIATE");
      const auto& steps = SqliteMigrations();
      // Another station may have migrated while this one waited for the lock.
      for (int v = SchemaVersion(); v < kSchemaVersion; ++v) {
        // steps[v] takes version v to v+1. From version 2 with kSchemaVersion 4, steps[2] and then
        // steps[3] run.
        for (const auto& sql : steps[static_cast<std::size_t>(v)]) Exec(sql);
      }
      Exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
      Exec("PRAGMA application_id=" + std::to_string(kRecordApplicationId));
      t.Commit();
    }
  } catch (...) {
    // A throwing constructor runs no destructor, so the handle is closed here before rethrowing.
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
}

// A file is a record when it says so, or is empty, or (made before records
// were marked) holds a versioned record's table. `mark`: it is to be marked.
void SqliteConnection::CheckOwnFile(int version, bool& mark) {
  // A missing or NULL application id counts as 0, meaning unmarked.
  const auto idRows = Query("PRAGMA application_id");
  const long long id = idRows.empty() || !idRows[0][0] ? 0 : std::stoll(*idRows[0][0]);
  if (id == kRecordApplicationId) return;
  char hex[16];
  // Only the low 32 bits are shown, as eight hex digits, in the message.
  std::snprintf(hex, sizeof hex, "%08llX", static_cast<unsigned long long>(id) & 0xFFFFFFFFull);
  if (id != 0) {
    throw RecordError("production record " + path_ + ": it is another program's SQLite file (application id 0x" +
                      hex + "); nothing was written (name another file)");
  }
  const auto tables = Query("SELECT count(*) FROM sqlite_master");
  const bool empty = tables.empty() || !tables[0][0] || *tables[0][0] == "0";
  const auto ours = Query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'update_attempts'");
  const bool record = !ours.empty() && ours[0][0] && *ours[0][0] != "0";
  // An unversioned empty file, or a versioned file holding update_attempts, is accepted and
  // marked. A version 0 file with tables, or a versioned file without that table, is refused.
  if ((version == 0 && empty) || (version > 0 && record)) {
    mark = true;
    return;
  }
  throw RecordError("production record " + path_ +
                    ": it is another program's SQLite file (it holds tables but no production record); nothing was "
                    "written (name another file)");
}

// sqlite3_close on a null handle does nothing.
SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

// user_version is 0 in a new file, as it is when the query returns nothing.
int SqliteConnection::SchemaVersion() {
  const auto rows = Query("PRAGMA user_version");
  return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

// Runs the statement through Each and discards any rows.
void SqliteConnection::Exec(const std::string& sql, const std::vector<SqlValue>& params) {
  Each(sql, params, [](const SqlRow&) {});
}

std::vector<SqlRow> SqliteConnection::Query(const std::string& sql, const std::vector<SqlValue>& params) {
  std::vector<SqlRow> rows;
  Each(sql, params, [&](const SqlRow& r) { rows.push_back(r); });
  return rows;
}

void SqliteConnection::Each(const std::string& sql, const std::vector<SqlValue>& params,
                            const std::function<void(const SqlRow&)>& each) {
  Statement st;
  // sqlite3_prepare_v2 compiles only the first statement in sql, and nothing after it runs.
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st.s, nullptr);
  if (rc != SQLITE_OK) Fail("cannot prepare a statement", rc);
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Values are bound by name: params[0] goes to $1, and so on. A statement that lacks $n simply
    // skips that value.
    const std::string name = "$" + std::to_string(i + 1);
    const int index = sqlite3_bind_parameter_index(st.s, name.c_str());
    if (index == 0) continue;  // a statement may leave a value unused
    // SQLITE_TRANSIENT makes SQLite copy the text, so params need not outlive the step.
    rc = params[i] ? sqlite3_bind_text(st.s, index, params[i]->data(), static_cast<int>(params[i]->size()),
                                       SQLITE_TRANSIENT)
                   : sqlite3_bind_null(st.s, index);
    if (rc != SQLITE_OK) Fail("cannot bind a value", rc);
  }
  for (;;) {
    rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) Fail("cannot run a statement", rc);
    const int n = sqlite3_column_count(st.s);
    SqlRow row;
    row.reserve(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
      // NULL becomes nullopt. Every other column type is read through SQLite's conversion to text.
      if (sqlite3_column_type(st.s, c) == SQLITE_NULL) {
        row.emplace_back(std::nullopt);
      } else {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.s, c));
        // The byte count is taken after the text call and used as the length, so embedded zero
        // bytes are kept.
        row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st.s, c))));
      }
    }
    each(row);
  }
}

}  // namespace varo::record

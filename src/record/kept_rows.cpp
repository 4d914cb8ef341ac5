// The rows waiting for the record file, and their side file.
#include "record/kept_rows.h"

#include <filesystem>
#include <system_error>

#include "platform/utf8_path.h"
#include "record/record_queries.h"
#include "record/sqlite_connection.h"

namespace varo::record {

namespace {

// ON CONFLICT DO NOTHING lets the same row be marked twice without failing the insert.
void MarkOutbox(SqlConnection& local, const char* kind, const std::string& id) {
  local.Exec("INSERT INTO outbox (kind, id) VALUES ($1, $2) ON CONFLICT DO NOTHING", {std::string(kind), id});
}

}  // namespace

// The side file is the record path plus ".kept"; rows an earlier run left there are loaded back
// into memory, and an absent file means there are none.
KeptRows::KeptRows(const std::string& recordPath) : side_(recordPath + ".kept") {
  std::error_code ec;
  if (!std::filesystem::exists(PathFromUtf8(side_), ec)) return;
  try {
    SqliteConnection side(side_, SqliteConnection::Access::kRead);
    updates_ = QueryUpdates(side, {});
    serials_ = QuerySerials(side, {});
  } catch (const RecordError&) {
    // An unreadable side file stays where it is for a person to look at.
  }
}

// Each kept row is written in its own transaction; a failure comes back as the error's text, and
// success as an empty string.
template <typename Row>
std::string KeptRows::KeepInSide(const Row& row) {
  try {
    SqliteConnection side(side_);
    Transaction t(side);
    InsertRow(side, row);
    t.Commit();
    return {};
  } catch (const RecordError& e) {
    return e.what();
  }
}

// The row is queued in memory before the side write, so it stays queued even when that write
// returns an error.
std::string KeptRows::Keep(const UpdateRow& row) {
  updates_.push_back(row);
  return KeepInSide(row);
}

std::string KeptRows::Keep(const SerialRow& row) {
  serials_.push_back(row);
  return KeepInSide(row);
}

// Inserts every kept row into local, updates before serials; with outbox set, each row also gets
// an outbox mark by its kind and id.
void KeptRows::InsertInto(SqlConnection& local, bool outbox) const {
  for (const UpdateRow& r : updates_) {
    InsertRow(local, r);
    if (outbox) MarkOutbox(local, "update", r.id);
  }
  for (const SerialRow& r : serials_) {
    InsertRow(local, r);
    if (outbox) MarkOutbox(local, "serial", r.id);
  }
}

// The "-wal" and "-shm" companions are removed along with the side file, and removal errors are
// ignored.
void KeptRows::Forget() {
  updates_.clear();
  serials_.clear();
  std::error_code ec;
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(PathFromUtf8(side_ + end), ec);
}

}  // namespace varo::record

// The local file, the outbox and the server behind one object.
#include "record/production_record.h"

#include <chrono>

#include "record/record_queries.h"
#include "record/record_schema.h"
#include "record/record_time.h"
#include "record/server_link.h"
#include "record/sqlite_connection.h"
#include "record/station.h"

namespace varo::record {

namespace {

// The serial log's numbers run 0..65534; 65535 means "none set".
constexpr int kHighestSerial = 65534;
// While the local file refuses writes, a row tries this long before it is kept:
// enough for another station's commit, not for another program's long lock.
constexpr std::chrono::milliseconds kBriefBusyWait{250};

// The server's clock as ISO 8601 UTC text.
constexpr char kServerNow[] = "to_char(clock_timestamp() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";

// Builds the placeholder list for n parameters: n = 3 gives "$1, $2, $3", and n = 0 gives an empty
// string.
std::string Placeholders(std::size_t n) {
  std::string s;
  for (std::size_t i = 1; i <= n; ++i) s += (i > 1 ? ", $" : "$") + std::to_string(i);
  return s;
}

// The serial log's name as the server knows it: its file name, either separator.
std::string LogName(const std::string& logFile) {
  // Both separators are searched, and whichever comes last wins: "C:\logs/a.txt" gives "a.txt",
  // and a name with no separator is returned as it is.
  const auto slash = logFile.find_last_of("/\\");
  return slash == std::string::npos ? logFile : logFile.substr(slash + 1);
}

// Takes the log's counter row lock: every writer of a log's numbers queues
// there, so a number is looked at and taken in one step.
long long LockCounter(SqlConnection& s, const std::string& logName) {
  // The counter row is created at 0 when absent, so the FOR UPDATE below has a row to lock;
  // another station inserting it first is no error.
  s.Exec("INSERT INTO serial_counters (log_name, last_number) VALUES ($1, 0) ON CONFLICT DO NOTHING", {logName});
  const auto rows = s.Query("SELECT last_number FROM serial_counters WHERE log_name = $1 FOR UPDATE", {logName});
  // A missing row or a null value reads as 0. Only AllocateSerial uses the number; the other
  // callers want only the lock.
  return rows.empty() || !rows[0][0] ? 0 : std::stoll(*rows[0][0]);
}

// Who holds a serial number: held when a holding row exists, mine when that row's claim equals the
// asker's, and who a text naming the holder for messages.
struct Holder {
  bool held = false;
  bool mine = false;
  std::string who;
};

Holder HolderOf(SqlConnection& s, const std::string& logName, int number, const std::string& claim) {
  // Only 'allocated' and 'typed' rows count as holding here; the 'override' and 'conflict' rows
  // Keep also writes do not.
  const auto rows = s.Query(
      "SELECT claim, station, at FROM serial_numbers WHERE log_name = $1 AND number = $2"
      " AND kind IN ('allocated', 'typed')",
      {logName, std::to_string(number)});
  Holder h;
  if (rows.empty()) return h;
  h.held = true;
  // rows[0][0] is an optional, so a null stored claim never equals the asker's claim.
  h.mine = rows[0][0] == claim;
  h.who = "station " + rows[0][1].value_or("?") + " since " + rows[0][2].value_or("?") + " (event " +
          rows[0][0].value_or("?") + ")";
  return h;
}

// Writes a number row with the server's clock and this station's name; a conflicting row already
// there is left unchanged, so repeating the call after a lost answer adds nothing.
void Keep(SqlConnection& s, const std::string& logName, int number, const std::string& claim, const char* kind) {
  s.Exec(std::string("INSERT INTO serial_numbers (log_name, number, claim, station, kind, at) VALUES ($1, $2, $3, $4, "
                     "$5, ") +
             kServerNow + ") ON CONFLICT DO NOTHING",
         {logName, std::to_string(number), claim, StationName(), std::string(kind)});
}

}  // namespace

// An unreadable server setting does not stop construction: its reason is kept in server_problem_,
// which Server() throws each time it is asked.
ProductionRecord::ProductionRecord(const RecordLocation& where, Access access)
    : local_path_(where.file), notes_(where.notes) {
  if (!where.server.empty()) {
    try {
      server_ = ParseServerAddress(where.server);
      // The wait bound comes from the location's own setting, not from the parsed address text.
      server_->wait = where.server_wait;
      if (server_->password_removed) notes_.push_back(PasswordRemovedNote(*server_));
    } catch (const RecordError& e) {
      // The local record goes on; the server counts as unreachable.
      server_problem_ = e.what();
    }
  }
  // Only a writing record opens the local file and the kept rows here; a reading one opens the
  // file read-only on first use, through LocalLocked.
  if (access == Access::kWrite) {
    local_ = std::make_unique<SqliteConnection>(where.file);
    kept_ = std::make_unique<KeptRows>(where.file);
    // behind_ counts the rows an earlier run left before the first write attempt; WriteKept counts
    // again if it clears them.
    CountBehind();
    // Rows an earlier run could not write go in now, or at the next row.
    (void)WriteKept();
  }
}

// Rows still kept get a last try; those it cannot write stay in the side file.
ProductionRecord::~ProductionRecord() { (void)WriteKept(); }

std::string ProductionRecord::LocalFile() const {
  const std::lock_guard<std::mutex> hold(local_mutex_);
  // Before the local file is opened, the configured path is reported instead.
  return local_ ? local_->Where() : local_path_;
}

std::string ProductionRecord::ServerShown() const {
  // Empty when no server is set; a fixed text when the setting could not be parsed, so the raw
  // setting is not shown.
  return server_ ? server_->shown : server_problem_.empty() ? std::string() : std::string("(unreadable setting)");
}

SqlConnection& ProductionRecord::LocalLocked() {
  // Callers hold local_mutex_. The file opens lazily and read-only here; a writing record already
  // has local_ from its constructor.
  if (!local_) local_ = std::make_unique<SqliteConnection>(local_path_, SqliteConnection::Access::kRead);
  return *local_;
}

// The busy wait is set on every call: after a refusal the brief wait spares each following row the
// full wait, and one success restores the full wait.
SqlConnection& ProductionRecord::LocalForWriting() {
  LocalLocked();
  // A file found locked costs one full wait, not one per row while it stays so.
  local_->SetBusyWait(local_refused_ ? kBriefBusyWait : SqliteConnection::kFullBusyWait);
  return *local_;
}

// Counts the full busy waits that ended without the lock, as the SQLite connection reports them; 0
// before the file is opened.
int ProductionRecord::FullLockWaits() const {
  const std::lock_guard<std::mutex> hold(local_mutex_);
  return local_ ? local_->FullWaitsInVain() : 0;
}

SqlConnection& ProductionRecord::Local() {
  const std::lock_guard<std::mutex> hold(local_mutex_);
  return LocalLocked();
}

// behind_ mirrors the kept row count and is refreshed after the kept rows change.
void ProductionRecord::CountBehind() { behind_ = kept_ ? kept_->Count() : 0; }

// Callers hold server_mutex_. A link that reports itself unusable is dropped and a new one made; a
// failed connection throws the RecordError ConnectServer raises.
SqlConnection& ProductionRecord::Server() {
  if (!server_problem_.empty()) throw RecordError(server_problem_);
  if (!server_) throw RecordError("no record server is set");
  if (server_link_ && !server_link_->Usable()) server_link_.reset();
  if (!server_link_) server_link_ = ConnectServer(*server_);
  return *server_link_;
}

template <typename F>
auto ProductionRecord::OnServer(F&& f, bool evenWhileBackingOff) -> decltype(f(std::declval<SqlConnection&>())) {
  // While retry_after_ lies ahead, a call is refused at once with the last failure unless
  // evenWhileBackingOff is set; with 3.4 s left, the cast gives 3 and the +1 shows 4 s.
  const auto now = std::chrono::steady_clock::now();
  if (retry_after_ && now < *retry_after_ && !evenWhileBackingOff) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(*retry_after_ - now).count() + 1;
    throw RecordError(last_failure_ + " (not asked again for " + std::to_string(left) + " s)");
  }
  // Taken before Server() runs: only a link that already existed can be one a restarted server
  // dropped, so a fresh link failing with kLost is not retried.
  const bool reused = server_link_ != nullptr && server_link_->Usable();
  try {
    try {
      auto result = f(Server());
      retry_after_.reset();
      return result;
    } catch (const RecordError& e) {
      // An old link a restarted server dropped: one new link, the same
      // statements again (each is safe to repeat).
      if (e.kind() != RecordError::Kind::kLost || !reused) throw;
      server_link_.reset();
      auto result = f(Server());
      retry_after_.reset();
      return result;
    }
  } catch (const RecordError& e) {
    // A link the failure broke is dropped, so the next call connects anew.
    if (server_link_ && !server_link_->Usable()) server_link_.reset();
    // A refusal concerns the row, not the server: it sets no back-off, so the rows after it still
    // go at once.
    if (e.kind() != RecordError::Kind::kRefused) {
      last_failure_ = e.what();
      retry_after_ = std::chrono::steady_clock::now() + kServerBackoff;
    }
    throw;
  }
}

// Returns empty when the server answers, else the error text. It asks even during back-off, and a
// success clears the back-off so waiting rows can be sent.
std::string ProductionRecord::ServerState() {
  if (!HasServer()) return {};
  std::string state;
  {
    const std::lock_guard<std::mutex> server(server_mutex_);
    try {
      // A link kept from earlier says nothing of a server frozen since.
      state = OnServer(
          [](SqlConnection& server) {
            (void)server.Query("SELECT 1");
            return std::string();
          },
          true);
    } catch (const RecordError& e) {
      state = e.what();
    }
  }
  SendWanted();
  return state;
}

// Writes the row locally first and then, with a server, tries the outbox at once. The text
// returned is empty when nothing is worth telling; otherwise it joins catch-up notes, news from
// other threads, conflicts, set-aside rows and send errors with "; ".
template <typename Row>
std::string ProductionRecord::AddRow(const Row& row, const char* kind) {
  const bool outbox = HasServer();
  std::string told;
  {
    const std::lock_guard<std::mutex> hold(local_mutex_);
    SqlConnection& local = LocalForWriting();
    // Counted before the transaction, so the catch-up message after commit names only the rows
    // kept before this one.
    const int kept = kept_ ? kept_->Count() : 0;
    try {
      // Rows kept earlier go in first, with this one, in one transaction.
      Transaction t(local);
      if (kept_) kept_->InsertInto(local, outbox);
      InsertRow(local, row);
      // The outbox mark shares the row's transaction: a committed row has its mark, and a failed
      // one leaves none.
      if (outbox) local.Exec("INSERT INTO outbox (kind, id) VALUES ($1, $2) ON CONFLICT DO NOTHING", {kind, row.id});
      t.Commit();
      local_refused_ = false;
    } catch (const RecordError& e) {
      local_refused_ = true;
      // Without kept_, as on a record opened for reading, the local error propagates instead of
      // the row being kept.
      if (!kept_) throw;
      const std::string sideError = kept_->Keep(row);
      CountBehind();
      // With 2 rows kept before, this one makes 3: "record behind: 3 row(s) not yet in ...".
      return "record behind: " + std::to_string(kept_->Count()) + " row(s) not yet in " + local.Where() + " (" +
             e.what() + "); kept " +
             (sideError.empty() ? "in " + kept_->SideFile() : "in memory only (" + sideError + ")") +
             " and written when the file takes them";
    }
    // Forget runs only after a commit; a failed commit returns from the catch above, so the kept
    // rows stay for the next try.
    if (kept > 0) {
      kept_->Forget();
      CountBehind();
      told = "record caught up: " + std::to_string(kept) + " kept row(s) written into " + local.Where();
    }
    // News that SendWanted gathered during other calls is reported with this row's answer, then
    // cleared.
    for (const auto& n : news_) told += (told.empty() ? "" : "; ") + n;
    news_.clear();
  }
  if (!outbox) return told;
  // Another thread at the server (a hung one, say) sends this row after its
  // own; this one goes on.
  send_wanted_ = true;
  // The wish is set before this try, so if another thread holds the lock, its SyncLocked loop or
  // its SendWanted sends this row.
  std::unique_lock<std::mutex> server(server_mutex_, std::try_to_lock);
  if (!server.owns_lock()) return told;
  // false: the back-off is honoured, so a server that is down costs each row one quick refusal,
  // not a connection wait.
  const auto r = SyncLocked(false);
  server.unlock();
  // Runs after unlock to send rows other threads wished sent while this one held the lock.
  SendWanted();
  for (const auto& c : r.conflicts) told += (told.empty() ? "" : "; ") + c;
  for (const auto& a : r.set_aside) told += (told.empty() ? "" : "; ") + a;
  if (r.error.empty()) return told;
  return told + (told.empty() ? "" : "; ") + r.error + "; " + std::to_string(r.waiting) + " row(s) kept in " +
         LocalFile() + " to send later (varo record sync)";
}

void ProductionRecord::SendWanted() {
  // A row that came while this thread held the server set the wish before it
  // tried the lock, so it is seen here.
  while (send_wanted_.load()) {
    std::unique_lock<std::mutex> server(server_mutex_, std::try_to_lock);
    if (!server.owns_lock()) return;  // its holder looks again when it lets go
    const auto r = SyncLocked(false);
    server.unlock();
    // Results go to news_ under the local lock for the next AddRow to report. The loop ends when
    // no wish was set during the last pass or another thread holds the server.
    const std::lock_guard<std::mutex> hold(local_mutex_);
    news_.insert(news_.end(), r.conflicts.begin(), r.conflicts.end());
    news_.insert(news_.end(), r.set_aside.begin(), r.set_aside.end());
  }
}

// A start that fails locally is neither kept nor retried: the caller gets the error text. No send
// is tried here; the outbox mark waits for the next sync.
std::string ProductionRecord::AddStart(const UpdateRow& start) {
  try {
    const std::lock_guard<std::mutex> hold(local_mutex_);
    SqlConnection& local = LocalForWriting();
    try {
      Transaction t(local);
      InsertStart(local, start);
      if (HasServer())
        local.Exec("INSERT INTO outbox (kind, id) VALUES ('start', $1) ON CONFLICT DO NOTHING", {start.id});
      t.Commit();
    } catch (const RecordError&) {
      local_refused_ = true;
      throw;
    }
    local_refused_ = false;
    return {};
  } catch (const RecordError& e) {
    return std::string("start not written (") + e.what() + ")";
  }
}

// Returns empty when nothing is kept or every kept row was written; otherwise a note with the
// count and the side file. A failure makes the next write use the brief busy wait.
std::string ProductionRecord::WriteKept() {
  const std::lock_guard<std::mutex> hold(local_mutex_);
  if (!kept_ || kept_->Count() == 0) return {};
  try {
    SqlConnection& local = LocalForWriting();
    Transaction t(local);
    kept_->InsertInto(local, HasServer());
    t.Commit();
    local_refused_ = false;
    kept_->Forget();
    CountBehind();
    return {};
  } catch (const RecordError& e) {
    local_refused_ = true;
    return std::to_string(kept_->Count()) + " row(s) wait in " + kept_->SideFile() + " (" + e.what() + ")";
  }
}

std::string ProductionRecord::Add(const UpdateRow& row) { return AddRow(row, "update"); }
std::string ProductionRecord::Add(const SerialRow& row) { return AddRow(row, "serial"); }

// Counts outbox rows; an absent or null count reads as 0.
int ProductionRecord::Unsent() {
  const std::lock_guard<std::mutex> hold(local_mutex_);
  const auto rows = LocalLocked().Query("SELECT count(*) FROM outbox");
  return rows.empty() || !rows[0][0] ? 0 : std::stoi(*rows[0][0]);
}

std::vector<std::string> ProductionRecord::SetAside() {
  const std::lock_guard<std::mutex> hold(local_mutex_);
  std::vector<std::string> out;
  // One text per set-aside row, oldest first, such as "serial <id> (set aside <at>): <reason>".
  for (const auto& r : LocalLocked().Query("SELECT kind, id, reason, at FROM set_aside ORDER BY at, id"))
    out.push_back(r[0].value_or("") + " " + r[1].value_or("") + " (set aside " + r[3].value_or("") +
                  "): " + r[2].value_or(""));
  return out;
}

std::vector<UnloggedSerial> ProductionRecord::Unlogged(int from, int to) {
  const std::lock_guard<std::mutex> hold(local_mutex_);
  std::vector<UnloggedSerial> out;
  // Serial events numbered from..to (both ends included) that wrote a number and name a log file
  // but have no log line yet, in number order.
  for (const auto& r : LocalLocked().Query(
           "SELECT serial_after, log_file FROM serial_events WHERE log_line IS NULL AND serial_after >= $1"
           " AND serial_after <= $2 AND outcome IN ('changed', 'acknowledged but unconfirmed')"
           " AND log_file IS NOT NULL ORDER BY serial_after",
           {std::to_string(from), std::to_string(to)})) {
    // Rows with a null number or file are skipped.
    if (r[0] && r[1]) out.push_back({std::stoi(*r[0]), *r[1]});
  }
  return out;
}

// Sends one local row in its own server transaction, each value passed through ValidText first.
// Updates and starts only register their device ident and insert; a serial row may also reserve
// its number and return collisions.
std::vector<ProductionRecord::Collision> ProductionRecord::SendRow(SqlConnection& server, const std::string& kind,
                                                                   const SqlRow& local) {
  std::vector<SqlValue> values;
  values.reserve(local.size());
  for (const auto& v : local) values.push_back(ValidText(v));
  std::vector<Collision> collisions;
  if (kind == "update" || kind == "start") {
    const bool start = kind == "start";
    // The ident is read at index 8 for a start row and at index 9 for an update; these positions
    // follow the column lists the rows were selected with.
    const SqlValue& ident = values[start ? 8 : 9];
    Transaction t(server);
    if (ident) server.Exec("INSERT INTO device_idents (ident) VALUES ($1) ON CONFLICT DO NOTHING", {ident});
    server.Exec(std::string("INSERT INTO ") + (start ? "update_starts (" : "update_attempts (") +
                    (start ? kStartColumns : kUpdateColumns) + ") VALUES (" + Placeholders(values.size()) +
                    ") ON CONFLICT (id) DO NOTHING",
                values);
    t.Commit();
    return collisions;
  }
  // A number written while the server was away is reserved as its row comes
  // in, in the same transaction; a number someone else holds is a collision.
  const SerialRow row = SerialFromRow(values);
  Transaction t(server);
  if (values[5]) server.Exec("INSERT INTO device_idents (ident) VALUES ($1) ON CONFLICT DO NOTHING", {values[5]});
  server.Exec(std::string("INSERT INTO serial_events (") + kSerialColumns + ") VALUES (" +
                  Placeholders(values.size()) + ") ON CONFLICT (id) DO NOTHING",
              values);
  // A kept number was written by the row that gave it; this one claims nothing.
  const bool written = row.serial_after && (row.outcome == OutcomeText(SerialEventOutcome::kChanged) ||
                                            row.outcome == OutcomeText(SerialEventOutcome::kUnconfirmed));
  if (written && !row.log_file.empty()) {
    const std::string log = LogName(row.log_file);
    const int n = *row.serial_after;
    (void)LockCounter(server, log);
    const Holder h = HolderOf(server, log, n, row.id);
    // Four cases. An unheld number is taken as 'typed'; one held by this same row writes nothing;
    // one held by another and allowed as a duplicate gets 'override'; any other gets 'conflict', a
    // serial_conflicts row and a collision for the caller.
    if (!h.held) {
      Keep(server, log, n, row.id, "typed");
    } else if (!h.mine && row.allowed_duplicate) {
      Keep(server, log, n, row.id, "override");
    } else if (!h.mine) {
      Keep(server, log, n, row.id, "conflict");
      server.Exec("INSERT INTO serial_conflicts (event_id, log_name, number, holder) VALUES ($1, $2, $3, $4)"
                  " ON CONFLICT DO NOTHING",
                  {row.id, log, std::to_string(n), h.who});
      collisions.push_back({row.id, log, std::to_string(n), h.who,
                            "COLLISION: serial " + std::to_string(n) + " of " + log + ", written by " + row.station +
                                " at " + row.at + " while the server was away, is also held by " + h.who +
                                "; two devices may carry it"});
    }
  }
  t.Commit();
  return collisions;
}

// The public pass waits for the server lock, unlike AddRow's try, and afterwards sends the rows
// other threads wished sent meanwhile.
ProductionRecord::SyncResult ProductionRecord::Sync(bool evenWhileBackingOff) {
  if (!HasServer()) return {};
  SyncResult r;
  {
    const std::lock_guard<std::mutex> server(server_mutex_);
    r = SyncLocked(evenWhileBackingOff);
  }
  SendWanted();
  return r;
}

ProductionRecord::SyncResult ProductionRecord::SyncLocked(bool evenWhileBackingOff) {
  SyncResult out;
  if (!HasServer()) return out;
  // Rows added while this pass ran are sent in it too.
  for (bool more = true; more && out.error.empty();) {
    send_wanted_ = false;
    std::vector<SqlRow> pending;
    {
      const std::lock_guard<std::mutex> hold(local_mutex_);
      // The outbox is read under the local lock, released before any server work, so local writes
      // go on while rows are sent; the lowest rowid goes first.
      pending = LocalLocked().Query("SELECT kind, id FROM outbox ORDER BY rowid");
    }
    for (const auto& p : pending) {
      const std::string kind = *p[0], id = *p[1];
      // Any kind other than update or start is handled as a serial row.
      const char* columns = kind == "update" ? kUpdateColumns : kind == "start" ? kStartColumns : kSerialColumns;
      const char* table = kind == "update" ? "update_attempts" : kind == "start" ? "update_starts" : "serial_events";
      std::vector<SqlRow> rows;
      {
        const std::lock_guard<std::mutex> hold(local_mutex_);
        rows = LocalLocked().Query(std::string("SELECT ") + columns + " FROM " + table + " WHERE id = $1", {id});
      }
      std::optional<std::string> refused;
      try {
        // Inserted by id: a row the server took before a lost answer stays one row.
        if (!rows.empty()) {
          const auto found =
              OnServer([&](SqlConnection& server) { return SendRow(server, kind, rows[0]); }, evenWhileBackingOff);
          const std::lock_guard<std::mutex> hold(local_mutex_);
          // Collisions go into the local serial_conflicts table too, so the local file records
          // them as well.
          for (const auto& c : found) {
            LocalLocked().Exec(
                "INSERT INTO serial_conflicts (event_id, log_name, number, holder) VALUES ($1, $2, $3, $4)"
                " ON CONFLICT DO NOTHING",
                {c.event_id, c.log, c.number, c.holder});
            out.conflicts.push_back(c.told);
          }
        }
      } catch (const std::exception& e) {
        const auto* failure = dynamic_cast<const RecordError*>(&e);
        // A RecordError other than a refusal leaves every row waiting; a
        // refusal, or a local row that cannot even be read as one, is kept
        // aside, said aloud, and the rows after it go on.
        if (failure != nullptr && failure->kind() != RecordError::Kind::kRefused) {
          // break leaves this row and every later one in the outbox; the set error also ends the
          // outer loop.
          out.error = e.what();
          break;
        }
        refused = e.what();
      }
      const std::lock_guard<std::mutex> hold(local_mutex_);
      SqlConnection& local = LocalLocked();
      if (refused) {
        // The set-aside insert and the outbox delete share a transaction, so a refused row is
        // either moved or still waiting.
        Transaction t(local);
        local.Exec("INSERT INTO set_aside (kind, id, reason, at) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING",
                   {kind, id, *refused, NowIsoUtc()});
        local.Exec("DELETE FROM outbox WHERE kind = $1 AND id = $2", {kind, id});
        t.Commit();
        out.set_aside.push_back("the server refused " + kind + " row " + id + " for good; it is set aside in " +
                                local.Where() + " (varo record sync lists it): " + *refused);
        continue;
      }
      // If this delete fails after the server took the row, a later pass sends it again, and ON
      // CONFLICT (id) keeps it one row.
      local.Exec("DELETE FROM outbox WHERE kind = $1 AND id = $2", {kind, id});
      ++out.sent;
    }
    more = send_wanted_.load();
  }
  const std::lock_guard<std::mutex> hold(local_mutex_);
  const auto left = LocalLocked().Query("SELECT count(*) FROM outbox");
  out.waiting = left.empty() || !left[0][0] ? 0 : std::stoi(*left[0][0]);
  return out;
}

// Allocation has no local fallback: it throws when no server is set or the server fails.
int ProductionRecord::AllocateSerial(const std::string& logName, int minimum, const std::string& claim) {
  if (!HasServer()) throw RecordError("no record server is set");
  int n = 0;
  {
    const std::lock_guard<std::mutex> hold(server_mutex_);
    // Asked whatever the outbox's back-off: a unit waits for this number.
    n = OnServer(
        [&](SqlConnection& server) {
          Transaction t(server);
          const long long last = LockCounter(server, logName);
          // With last 41 and minimum 100, start is 100; with last 120 and minimum 100, start is
          // 121.
          const long long start = std::max<long long>(last + 1, minimum);
          // The first number from `start` on that no one holds: a number typed by
          // hand, or written while the counter was lost, is never handed out.
          const auto rows = server.Query(
              "SELECT min(c) FROM (SELECT $2::integer AS c UNION ALL SELECT number + 1 FROM serial_numbers"
              " WHERE log_name = $1 AND number >= $2::integer) AS candidates WHERE NOT EXISTS"
              " (SELECT 1 FROM serial_numbers s WHERE s.log_name = $1 AND s.number = candidates.c)",
              {logName, std::to_string(start)});
          // With start 100 and 100, 101 and 103 held, the candidates are 100, 101, 102 and 104;
          // 100 and 101 exist, so min gives 102.
          if (rows.empty() || !rows[0][0]) throw RecordError("record " + server.Where() + ": no number came back");
          const int number = std::stoi(*rows[0][0]);
          // The check runs after the search, so a full log fails with the next number named in the
          // message.
          if (number > kHighestSerial) {
            throw RecordError("record " + server.Where() + ": the serial log " + logName +
                              " has no numbers left (next " + std::to_string(number) + ")");
          }
          // The counter moves to the number taken, so the next allocation starts past it.
          server.Exec(
              "UPDATE serial_counters SET last_number = GREATEST(last_number, $2::integer) WHERE log_name = $1",
              {logName, std::to_string(number)});
          Keep(server, logName, number, claim, "allocated");
          t.Commit();
          return number;
        },
        true);
  }
  // The server answers: rows that waited for it go now.
  send_wanted_ = true;
  SendWanted();
  return n;
}

// Without a server this returns a default Reservation; a server failure fills only why.
ProductionRecord::Reservation ProductionRecord::ReserveSerial(const std::string& logName, int number,
                                                              const std::string& claim, bool override) {
  Reservation r;
  if (!HasServer()) return r;
  {
    const std::lock_guard<std::mutex> hold(server_mutex_);
    try {
      r = OnServer(
          [&](SqlConnection& server) {
            Reservation out;
            Transaction t(server);
            (void)LockCounter(server, logName);
            const Holder h = HolderOf(server, logName, number, claim);
            // A number held under this same claim counts as reserved again.
            if (!h.held || h.mine) {
              Keep(server, logName, number, claim, "typed");
              out.status = Reservation::Status::kReserved;
            } else if (override) {
              Keep(server, logName, number, claim, "override");
              out.status = Reservation::Status::kOverridden;
              out.holder = h.who;
            } else {
              out.status = Reservation::Status::kTaken;
              out.holder = h.who;
            }
            t.Commit();
            return out;
          },
          true);
      // Set only when the server answered, so the waiting outbox rows get a send.
      send_wanted_ = true;
    } catch (const RecordError& e) {
      r.why = e.what();
    }
  }
  SendWanted();
  return r;
}

// Reads from the server when it answers, else from the local file, with source naming which and
// why. The server lock is released before the caller reads, so the link returned is used without
// it.
SqlConnection& ProductionRecord::Reader(std::string* source) {
  if (HasServer()) {
    try {
      const std::lock_guard<std::mutex> hold(server_mutex_);
      // true: a read asks even during back-off, and a success clears it.
      SqlConnection* s = OnServer([](SqlConnection& server) { return &server; }, true);
      if (source != nullptr) *source = s->Where();
      return *s;
    } catch (const RecordError& e) {
      SqlConnection& local = Local();
      if (source != nullptr) *source = local.Where() + " (the server did not answer: " + e.what() + ")";
      return local;
    }
  }
  SqlConnection& local = Local();
  if (source != nullptr) *source = local.Where();
  return local;
}

void ProductionRecord::EachUpdate(const RecordFilter& f, const std::function<void(const UpdateRow&)>& row,
                                  std::string* source) {
  // Each of these readers goes through Reader, so every read chooses the server or the local file
  // afresh.
  record::EachUpdate(Reader(source), f, row);
}
void ProductionRecord::EachSerial(const RecordFilter& f, const std::function<void(const SerialRow&)>& row,
                                  std::string* source) {
  record::EachSerial(Reader(source), f, row);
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

#pragma once
// The production record of one station: every row goes into the local SQLite
// file first; with a server, the row is also marked in the file's outbox and
// everything in the outbox is sent, by id and exactly once, whenever the
// server answers (now, at the next run, or on `varo record sync`). Serial
// numbers of shared logs come from the server, which keeps every number
// written per log so that none lands in two devices.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "record/kept_rows.h"
#include "record/record_location.h"
#include "record/record_rows.h"
#include "record/server_address.h"
#include "record/sql_connection.h"

namespace varo::record {

class SqliteConnection;

// After the server failed, a station leaves it alone this long (rows wait in
// the outbox) instead of paying the wait again for every row. A serial
// number is asked for every time a unit needs one: each ask is bounded, and a
// server back after a short outage numbers the next unit.
inline constexpr std::chrono::seconds kServerBackoff{120};

// A number that went into a device without its line in the log, as the
// record's serial events tell it.
struct UnloggedSerial {
  int number = 0;
  std::string log_file;
};

// Writing is safe from many threads at once: rows go into the local file one
// at a time, while the server is asked by one thread at a time, and a row
// never waits for a server another thread is waiting on (it stays in the
// outbox and goes with that thread's next send). Reads are for one thread.
class ProductionRecord {
 public:
  enum class Access {
    kWrite,  // the local file is opened (made, migrated) at once
    kRead,   // reads only: nothing is made or migrated; the file is opened when the server cannot serve
  };
  // Opens the local file and reads the server's address (not yet connecting).
  // Throws RecordError: a file that cannot be opened, is no record or has a
  // newer schema (left untouched). A malformed connection string does not
  // throw: the server counts as unreachable for that reason.
  explicit ProductionRecord(const RecordLocation& where, Access access = Access::kWrite);
  ~ProductionRecord();
  ProductionRecord(const ProductionRecord&) = delete;
  ProductionRecord& operator=(const ProductionRecord&) = delete;

  // What the user must hear about the location (a password taken out).
  const std::vector<std::string>& Notes() const { return notes_; }
  bool HasServer() const { return server_.has_value() || !server_problem_.empty(); }
  std::string LocalFile() const;
  std::string ServerShown() const;
  // "" when the server answers a statement now, else why it does not. Asked
  // whatever the outbox's back-off (each ask is bounded): a station asks
  // before each unit it is to number.
  std::string ServerState();

  // Adds the row to the local file, then sends the outbox. Returns "" or why
  // rows wait: in the outbox, or for the local file itself (another program
  // holds it locked, say: the row is kept, see Behind). Throws RecordError
  // only when the row could not even be kept.
  std::string Add(const UpdateRow& row);
  std::string Add(const SerialRow& row);
  // An attempt's start, before its device is reset: into the local file
  // (and its outbox, sent with the next row: the reset waits for no server);
  // its end is the update row of the same id. "" or why it was not written.
  std::string AddStart(const UpdateRow& start);
  // Rows the local file has not taken yet (kept in memory and in a side
  // file beside it); each Add first writes them, and so does the end.
  int Behind() const { return behind_.load(); }
  // Writes the kept rows now: "" when none are left, else why they wait.
  std::string WriteKept();
  // Writes that waited the local file's whole busy wait in vain. Once one has,
  // later writes only try briefly (their rows kept at once) until one succeeds.
  int FullLockWaits() const;

  struct SyncResult {
    int sent = 0;         // rows the server took now (a row it had already counts too)
    int waiting = 0;      // rows left in the outbox
    std::string error;    // why they are left; "" when none are
    std::vector<std::string> set_aside;  // rows the server refused for good now, and why
    std::vector<std::string> conflicts;  // numbers found in two devices now
  };
  // Sends every row of the outbox; without a server nothing happens. A run's
  // own sends (Add) respect the back-off; `varo record sync` does not.
  SyncResult Sync(bool evenWhileBackingOff = true);
  int Unsent();
  // Rows the server refused for good: "kind id: why", oldest first.
  std::vector<std::string> SetAside();
  // The local file's numbers from..to that went into a device without their
  // line (written or acknowledged, no line), of every log.
  std::vector<UnloggedSerial> Unlogged(int from, int to);

  // The next number of the log named logName (its file name, without
  // folder), at least `minimum` and held by no one, from the server in one
  // transaction that also keeps it as written by `claim` (the id of the
  // serial row that will record it). Throws RecordError when there is no
  // server or it does not answer.
  int AllocateSerial(const std::string& logName, int minimum, const std::string& claim);

  struct Reservation {
    enum class Status {
      kReserved,     // the number is this claim's now
      kTaken,        // another device holds it: not to be written
      kOverridden,   // another device holds it, written all the same on the operator's word, kept as such
      kNotReserved,  // no server, or it does not answer: reserved when the row is sent
    } status = Status::kNotReserved;
    std::string holder;  // kTaken, kOverridden: who holds it ("station bench-2 since 2026-...")
    std::string why;     // kNotReserved with a server: why it could not be asked
  };
  // Keeps a number typed by hand as written by `claim`, before the device is
  // written.
  Reservation ReserveSerial(const std::string& logName, int number, const std::string& claim, bool override);

  // Reads from the server when there is one and it answers, else from the
  // local file; `source` tells which. The Each forms hold one row at a time.
  std::vector<UpdateRow> Updates(const RecordFilter& filter, std::string* source = nullptr);
  std::vector<SerialRow> Serials(const RecordFilter& filter, std::string* source = nullptr);
  std::vector<SummaryRow> Summary(const RecordFilter& filter, std::string* source = nullptr);
  void EachUpdate(const RecordFilter& filter, const std::function<void(const UpdateRow&)>& row,
                  std::string* source = nullptr);
  void EachSerial(const RecordFilter& filter, const std::function<void(const SerialRow&)>& row,
                  std::string* source = nullptr);

  // The local file, for one thread's reads and the tests.
  SqlConnection& Local();

 private:
  struct Collision {
    std::string event_id, log, number, holder, told;
  };
  SqlConnection& LocalLocked();  // local_mutex_ held
  SqlConnection& LocalForWriting();  // local_mutex_ held; the busy wait set by local_refused_
  SqlConnection& Server();  // server_mutex_ held; connects on first use and after a broken link; throws
  SqlConnection& Reader(std::string* source);
  // Runs f on the server (server_mutex_ held): a link found dead is opened
  // again once and f run again; any other failure starts the back-off.
  template <typename F>
  auto OnServer(F&& f, bool evenWhileBackingOff = false) -> decltype(f(std::declval<SqlConnection&>()));
  std::vector<Collision> SendRow(SqlConnection& server, const std::string& kind, const SqlRow& local);
  SyncResult SyncLocked(bool evenWhileBackingOff);  // server_mutex_ held
  // Sends the rows added while another thread held the server, once it is free.
  void SendWanted();
  template <typename Row>
  std::string AddRow(const Row& row, const char* kind);
  void CountBehind();  // local_mutex_ held

  std::string local_path_;
  mutable std::mutex local_mutex_;  // local_, kept_, news_; taken inside server_mutex_, never around it
  std::unique_ptr<SqliteConnection> local_;
  bool local_refused_ = false;  // the last write to local_ failed (another program holds it locked, say)
  std::unique_ptr<KeptRows> kept_;  // rows the local file has not taken yet (writing only)
  std::atomic<int> behind_{0};
  // What a send made on another row's behalf found (collisions, rows set
  // aside): told with the next row.
  std::vector<std::string> news_;
  std::optional<ServerAddress> server_;
  std::string server_problem_;  // the connection string could not be read: why
  std::mutex server_mutex_;     // the link, the back-off
  std::unique_ptr<SqlConnection> server_link_;
  std::optional<std::chrono::steady_clock::time_point> retry_after_;
  std::string last_failure_;
  std::atomic<bool> send_wanted_{false};  // a row came while the server was busy
  std::vector<std::string> notes_;
};

}  // namespace varo::record

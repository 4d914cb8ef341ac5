#pragma once
// The production record of one station: every row goes into the local SQLite
// file first; with a server, the row is also marked in the file's outbox and
// everything in the outbox is sent, by id and exactly once, whenever the
// server answers (now, at the next run, or on `varo record sync`). Serial
// numbers of shared logs come from the server.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/record_location.h"
#include "record/record_rows.h"
#include "record/server_address.h"
#include "record/sql_connection.h"

namespace varo::record {

class SqliteConnection;

class ProductionRecord {
 public:
  // Opens the local file and reads the server's address (not yet connecting).
  // Throws RecordError: a file that cannot be opened, is no SQLite database or
  // has a newer schema (left untouched); a malformed connection string.
  explicit ProductionRecord(const RecordLocation& where);
  ~ProductionRecord();
  ProductionRecord(const ProductionRecord&) = delete;
  ProductionRecord& operator=(const ProductionRecord&) = delete;

  // What the user must hear about the location (a password taken out).
  const std::vector<std::string>& Notes() const { return notes_; }
  bool HasServer() const { return server_.has_value(); }
  std::string LocalFile() const;
  std::string ServerShown() const { return server_ ? server_->shown : std::string(); }

  // Adds the row to the local file (throws RecordError when even that fails),
  // then sends the outbox. Returns "" or why rows wait in the outbox.
  std::string Add(const UpdateRow& row);
  std::string Add(const SerialRow& row);

  struct SyncResult {
    int sent = 0;         // rows the server took now (a row it had already counts too)
    int waiting = 0;      // rows left in the outbox
    std::string error;    // why they are left; "" when none are
  };
  // Sends every row of the outbox; without a server nothing happens.
  SyncResult Sync();
  int Unsent();

  // The next number of the log named logName (its file name, without
  // folder), at least `minimum`, from the server in one transaction. Throws
  // RecordError when there is no server or it does not answer.
  int AllocateSerial(const std::string& logName, int minimum);

  // Reads from the server when there is one and it answers, else from the
  // local file; `source` tells which.
  std::vector<UpdateRow> Updates(const RecordFilter& filter, std::string* source = nullptr);
  std::vector<SerialRow> Serials(const RecordFilter& filter, std::string* source = nullptr);
  std::vector<SummaryRow> Summary(const RecordFilter& filter, std::string* source = nullptr);

  SqlConnection& Local();

 private:
  SqlConnection& Server();  // connects on first use and after a broken link; throws
  SqlConnection& Reader(std::string* source);

  std::unique_ptr<SqliteConnection> local_;
  std::optional<ServerAddress> server_;
  std::unique_ptr<SqlConnection> server_link_;
  std::vector<std::string> notes_;
};

}  // namespace varo::record

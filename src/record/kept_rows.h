#pragma once
// Rows the record file could not take when they came (another program held it
// locked, the disk was full): kept in memory and in a side file beside the
// record, and written into the record, by id, as soon as it takes them. A run
// that ends before then leaves the side file, which the next run that writes
// the record empties into it.
#include <string>
#include <vector>

#include "record/record_rows.h"
#include "record/sql_connection.h"

namespace varo::record {

class KeptRows {
 public:
  // The side file is the record's path with ".kept" appended; rows an earlier
  // run left there are taken in.
  explicit KeptRows(const std::string& recordPath);

  const std::string& SideFile() const { return side_; }
  // Keeps the row; "" when the side file holds it too, else why only memory does.
  std::string Keep(const UpdateRow& row);
  std::string Keep(const SerialRow& row);
  int Count() const { return static_cast<int>(updates_.size() + serials_.size()); }

  // Inserts every kept row into `local` inside the caller's transaction (with
  // its outbox mark when `outbox`); throws RecordError as the inserts do.
  void InsertInto(SqlConnection& local, bool outbox) const;
  // After the caller's commit: the rows are in the record; the side file goes.
  void Forget();

 private:
  template <typename Row>
  std::string KeepInSide(const Row& row);
  std::string side_;
  std::vector<UpdateRow> updates_;
  std::vector<SerialRow> serials_;
};

}  // namespace varo::record

#pragma once
// The little the record needs of a database: statements with their values as
// parameters ($1, $2, ... in the text, for SQLite and PostgreSQL alike), rows
// of text back. Every value travels as a parameter, never inside the SQL.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varo::record {

// Every failure of the record; the text names the file or server and the cause.
class RecordError : public std::runtime_error {
 public:
  // How a failure bears on trying again.
  enum class Kind {
    kOther,     // anything else: the server or file said no for now
    kRefused,   // the server refuses this row's content for good (bad data, a broken constraint)
    kLost,      // the link broke (a server restarted); a new connection may succeed at once
    kTimedOut,  // no answer within the bound: the server hangs or the network drops
  };
  explicit RecordError(const std::string& what, Kind kind = Kind::kOther)
      : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

using SqlValue = std::optional<std::string>;  // nullopt is NULL
using SqlRow = std::vector<SqlValue>;

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Runs one statement; throws RecordError.
  virtual void Exec(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  // Runs one statement and returns its rows; throws RecordError.
  virtual std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
  // Runs one statement and hands each row over as it comes, holding only one.
  virtual void Each(const std::string& sql, const std::vector<SqlValue>& params,
                    const std::function<void(const SqlRow&)>& row) {
    for (const auto& r : Query(sql, params)) row(r);
  }
  // Where the rows go, for messages ("/home/u/.local/share/.../record.sqlite", "server host=... dbname=...").
  virtual std::string Where() const = 0;
  // False once the link broke (a server that went away); a new one is needed.
  virtual bool Usable() const { return true; }
};

// Commits at Commit(), rolls back when left without it.
class Transaction {
 public:
  Transaction(SqlConnection& c, const char* begin = "BEGIN") : c_(c) { c_.Exec(begin); }
  ~Transaction() {
    if (!done_) {
      try {
        c_.Exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() {
    c_.Exec("COMMIT");
    done_ = true;
  }

 private:
  SqlConnection& c_;
  bool done_ = false;
};

}  // namespace varo::record

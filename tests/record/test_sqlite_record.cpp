// The local record file: created on first use in WAL mode, every field kept,
// migrated from the first schema on, foreign and newer files left untouched,
// rows only ever added, filters and the summary.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "record/production_record.h"
#include "record/record_csv.h"
#include "record/record_queries.h"
#include "record/record_schema.h"
#include "record/record_time.h"
#include "record/sqlite_connection.h"
#include "temp_dir.h"

namespace varo::record {
namespace {

using test::TempDir;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fills every field with a value that differs from its default, so a round trip that compares
// whole rows checks each column. ended_at keeps the first 17 characters of started_at:
// "2026-12-15T10:00:00.123Z" becomes "2026-12-15T10:00:59.999Z", so the end always falls later in
// the same minute.
UpdateRow FullUpdate(const std::string& started, const std::string& outcome = "updated") {
  UpdateRow r;
  r.id = NewRowId();
  r.started_at = started;
  r.ended_at = started.substr(0, 17) + "59.999Z";
  r.station = "bench-7";
  r.operator_name = "anna";
  r.program_version = "4.2";
  r.port = "/dev/serial/by-id/usb-FTDI_X-if00";
  r.device_path = "ttyUSB0";
  r.adapter_serial = "A10K3XQ";
  // The comma and the embedded quotes give the CSV test a field that must be quoted, with its
  // quotes doubled.
  r.device_ident = "VARO-DEMO 1.00, \"quoted\"";
  r.device_serial = 4711;
  r.package_file = "/srv/fw/varo 1.05.frm";
  r.package_version = "1.05";
  // Sixty-four characters, the length of a SHA-256 written in hex.
  r.package_sha256 = std::string(64, 'a');
  r.image_crc32 = "0BADF00D";
  r.outcome = outcome;
  // Only a row that is not "updated" carries an error text, which is the pairing that the filter
  // and summary tests count on.
  r.error = outcome == "updated" ? "" : "Error: no answer";
  r.closing_report = "update success.";
  r.blocks = 512;
  r.resends = 3;
  r.seconds = 12.345;
  return r;
}

// A serial event for a device read with no earlier number (serial_before empty) that took 42, with
// its log line written. Tests then change single fields of it.
SerialRow FullSerial(const std::string& at) {
  SerialRow s;
  s.id = NewRowId();
  s.at = at;
  s.station = "bench-7";
  s.operator_name = "anna";
  s.port = "/dev/pts/4";
  s.device_ident = "VARO-DEMO 1.00";
  s.serial_before = std::nullopt;
  s.serial_after = 42;
  s.log_file = "/srv/logs/VARO-DEMO 1.00.serial";
  s.log_line = "00042 15.12.2026 first";
  s.outcome = "changed";
  return s;
}

TEST(SqliteRecord, CreatedOnFirstUseInWalModeWithTheCurrentSchema) {
  TempDir dir;
  const std::string path = dir.Path() + "/a/b/record.sqlite";
  {
    SqliteConnection c(path);
    EXPECT_EQ(c.SchemaVersion(), kSchemaVersion);
    EXPECT_EQ(*c.Query("PRAGMA journal_mode")[0][0], "wal");
    EXPECT_EQ(*c.Query("PRAGMA synchronous")[0][0], "2") << "FULL: a row survives a power loss as its log line does";
    // The application id marks the file as this program's record, and the foreign-file test below
    // relies on that mark.
    EXPECT_EQ(*c.Query("PRAGMA application_id")[0][0], std::to_string(kRecordApplicationId));
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  // Opening again keeps the rows and does not migrate twice.
  SqliteConnection again(path);
  EXPECT_EQ(again.SchemaVersion(), kSchemaVersion);
}

TEST(SqliteRecord, EveryFieldComesBackAsWritten) {
  TempDir dir;
  // A location that names only a local file; the Unsent check at the end of this test shows that
  // no server is involved.
  ProductionRecord rec(RecordLocation{dir.Path() + "/r.sqlite", "", {}});
  UpdateRow u = FullUpdate("2026-12-15T10:00:00.123Z");
  u.package_key_id = "60DF1EFACEDA77A";
  // This row clears the optional fields, so empty strings and a missing serial must come back
  // empty rather than as defaults.
  UpdateRow bare = FullUpdate("2026-12-15T10:01:00.000Z", "failed");
  bare.device_serial.reset();
  bare.device_ident.clear();
  bare.adapter_serial.clear();
  bare.closing_report.clear();
  SerialRow s = FullSerial("2026-12-15T10:02:00.000Z");
  SerialRow s2 = FullSerial("2026-12-15T10:03:00.000Z");
  // s2 covers what s leaves unset: an allowed duplicate, a known earlier number, no log line and a
  // station slot.
  s2.allowed_duplicate = true;
  s2.serial_before = 41;
  s2.log_line.clear();
  s2.outcome = "not changed";
  s2.slot = "B";  // station mode's slot comes back as written
  // Add returns an empty text when the row went straight into the file. The locked-file tests
  // below show the non-empty messages.
  EXPECT_EQ(rec.Add(u), "");
  EXPECT_EQ(rec.Add(bare), "");
  EXPECT_EQ(rec.Add(s), "");
  EXPECT_EQ(rec.Add(s2), "");
  // Rows come back oldest first by start time, which here is also the order they were added.
  EXPECT_EQ(rec.Updates({}), (std::vector<UpdateRow>{u, bare}));
  EXPECT_EQ(rec.Serials({}), (std::vector<SerialRow>{s, s2}));
  EXPECT_EQ(rec.Unsent(), 0) << "no server: nothing waits to be sent";
}

TEST(SqliteRecord, RowsAreOnlyEverAdded) {
  TempDir dir;
  ProductionRecord rec(RecordLocation{dir.Path() + "/r.sqlite", "", {}});
  const UpdateRow u = FullUpdate("2026-12-15T10:00:00.000Z");
  rec.Add(u);
  rec.Add(FullSerial("2026-12-15T10:00:01.000Z"));
  // The record's guards make each statement that changes or removes rows throw RecordError, in
  // both tables.
  for (const char* sql : {"UPDATE update_attempts SET outcome = 'failed'", "DELETE FROM update_attempts",
                          "UPDATE serial_events SET serial_after = 1", "DELETE FROM serial_events"}) {
    EXPECT_THROW(rec.Local().Exec(sql), RecordError) << sql;
  }
  // The same id again is the same row, not a second one.
  rec.Add(u);
  // Adding a row whose id already exists leaves one row, so a resent row is never counted twice.
  EXPECT_EQ(rec.Updates({}).size(), 1u);
}

TEST(SqliteRecord, AFirstVersionFileIsMigratedWithItsRows) {
  TempDir dir;
  const std::string path = dir.Path() + "/v1.sqlite";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // Running only the first migration and setting user_version to 1 builds a file exactly as the
  // first schema made it.
  for (const auto& sql : SqliteMigrations()[0]) ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const UpdateRow old = FullUpdate("2025-01-02T03:04:05.006Z");
  {
    // A row as the first version wrote it.
    sqlite3_open(path.c_str(), &db);
    // The first version's columns: every one before the slot.
    const std::string columns = kUpdateColumns;
    // The first schema's columns are kUpdateColumns cut before ", slot". This depends on slot and
    // package_key_id being the last update columns.
    std::string sql = "INSERT INTO update_attempts (" + columns.substr(0, columns.rfind(", slot")) + ") VALUES (";
    auto values = UpdateValues(old);
    // Drops the two trailing values so the count matches the shortened column list. UpdateValues
    // must keep the same column order.
    values.resize(values.size() - 2);  // the slot and the package's key id came later
    for (std::size_t i = 0; i < values.size(); ++i) sql += (i ? ",?" : "?");
    sql += ")";
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A value with no text is left unbound, and SQLite stores an unbound parameter as NULL.
      // SQLITE_TRANSIENT makes SQLite copy the text before the temporary string goes away.
      if (values[i]) sqlite3_bind_text(st, static_cast<int>(i + 1), values[i]->c_str(), -1, SQLITE_TRANSIENT);
    }
    ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  ProductionRecord rec(RecordLocation{path, "", {}});
  // Local() is cast to SqliteConnection because SchemaVersion is called on that type here.
  EXPECT_EQ(static_cast<SqliteConnection&>(rec.Local()).SchemaVersion(), kSchemaVersion);
  // Opening the file for writing migrates it to the current version, and the old row must read
  // back unchanged.
  EXPECT_EQ(rec.Updates({}), std::vector<UpdateRow>{old});
  EXPECT_THROW(rec.Local().Exec("DELETE FROM update_attempts"), RecordError) << "the guards came with the migration";
  // A migrated row is not queued for sending, so Unsent stays at zero.
  EXPECT_EQ(rec.Unsent(), 0);
  EXPECT_EQ(*rec.Local().Query("PRAGMA application_id")[0][0], std::to_string(kRecordApplicationId))
      << "a record made before files were marked is marked now";
}

// Every file here must be refused with a message that names the file and a cause, and must keep
// each of its bytes.
TEST(SqliteRecord, AForeignOrNewerFileIsRefusedUntouched) {
  TempDir dir;
  const std::string text = dir.Path() + "/notes.txt";
  // A plain text file that opens as no SQLite database.
  std::ofstream(text, std::ios::binary) << "this is a plain text file, not a database\n" << std::string(4096, 'x');
  const std::string newer = dir.Path() + "/newer.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(newer.c_str(), &db);
  // A file that looks like a record but claims schema version 99, above any version this program
  // knows.
  sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  // Another program's SQLite files: one with tables of its own, one that
  // says whose it is, one that even uses a schema version.
  const auto foreign = [&](const std::string& name, const char* sql) {
    const std::string path = dir.Path() + "/" + name;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
  };
  const std::string tables = foreign("app.db", "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('x')");
  // An application id other than kRecordApplicationId; the expected message shows that id in hex.
  const std::string marked = foreign("marked.db", "PRAGMA application_id=1096045640; CREATE TABLE t (x)");
  // A schema version alone, without the record's tables, does not make the file a record.
  const std::string versioned = foreign("versioned.db", "CREATE TABLE t (x); PRAGMA user_version=2");
  // An older file of our own, opened for reading only: a read migrates nothing.
  const std::string ourOld = dir.Path() + "/old-ours.sqlite";
  {
    sqlite3_open(ourOld.c_str(), &db);
    // A version-1 record of this program's own. It is opened with kRead below, so it must be
    // refused rather than migrated.
    for (const auto& sql : SqliteMigrations()[0]) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  struct Case {
    std::string path;
    std::string cause;
    // Each case opens for writing unless it names another access.
    ProductionRecord::Access access = ProductionRecord::Access::kWrite;
  } cases[] = {{text, "not an SQLite database"},
               {newer, "schema version 99 is newer than this program's"},
               {tables, "another program's SQLite file (it holds tables but no production record)"},
               {marked, "another program's SQLite file (application id 0x41545448)"},
               {versioned, "another program's SQLite file"},
               {ourOld, "is older than this program's " + std::to_string(kSchemaVersion) + "; it is brought up to date when a run next writes to it",
                ProductionRecord::Access::kRead}};
  for (const auto& c : cases) {
    // The whole file is read as bytes, so any change at all fails the check afterwards, header
    // fields and journal mode included.
    const std::string before = ReadBytes(c.path);
    try {
      // Refusal may come from the constructor or from the first query; the catch covers both.
      ProductionRecord rec(RecordLocation{c.path, "", {}}, c.access);
      (void)rec.Updates({});
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const RecordError& e) {
      EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << "the message names the file";
    }
    // Switching to WAL would create a "-wal" file next to the record, so its absence shows the
    // journal mode was never changed.
    EXPECT_EQ(ReadBytes(c.path), before) << c.path << ": journal mode, tables and marks left alone";
    EXPECT_FALSE(std::filesystem::exists(c.path + "-wal")) << c.path;
  }
}

TEST(SqliteRecord, FiltersAndSummary) {
  TempDir dir;
  ProductionRecord rec(RecordLocation{dir.Path() + "/r.sqlite", "", {}});
  // a is one millisecond before midnight and b lies exactly on it, so the day bounds are tested at
  // their edges.
  UpdateRow a = FullUpdate("2026-12-14T23:59:59.999Z");
  UpdateRow b = FullUpdate("2026-12-15T00:00:00.000Z", "failed");
  b.port = "/dev/ttyUSB1";
  b.device_serial = 17;
  UpdateRow c = FullUpdate("2026-12-15T08:30:00.000Z", "cancelled");
  c.device_ident = "OTHER-BOX 2.0";
  UpdateRow d = FullUpdate("2026-12-16T00:00:00.000Z");
  d.package_version = "1.06";
  for (const auto* r : {&a, &b, &c, &d}) rec.Add(*r);

  struct Case {
    const char* name;
    RecordFilter filter;
    std::vector<UpdateRow> expected;
  } cases[] = {
      {"since a date takes the day from its first moment", {.since = "2026-12-15"}, {b, c, d}},
      {"until a date takes the whole day", {.until = "2026-12-15"}, {a, b, c}},
      {"both bounds", {.since = "2026-12-15", .until = "2026-12-15"}, {b, c}},
      {"a time bound", {.since = "2026-12-15T08:30"}, {c, d}},
      {"serial", {.serial = 17}, {b}},
      {"port", {.port = "/dev/ttyUSB1"}, {b}},
      {"part of the ident, any case", {.ident = "other-box"}, {c}},
      {"a LIKE sign is no wildcard", {.ident = "%"}, {}},
      {"outcome", {.outcome = "failed"}, {b}},
      {"the newest two, oldest first", {.limit = 2}, {c, d}},
  };
  for (const auto& t : cases) EXPECT_EQ(rec.Updates(t.filter), t.expected) << t.name;
  // A bound that is no ISO date or time, or a month 13, throws RecordError instead of being
  // ignored.
  EXPECT_THROW(rec.Updates({.since = "yesterday"}), RecordError);
  EXPECT_THROW(rec.Updates({.until = "2026-13-01"}), RecordError);

  // The summary holds one entry for each day: a on the 14th, b and c on the 15th, d on the 16th.
  const auto sum = rec.Summary({});
  ASSERT_EQ(sum.size(), 3u);
  EXPECT_EQ(sum[0].day, "2026-12-14");
  EXPECT_EQ(sum[1].day, "2026-12-15");
  // The 15th has one failed and one cancelled attempt and none updated.
  EXPECT_EQ(sum[1].updated, 0);
  EXPECT_EQ(sum[1].failed, 1);
  EXPECT_EQ(sum[1].cancelled, 1);
  EXPECT_EQ(sum[2].package_version, "1.06");
  // The 16th's one attempt was updated, so its expected yield is 1.0.
  EXPECT_DOUBLE_EQ(sum[2].Yield(), 1.0);
}

TEST(SqliteRecord, CsvQuotesWhatASpreadsheetWouldMisread) {
  UpdateRow r = FullUpdate("2026-12-15T10:00:00.000Z", "failed");
  // Text that a spreadsheet would read as a formula, because it starts with "=", a tab, or a
  // carriage return followed by "@".
  r.error = "=HYPERLINK(\"x\")";
  r.closing_report = "\t=1+1";
  r.adapter_serial = "\r@SUM(A1)";
  r.slot = "A";
  r.package_key_id = "60DF1EFACEDA77A";
  std::ostringstream out;
  WriteCsv(out, std::vector<UpdateRow>{r});
  const std::string csv = out.str();
  // The header line ends with CRLF and lists each column in the order rows are written, with
  // received_at last.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "id,started_at,ended_at,station,operator,program_version,port,device_path,adapter_serial,device_ident,"
            "device_serial,package_file,package_version,package_sha256,image_crc32,outcome,error,closing_report,"
            "blocks,resends,seconds,slot,package_key_id,received_at");
  EXPECT_NE(csv.find(",\"VARO-DEMO 1.00, \"\"quoted\"\"\","), std::string::npos) << csv;
  // The defused field gets a leading apostrophe, and because it holds quotes it is also quoted
  // with its quotes doubled.
  EXPECT_NE(csv.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << csv;
  // The line ends with an empty received_at field, which a row never sent to a server leaves
  // blank.
  EXPECT_NE(csv.find(",512,3,12.345,A,60DF1EFACEDA77A,\r\n"), std::string::npos) << csv;
  // A tab alone forces no quoting, only the apostrophe.
  EXPECT_NE(csv.find(",'\t=1+1,"), std::string::npos) << "a tab first is defused too: " << csv;
  // A carriage return forces both the apostrophe and quoting, since it would otherwise break the
  // line.
  EXPECT_NE(csv.find(",\"'\r@SUM(A1)\","), std::string::npos) << "and a carriage return: " << csv;
}

// ValidText keeps valid UTF-8 as it is and writes any other byte as \x followed by two upper-case
// hex digits. The NUL byte, a cut-off multibyte sequence and the escape character are all treated
// this way, while CR and LF stay.
TEST(SqliteRecord, TextIsMadeValidBeforeItIsStored) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb1\xd0\xbe\xd1\x80", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb1\xd0\xbe\xd1\x80"},
      // Bytes that are not text are kept visibly, as everywhere else the program shows them.
      {"ident \xff\xfe", "ident \\xFF\\xFE"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"cut \xd0", "cut \\xD0"},
      {"reply \x1b[2J\r\n", "reply \\x1B[2J\r\n"},
  };
  TempDir dir;
  ProductionRecord rec(RecordLocation{dir.Path() + "/r.sqlite", "", {}});
  for (const auto& c : cases) {
    // The test checks both the function and the stored row, so text reaches the file only in its
    // escaped form.
    EXPECT_EQ(ValidText(c.in), c.out) << c.in;
    UpdateRow r = FullUpdate("2026-12-15T10:00:00.000Z");
    r.device_ident = c.in;
    r.port = c.in;
    rec.Add(r);
    // The port is stored escaped, so filtering by the escaped text finds this case's row and no
    // other case's.
    const auto back = rec.Updates({.port = c.out});
    ASSERT_EQ(back.size(), 1u) << c.in;
    EXPECT_EQ(back[0].device_ident, c.out);
  }
}

// A connection that notes the statements it runs, to ask SQLite how it runs them.
class NotingConnection : public SqlConnection {
 public:
  // Wraps another connection and remembers the last statement and parameters given to Query or
  // Each. Exec is passed through without being noted.
  explicit NotingConnection(SqlConnection& c) : c_(c) {}
  void Exec(const std::string& sql, const std::vector<SqlValue>& params) override { c_.Exec(sql, params); }
  std::vector<SqlRow> Query(const std::string& sql, const std::vector<SqlValue>& params) override {
    sql_ = sql;
    params_ = params;
    return c_.Query(sql, params);
  }
  void Each(const std::string& sql, const std::vector<SqlValue>& params,
            const std::function<void(const SqlRow&)>& row) override {
    sql_ = sql;
    params_ = params;
    c_.Each(sql, params, row);
  }
  std::string Where() const override { return c_.Where(); }
  // Runs EXPLAIN QUERY PLAN on the noted statement with its parameters and joins each plan row's
  // last column, the detail text. It reflects only the most recent Query or Each.
  std::string Plan() {
    std::string plan;
    for (const auto& r : c_.Query("EXPLAIN QUERY PLAN " + sql_, params_)) plan += r.back().value_or("") + "\n";
    return plan;
  }

 private:
  SqlConnection& c_;
  std::string sql_;
  std::vector<SqlValue> params_;
};

TEST(SqliteRecord, SerialPortAndIdentFiltersUseIndexes) {
  TempDir dir;
  ProductionRecord rec(RecordLocation{dir.Path() + "/r.sqlite", "", {}});
  rec.Add(FullUpdate("2026-12-15T10:00:00.000Z"));
  rec.Add(FullSerial("2026-12-15T10:00:00.000Z"));
  const struct {
    const char* name;
    RecordFilter filter;
    const char* updateIndex;
    const char* serialIndex;
  } cases[] = {
      {"serial", {.serial = 4711}, "update_attempts_serial", "serial_events_serial"},
      {"port", {.port = "/dev/ttyUSB0"}, "update_attempts_port", "serial_events_port"},
      {"ident", {.ident = "demo"}, "update_attempts_ident", "serial_events_ident"},
  };
  for (const auto& c : cases) {
    // A fresh wrapper for each case, so the plan always belongs to that case's query.
    NotingConnection noting(rec.Local());
    (void)QueryUpdates(noting, c.filter);
    // Plan is taken right after QueryUpdates, before QuerySerials replaces the noted statement.
    const std::string updates = noting.Plan();
    EXPECT_NE(updates.find(c.updateIndex), std::string::npos) << c.name << "\n" << updates;
    (void)QuerySerials(noting, c.filter);
    const std::string serials = noting.Plan();
    EXPECT_NE(serials.find(c.serialIndex), std::string::npos) << c.name << "\n" << serials;
  }
  // The ident filter is a case-insensitive substring match, so "demo" finds "VARO-DEMO 1.00" in
  // both tables.
  EXPECT_EQ(rec.Updates({.ident = "demo"}).size(), 1u);
  EXPECT_EQ(rec.Serials({.ident = "demo"}).size(), 1u);
}

TEST(RecordTime, IsoTextsAndBounds) {
  // Milliseconds since the epoch are written as UTC with exactly three fraction digits.
  EXPECT_EQ(IsoUtc(TimePoint(std::chrono::milliseconds(1765792800123))), "2025-12-15T10:00:00.123Z");
  EXPECT_EQ(FilterBound("2026-12-15", false), "2026-12-15T00:00:00.000Z");
  EXPECT_EQ(FilterBound("2026-12-15", true), "2026-12-15T23:59:59.999Z");
  // An upper bound given to the minute is stretched to the minute's last millisecond. A lower
  // bound's fraction ".5" is padded to ".500".
  EXPECT_EQ(FilterBound("2026-12-15 10:30", true), "2026-12-15T10:30:59.999Z");
  EXPECT_EQ(FilterBound("2026-12-15T10:30:05.5Z", false), "2026-12-15T10:30:05.500Z");
  // Other date orders and any trailing text give no bound, and the record turns that into an
  // error.
  EXPECT_EQ(FilterBound("15.12.2026", false), std::nullopt);
  EXPECT_EQ(FilterBound("2026-12-15; DROP TABLE x", false), std::nullopt);
}

}  // namespace
}  // namespace varo::record

namespace varo::record {
namespace {

// Another program holding the record file as `BEGIN EXCLUSIVE` does.
class ExclusiveHold {
 public:
  // A second, separate connection takes SQLite's exclusive lock, so the record's own connection
  // meets "database is locked" until Release. Held is false if the lock could not be taken.
  explicit ExclusiveHold(const std::string& path) {
    sqlite3_open(path.c_str(), &db_);
    held_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Closing the handle ends any transaction still open, so a hold that was never released frees
  // the file here.
  ~ExclusiveHold() { sqlite3_close(db_); }
  bool Held() const { return held_; }
  // Rolling back ends the exclusive transaction and frees the file for the record.
  void Release() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

TEST(SqliteRecord, RowsALockedFileCannotTakeAreKeptAndWrittenWhenItCan) {
  TempDir dir;
  const std::string path = dir.Path() + "/record.sqlite";
  RecordLocation where;
  where.file = path;
  const UpdateRow first = FullUpdate("2026-12-15T08:00:00.000Z");
  SerialRow serial = FullSerial("2026-12-15T08:01:00.000Z");
  serial.id = NewRowId();
  const UpdateRow after = FullUpdate("2026-12-15T08:02:00.000Z");
  const UpdateRow last = FullUpdate("2026-12-15T08:03:00.000Z");
  {
    // The record is opened before the lock is taken, so the file already exists with the current
    // schema.
    ProductionRecord record(where);
    ExclusiveHold hold(path);
    ASSERT_TRUE(hold.Held());
    EXPECT_EQ(record.FullLockWaits(), 0);
    // The first Add waits the full lock timeout, fails, and keeps the row in a ".kept" file next
    // to the record. That one long wait is what FullLockWaits counts.
    const std::string told = record.Add(first);
    EXPECT_EQ(record.FullLockWaits(), 1);
    EXPECT_EQ(told.rfind("record behind: 1 row(s) not yet in " + path, 0), 0u) << told;
    EXPECT_NE(told.find("database is locked"), std::string::npos) << told;
    EXPECT_NE(told.find("kept in " + path + ".kept"), std::string::npos) << told;
    // While rows are already kept, a new row is kept without another full wait, and the behind
    // count rises to 2.
    EXPECT_EQ(record.Add(serial).rfind("record behind: 2 row(s)", 0), 0u);
    EXPECT_EQ(record.FullLockWaits(), 1) << "a row while rows are kept is kept at once";
    EXPECT_EQ(record.Behind(), 2);
    EXPECT_TRUE(std::filesystem::exists(path + ".kept"));
    hold.Release();
    // Once the file is free, the next Add writes the two kept rows and then itself, and removes
    // the ".kept" file.
    EXPECT_EQ(record.Add(after), "record caught up: 2 kept row(s) written into " + path);
    EXPECT_EQ(record.Behind(), 0);
    EXPECT_FALSE(std::filesystem::exists(path + ".kept"));
    // Kept at the end of the run: the end writes it once the file is free.
    ExclusiveHold again(path);
    ASSERT_TRUE(again.Held());
    // After a good write the record no longer expects a lock, so finding one again costs another
    // full wait.
    EXPECT_EQ(record.Add(last).rfind("record behind: 1 row(s)", 0), 0u);
    EXPECT_EQ(record.FullLockWaits(), 2) << "the file found locked again after a good write";
    again.Release();
  }
  // The row kept at the end was written when the record went out of scope after the lock was
  // released, so no ".kept" file remains.
  EXPECT_FALSE(std::filesystem::exists(path + ".kept"));
  SqliteConnection c(path, SqliteConnection::Access::kRead);
  // Kept rows land in their original order, with first before after and after before last.
  EXPECT_EQ(QueryUpdates(c, {}), (std::vector<UpdateRow>{first, after, last}));
  EXPECT_EQ(QuerySerials(c, {}), std::vector<SerialRow>{serial});
}

}  // namespace
}  // namespace varo::record

namespace varo::record {
namespace {

// A locked file costs its full wait once: the start that found it locked.
// Later rows only try briefly and are kept at once, in their order, and
// the next write that succeeds takes them all.
TEST(SqliteRecord, RowsWhileTheFileStaysLockedAreKeptWithoutAnotherFullWait) {
  TempDir dir;
  const std::string path = dir.Path() + "/record.sqlite";
  RecordLocation where;
  where.file = path;
  const UpdateRow update = FullUpdate("2026-12-15T10:00:00.000Z");
  SerialRow serial = FullSerial("2026-12-15T10:01:00.000Z");
  serial.id = NewRowId();
  const UpdateRow next = FullUpdate("2026-12-15T10:02:00.000Z");
  ProductionRecord record(where);
  {
    ExclusiveHold hold(path);
    ASSERT_TRUE(hold.Held());
    // A start refused by the lock is reported as "start not written (", followed by the reason.
    // This attempt costs the one full wait.
    const std::string start = record.AddStart(update);
    EXPECT_EQ(start.rfind("start not written (", 0), 0u) << start;
    EXPECT_NE(start.find("database is locked"), std::string::npos) << start;
    EXPECT_EQ(record.FullLockWaits(), 1);
    EXPECT_EQ(record.Add(update).rfind("record behind: 1 row(s)", 0), 0u);
    EXPECT_EQ(record.Add(serial).rfind("record behind: 2 row(s)", 0), 0u);
    // WriteKept under the lock writes nothing and reports how many rows wait in the ".kept" file.
    EXPECT_EQ(record.WriteKept().rfind("2 row(s) wait in " + path + ".kept", 0), 0u);
    EXPECT_EQ(record.FullLockWaits(), 1) << "only the first write found the lock the long way";
    // The refused start is not among the kept rows: only the update and the serial event wait.
    EXPECT_EQ(record.Behind(), 2);
    hold.Release();
    // The ".kept" rows are written before next, so the earlier update keeps its place ahead of
    // next.
    EXPECT_EQ(record.Add(next), "record caught up: 2 kept row(s) written into " + path);
  }
  EXPECT_EQ(record.Behind(), 0);
  EXPECT_FALSE(std::filesystem::exists(path + ".kept"));
  // Free again: a start is written at once.
  EXPECT_EQ(record.AddStart(FullUpdate("2026-12-15T10:03:00.000Z")), "");
  EXPECT_EQ(record.FullLockWaits(), 1);
  SqliteConnection c(path, SqliteConnection::Access::kRead);
  const auto updates = QueryUpdates(c, {});
  // The start just added has no end, so it reads as a third, interrupted attempt after these two.
  ASSERT_GE(updates.size(), 2u);
  EXPECT_EQ(updates[0], update);
  EXPECT_EQ(updates[1], next);
  EXPECT_EQ(QuerySerials(c, {}), std::vector<SerialRow>{serial});
}

TEST(SqliteRecord, AStartWithoutItsEndReadsAsInterrupted) {
  TempDir dir;
  RecordLocation where;
  where.file = dir.Path() + "/record.sqlite";
  ProductionRecord record(where);
  const UpdateRow ended = FullUpdate("2026-12-15T09:00:00.000Z");
  UpdateRow killed = FullUpdate("2026-12-15T09:05:00.000Z");
  killed.port = "/dev/ttyUSB1";
  killed.slot = "B";
  // Both attempts write a start, but only ended gets its end row.
  for (const UpdateRow& start : {ended, killed}) EXPECT_EQ(record.AddStart(start), "");
  EXPECT_EQ(record.Add(ended), "");

  // What a start knows: everything before the reset, nothing of the end.
  UpdateRow interrupted = killed;
  // The interrupted row the record reports is killed's start: its end fields are empty or zero and
  // its outcome is kInterruptedOutcome.
  interrupted.ended_at.clear();
  interrupted.outcome = kInterruptedOutcome;
  interrupted.error.clear();
  interrupted.closing_report.clear();
  interrupted.blocks = interrupted.resends = 0;
  interrupted.seconds = 0;
  struct Case {
    const char* name;
    RecordFilter filter;
    std::vector<UpdateRow> rows;
  };
  const Case cases[] = {
      {"all", {}, {ended, interrupted}},
      {"interrupted only", {.outcome = "interrupted"}, {interrupted}},
      {"by port", {.port = "/dev/ttyUSB1"}, {interrupted}},
      {"by ident", {.ident = "quoted"}, {ended, interrupted}},
      {"by serial", {.serial = 4711}, {ended, interrupted}},
      {"newest one", {.limit = 1}, {interrupted}},
      {"updated only", {.outcome = "updated"}, {ended}},
  };
  for (const Case& c : cases) EXPECT_EQ(record.Updates(c.filter), c.rows) << c.name;
  // Starts are rows like any other: never changed, never taken away.
  EXPECT_THROW(record.Local().Exec("DELETE FROM update_starts"), RecordError);
}

// Version 7 makes the serial events' table anew (a kept number is an outcome
// SQLite's CHECK did not allow): every row, the outbox, the guards and the
// indexes come through.
TEST(SqliteRecord, ASixthVersionFileKeepsItsSerialEventsAndTakesAKeptNumber) {
  TempDir dir;
  const std::string path = dir.Path() + "/v6.sqlite";
  SerialRow old = FullSerial("2026-12-15T10:02:00.000Z");
  old.slot = "A";
  old.allowed_duplicate = true;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Runs migrations 0 to 5 to build a file as version 6 left it.
    for (int v = 0; v < 6; ++v) {
      for (const auto& sql : SqliteMigrations()[static_cast<std::size_t>(v)])
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    // Inserts the row in kSerialColumns order. NULL is the missing serial_before, and the trailing
    // 'A', 1 are the slot and the allowed duplicate flag.
    const std::string insert = "PRAGMA user_version=6; INSERT INTO serial_events (" + std::string(kSerialColumns) +
                               ") VALUES ('" + old.id + "', '" + old.at +
                               "', 'bench-7', 'anna', '/dev/pts/4', 'VARO-DEMO 1.00', NULL, 42,"
                               " '/srv/logs/VARO-DEMO 1.00.serial', '00042 15.12.2026 first', 'changed', 'A', 1);"
                               " INSERT INTO outbox (kind, id) VALUES ('serial', '" + old.id + "');";
    ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    // The version-6 outbox rejects the kind 'start', which shows the file really has the older
    // table.
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO outbox (kind, id) VALUES ('start', 'x')", nullptr, nullptr, nullptr),
              SQLITE_OK)
        << "version 6's outbox knows no starts";
    sqlite3_close(db);
  }
  ProductionRecord rec(RecordLocation{path, "", {}});
  EXPECT_EQ(static_cast<SqliteConnection&>(rec.Local()).SchemaVersion(), kSchemaVersion);
  EXPECT_EQ(rec.Serials({}), std::vector<SerialRow>{old});
  // The outbox entry written before the migration still counts as unsent afterwards.
  EXPECT_EQ(rec.Unsent(), 1) << "the outbox came through";
  SerialRow kept = FullSerial("2026-12-15T10:03:00.000Z");
  // A kept number reads and writes the same value and has no log line. The rebuilt table must
  // accept the "kept" outcome.
  kept.serial_before = kept.serial_after = 1234;
  kept.log_line.clear();
  kept.outcome = OutcomeText(SerialEventOutcome::kKept);
  EXPECT_EQ(rec.Add(kept), "");
  EXPECT_EQ(rec.Serials({.outcome = "kept"}), std::vector<SerialRow>{kept});
  EXPECT_THROW(rec.Local().Exec("DELETE FROM serial_events"), RecordError) << "the guards came back";
  EXPECT_THROW(rec.Local().Exec("UPDATE serial_events SET outcome = 'changed'"), RecordError);
  for (const char* index : {"serial_events_at", "serial_events_serial", "serial_events_port", "serial_events_ident",
                            "serial_events_unlogged"}) {
    // Each named index must exist exactly once after the table is rebuilt.
    EXPECT_EQ(rec.Local().Query("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = $1",
                                {std::string(index)})[0][0],
              std::string("1"))
        << index;
  }
}

// A number that went into a device without its line is found in the record
// by every later program copy; a number logged, refused or kept is not.
TEST(SqliteRecord, NumbersWrittenWithoutTheirLineAreFound) {
  TempDir dir;
  ProductionRecord rec(RecordLocation{dir.Path() + "/r.sqlite", "", {}});
  struct Case {
    int number;
    const char* outcome;
    const char* line;
    const char* log;
    bool unlogged;
  };
  const Case cases[] = {
      {40, "changed", "00040 15.12.2026", "/logs/a.serial", false},
      {41, "changed", nullptr, "/logs/a.serial", true},
      {42, "acknowledged but unconfirmed", nullptr, "/logs/a.serial", true},
      {43, "not changed", nullptr, "/logs/a.serial", false},
      {44, "kept", nullptr, "/logs/a.serial", false},
      {45, "changed", nullptr, "/logs/b.serial", true},
      {900, "changed", nullptr, "/logs/a.serial", true},
  };
  std::vector<UnloggedSerial> expected;
  for (const Case& c : cases) {
    SerialRow s = FullSerial("2026-12-15T10:00:00.000Z");
    s.serial_after = c.number;
    s.outcome = c.outcome;
    s.log_line = c.line != nullptr ? c.line : "";
    s.log_file = c.log;
    ASSERT_EQ(rec.Add(s), "");
    // Only numbers within the queried range of 1 to 100 are expected, which leaves out 900.
    if (c.unlogged && c.number <= 100) expected.push_back({c.number, c.log});
  }
  // Unlogged returns the numbers in the range whose outcome is changed or acknowledged but
  // unconfirmed and that have no log line, from any log file. Number 40 has its line, and 43 and
  // 44 were not written, so none of them appears.
  const auto found = rec.Unlogged(1, 100);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].number, expected[i].number);
    EXPECT_EQ(found[i].log_file, expected[i].log_file);
  }
  // Both bounds are inclusive, so a range of one number finds 900.
  EXPECT_EQ(rec.Unlogged(900, 900).size(), 1u);
}

}  // namespace
}  // namespace varo::record

// `varo record` as a script and a spreadsheet see it: the filters, a table,
// JSON, CSV, the summary, the exit codes and the errors.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "live_varo.h"
#include "record/production_record.h"
#include "record/record_queries.h"
#include "temp_dir.h"

namespace varo {
namespace {

using test::LiveVaro;
using test::TempDir;

// Every row gets the same station, operator, program, package file and counters. ended_at equals
// started_at, and only a "failed" outcome gets an error text.
record::UpdateRow Row(const std::string& started, const std::string& port, int serial, const std::string& outcome,
                      const std::string& version) {
  record::UpdateRow r;
  r.id = record::NewRowId();
  r.started_at = started;
  r.ended_at = started;
  r.station = "bench-1";
  r.operator_name = "anna";
  r.program_version = "4.2";
  r.port = port;
  r.device_ident = "VARO-DEMO 1.00";
  r.device_serial = serial;
  r.package_file = "/fw/varo.frm";
  r.package_version = version;
  r.outcome = outcome;
  r.error = outcome == "failed" ? "no loader" : "";
  r.blocks = 10;
  r.seconds = 1.5;
  return r;
}

// SetUp seeds three update rows on two days, plus one serial row for unit 4713.
class RecordCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.Path() + "/r.sqlite";
    // rec goes out of scope when SetUp ends, before any varo run reads the file.
    record::ProductionRecord rec(record::RecordLocation{file_, "", {}});
    rows_ = {Row("2026-12-14T09:00:00.000Z", "/dev/ttyUSB0", 4711, "updated", "1.05"),
             Row("2026-12-14T09:05:00.000Z", "/dev/ttyUSB1", 4712, "failed", "1.05"),
             Row("2026-12-15T10:00:00.000Z", "/dev/ttyUSB0", 4713, "updated", "1.06")};
    for (const auto& r : rows_) rec.Add(r);
    record::SerialRow s;
    s.id = record::NewRowId();
    s.at = "2026-12-15T10:01:00.000Z";
    s.station = "bench-1";
    s.operator_name = "anna";
    s.port = "/dev/ttyUSB0";
    s.serial_after = 4713;
    s.log_file = "/logs/VARO.serial";
    s.log_line = "04713 15.12.2026 ok";
    s.outcome = "changed";
    rec.Add(s);
  }
  // Every run reads this test's own file: "record" goes first, and "--record file_" goes last.
  LiveVaro Run(std::vector<std::string> args) {
    args.insert(args.begin(), "record");
    args.insert(args.end(), {"--record", file_});
    return LiveVaro(args);
  }
  TempDir dir_;
  std::string file_;
  std::vector<record::UpdateRow> rows_;
};

// Indexes name the expected rows in output order. --until 2026-12-14 takes both rows of that whole
// day. --ident varo-demo still matches "VARO-DEMO 1.00". --limit 1 keeps the newest row, index 2.
TEST_F(RecordCommand, FiltersPickTheRows) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> rows;  // indexes into rows_
  } cases[] = {
      {{}, {0, 1, 2}},
      {{"--since", "2026-12-15"}, {2}},
      {{"--until", "2026-12-14"}, {0, 1}},
      {{"--serial", "4712"}, {1}},
      {{"--port", "/dev/ttyUSB0"}, {0, 2}},
      {{"--ident", "varo-demo"}, {0, 1, 2}},
      {{"--outcome", "failed"}, {1}},
      {{"--limit", "1"}, {2}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    LiveVaro v = Run(args);
    EXPECT_EQ(v.Finish(), 0);
    const std::string out = v.Output();
    // Only the text up to the last ']' is parsed, so anything printed after the array is ignored.
    const auto j = nlohmann::json::parse(out.substr(0, out.rfind(']') + 1));
    ASSERT_EQ(j.size(), c.rows.size()) << out;
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(j[i]["id"], rows_[c.rows[i]].id);
  }
}

TEST_F(RecordCommand, TableJsonCsvAndSummary) {
  LiveVaro table = Run({"--serial", "4711"});
  EXPECT_EQ(table.Finish(), 0);
  EXPECT_NE(table.Output().find("started (UTC)"), std::string::npos) << table.Output();
  EXPECT_NE(table.Output().find("2026-12-14 09:00:00  bench-1  /dev/ttyUSB0  VARO-DEMO 1.00  4711"), std::string::npos)
      << table.Output();

  LiveVaro json = Run({"--json", "--serial", "4712"});
  EXPECT_EQ(json.Finish(), 0);
  const std::string jout = json.Output();
  const auto j = nlohmann::json::parse(jout.substr(0, jout.rfind(']') + 1))[0];
  EXPECT_EQ(j["outcome"], "failed");
  EXPECT_EQ(j["error"], "no loader");
  EXPECT_EQ(j["device_serial"], 4712);
  EXPECT_EQ(j["closing_report"], nullptr);
  EXPECT_EQ(j["seconds"], 1.5);

  LiveVaro csv = Run({"--csv", "--since", "2026-12-15"});
  EXPECT_EQ(csv.Finish(), 0);
  // rfind with position 0 tests whether the output starts with the CSV header.
  EXPECT_EQ(csv.Output().rfind("id,started_at,ended_at,station,", 0), 0u) << csv.Output();
  EXPECT_NE(csv.Output().find(rows_[2].id + ",2026-12-15T10:00:00.000Z,"), std::string::npos);

  LiveVaro summary = Run({"--summary", "--csv"});
  EXPECT_EQ(summary.Finish(), 0);
  // The 14th holds one updated and one failed row, and the 15th one updated row. This fits 0.500
  // and 1.000 in the last column. Lines end in CRLF.
  EXPECT_NE(summary.Output().find("2026-12-14,/fw/varo.frm,1.05,1,1,0,0.500\r\n"), std::string::npos)
      << summary.Output();
  EXPECT_NE(summary.Output().find("2026-12-15,/fw/varo.frm,1.06,1,0,0,1.000\r\n"), std::string::npos);

  LiveVaro serials = Run({"--serials", "--json"});
  EXPECT_EQ(serials.Finish(), 0);
  EXPECT_NE(serials.Output().find("\"log_line\": \"04713 15.12.2026 ok\""), std::string::npos) << serials.Output();
}

TEST_F(RecordCommand, NothingFoundAndErrors) {
  LiveVaro none = Run({"--serial", "1"});
  // Exit 2 means the filters matched no row, as distinct from an error.
  EXPECT_EQ(none.Finish(), 2);
  LiveVaro badDate = Run({"--since", "last week"});
  // A malformed value is a usage error, as the README promises.
  EXPECT_EQ(badDate.Finish(), 64);
  EXPECT_NE(badDate.Output().find("not a date or time: \"last week\""), std::string::npos)
      << badDate.Output();
  const std::string text = dir_.Path() + "/notes.txt";
  // The text is longer than an SQLite header, so it is rejected as a foreign file (exit 1).
  std::ofstream(text) << "plain text, long enough to be read as a header......................................\n";
  LiveVaro foreign({"record", "--record", text});
  EXPECT_EQ(foreign.Finish(), 1);
  EXPECT_NE(foreign.Output().find("it is not an SQLite database"), std::string::npos) << foreign.Output();
  // The fixture's record names only a local file, so sync has no server to send to.
  LiveVaro sync = Run({"sync"});
  EXPECT_EQ(sync.Finish(), 1);
  EXPECT_NE(sync.Output().find("no record server is set"), std::string::npos) << sync.Output();
}

TEST_F(RecordCommand, AReadMakesNothingAndATableShowsNoControlCharacters) {
  const std::string missing = dir_.Path() + "/elsewhere/none.sqlite";
  LiveVaro none({"record", "--record", missing});
  // A missing record is exit 2 too, and the read creates neither the folder nor the file.
  EXPECT_EQ(none.Finish(), 2);
  EXPECT_NE(none.Output().find("no production record at " + missing + " yet"), std::string::npos) << none.Output();
  EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "/elsewhere")) << "no folder, no file made by a read";

  {
    record::ProductionRecord rec(record::RecordLocation{file_, "", {}});
    record::UpdateRow r = Row("2026-12-16T09:00:00.000Z", "/dev/ttyUSB3", 99, "updated", "1.06");
    // The literal is split so that "\x07" is not read together with the hex digits of "DEMO".
    r.device_ident = "VARO\x1b" "[2J\x07" "DEMO\r\n";
    rec.Add(r);
  }
  LiveVaro table = Run({"--serial", "99"});
  EXPECT_EQ(table.Finish(), 0);
  const std::string out = table.Output();
  // The device's control bytes were kept visibly when the row was written.
  EXPECT_NE(out.find("VARO\\x1B[2J\\x07DEMO"), std::string::npos) << out;
  // No raw escape, bell or carriage return reaches the table. The newline is not checked, since
  // the table's own lines end in it.
  for (const char c : {'\x1b', '\x07', '\r'}) EXPECT_EQ(out.find(c), std::string::npos) << int(c);
}

}  // namespace
}  // namespace varo

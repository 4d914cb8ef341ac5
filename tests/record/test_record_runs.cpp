// Rows that real runs leave in the record file: `varo update` against
// simulated devices (good, failed, cancelled, a gang of three with one
// failing), `varo serial`, and a record that cannot be written, which never
// changes an update's outcome and is never silent.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "live_varo.h"
#include "record/record_schema.h"
#include "record/sqlite_connection.h"
#include "record_test_support.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "varo_process.h"
#include "varo_version.h"

namespace varo {
namespace {

using test::LiveVaro;
using test::SimProcess;
using test::TempDir;

const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}");
const std::regex kIsoUtc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");

// The fields every update row carries whatever its outcome.
void ExpectCommonFields(const record::UpdateRow& r, const std::string& port, const test::TestPackage& pkg) {
  SCOPED_TRACE(port);
  EXPECT_TRUE(std::regex_match(r.id, kUuid)) << r.id;
  EXPECT_TRUE(std::regex_match(r.started_at, kIsoUtc)) << r.started_at;
  EXPECT_TRUE(std::regex_match(r.ended_at, kIsoUtc)) << r.ended_at;
  EXPECT_LE(r.started_at, r.ended_at);
  EXPECT_EQ(r.station, test::HostName());
  EXPECT_EQ(r.operator_name, test::UserName());
  EXPECT_EQ(r.program_version, kVersion);
  EXPECT_EQ(r.port, port);
  EXPECT_EQ(r.device_path, test::KernelName(port));
  EXPECT_EQ(r.adapter_serial, "") << "a pseudo-terminal has no USB adapter";
  EXPECT_EQ(r.package_file, pkg.path);
  EXPECT_EQ(r.package_version, "VARO demo 1.05");
  EXPECT_EQ(r.package_sha256, pkg.sha256);
  EXPECT_EQ(r.image_crc32, pkg.crc32);
  EXPECT_GT(r.seconds, 0);
}

// The failure of a device that stays silent after the test package's reset command.
std::string NoLoader(const std::string& port) {
  return port +
         " no bootloader answered after the reset command (AA 55 01 at 9600 baud) within 1000 ms at 115200 baud; "
         "check the package's reset command and speeds";
}

TEST(RecordRuns, OneByOneGoodAndFailedPorts) {
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 128 * 5 + 3);
  const std::string file = dir.Path() + "/record.sqlite";
  SimProcess good({"--reset-key", "AA 55 01", "--nak-first", "1"}), silent({"--silent"});
  LiveVaro run({"update", "--package", pkg.path, "--record", file, "--port", good.PortPath(), "--port",
                silent.PortPath()});
  EXPECT_EQ(run.Finish(), 1) << run.Output();
  EXPECT_EQ(run.Output().find("Production record"), std::string::npos) << run.Output();

  const auto rows = test::OpenFile(file).Updates({});
  ASSERT_EQ(rows.size(), 2u);
  ExpectCommonFields(rows[0], good.PortPath(), pkg);
  EXPECT_EQ(rows[0].outcome, "updated");
  EXPECT_EQ(rows[0].error, "");
  EXPECT_EQ(rows[0].closing_report, "update success.");
  EXPECT_EQ(rows[0].blocks, pkg.blocks);
  EXPECT_EQ(rows[0].resends, 1);
  EXPECT_EQ(rows[0].device_ident, "VARO-DEMO 1.00") << "read just before the reset";
  EXPECT_EQ(rows[0].device_serial, std::nullopt) << "the device has no serial number yet";
  ExpectCommonFields(rows[1], silent.PortPath(), pkg);
  EXPECT_EQ(rows[1].outcome, "failed");
  EXPECT_EQ(rows[1].error, NoLoader(silent.PortPath()));
  EXPECT_EQ(rows[1].device_ident, "") << "a device that does not answer is unknown";
  EXPECT_EQ(rows[1].closing_report, "");
  EXPECT_EQ(rows[1].blocks, 0);
  EXPECT_EQ(rows[1].resends, 0);
  EXPECT_NE(rows[0].id, rows[1].id);
  EXPECT_LE(rows[0].ended_at, rows[1].started_at) << "one after the other";
}

TEST(RecordRuns, CancelledPort) {
  TempDir dir;
  // At 9600 baud the 200 blocks would take about half a minute.
  const auto pkg = test::WriteTestPackage(dir.Path(), 128 * 200, 9600);
  const std::string file = dir.Path() + "/record.sqlite";
  SimProcess sim({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  LiveVaro run({"update", "--package", pkg.path, "--record", file, "--port", sim.PortPath()});
  ASSERT_TRUE(run.WaitFor("Updating data...", std::chrono::seconds(20))) << run.Output();
  run.Signal(SIGINT);
  EXPECT_EQ(run.Finish(), 1);
  const auto rows = test::OpenFile(file).Updates({});
  ASSERT_EQ(rows.size(), 1u);
  ExpectCommonFields(rows[0], sim.PortPath(), pkg);
  EXPECT_EQ(rows[0].outcome, "cancelled");
  EXPECT_EQ(rows[0].error, "Cancel operation");
  EXPECT_EQ(rows[0].closing_report, "");
  EXPECT_LT(rows[0].blocks, pkg.blocks);
}

TEST(RecordRuns, GangOfThreeWithOneFailing) {
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 128 * 3 + 1);
  const std::string file = dir.Path() + "/record.sqlite";
  SimProcess a({"--reset-key", "AA 55 01"}), silent({"--silent"}), c({"--reset-key", "AA 55 01", "--nak-first", "2"});
  LiveVaro run({"update", "--package", pkg.path, "--record", file, "--parallel", "--port", a.PortPath(), "--port",
                silent.PortPath(), "--port", c.PortPath()});
  EXPECT_EQ(run.Finish(), 1) << run.Output();
  const auto rows = test::OpenFile(file).Updates({});
  ASSERT_EQ(rows.size(), 3u);
  std::map<std::string, record::UpdateRow> byPort;
  for (const auto& r : rows) byPort[r.port] = r;
  ASSERT_EQ(byPort.size(), 3u);
  struct Want {
    const SimProcess* sim;
    const char* outcome;
    std::string error;
    const char* report;
    int blocks, resends;
  } want[] = {{&a, "updated", "", "update success.", pkg.blocks, 0},
              {&silent, "failed", NoLoader(silent.PortPath()), "", 0, 0},
              {&c, "updated", "", "update success.", pkg.blocks, 2}};
  for (const auto& w : want) {
    const auto& r = byPort[w.sim->PortPath()];
    ExpectCommonFields(r, w.sim->PortPath(), pkg);
    EXPECT_EQ(r.outcome, w.outcome);
    EXPECT_EQ(r.error, w.error);
    EXPECT_EQ(r.closing_report, w.report);
    EXPECT_EQ(r.blocks, w.blocks);
    EXPECT_EQ(r.resends, w.resends);
  }
}

// The record's main question: which firmware did unit 1234 get? Each device is
// asked just before its reset, one by one as at once; one already waiting in
// its bootloader cannot say and is recorded as unknown.
TEST(RecordRuns, TheUnitUpdatedIsFoundByItsSerialNumber) {
  for (const bool atOnce : {false, true}) {
    SCOPED_TRACE(atOnce ? "at once" : "one by one");
    TempDir dir;
    const auto pkg = test::WriteTestPackage(dir.Path(), 128 * 2);
    const std::string file = dir.Path() + "/record.sqlite";
    SimProcess unit({"--reset-key", "AA 55 01", "--serial", "1234"});
    SimProcess waiting({"--start-in-bootloader"});
    std::vector<std::string> args = {"update", "--package", pkg.path, "--record", file, "--port", unit.PortPath(),
                                      "--port", waiting.PortPath()};
    if (atOnce) args.push_back("--parallel");
    LiveVaro run(args);
    EXPECT_EQ(run.Finish(), 0) << run.Output();

    const auto found = test::RunVaro({"record", "--record", file, "--serial", "1234", "--json"});
    EXPECT_EQ(found.exitCode, 0) << found.out;
    const auto rows = nlohmann::json::parse(found.out);
    ASSERT_EQ(rows.size(), 1u) << found.out;
    EXPECT_EQ(rows[0]["port"], unit.PortPath());
    EXPECT_EQ(rows[0]["device_ident"], "VARO-DEMO 1.00");
    EXPECT_EQ(rows[0]["device_serial"], 1234);
    EXPECT_EQ(rows[0]["outcome"], "updated");

    const auto all = test::OpenFile(file).Updates({});
    ASSERT_EQ(all.size(), 2u);
    for (const auto& r : all) {
      if (r.port != waiting.PortPath()) continue;
      EXPECT_EQ(r.outcome, "updated");
      EXPECT_EQ(r.device_ident, "");
      EXPECT_EQ(r.device_serial, std::nullopt);
    }
  }
}

TEST(RecordRuns, SerialEvents) {
  TempDir dir;
  const std::string file = dir.Path() + "/record.sqlite";
  const std::string log = dir.Path() + "/VARO-DEMO.serial";
  std::ofstream(log).close();
  SimProcess blank({}), numbered({"--serial", "7"});
  LiveVaro first({"serial", "--port", blank.PortPath(), "--next", "--log", log, "--info", "first", "--record", file});
  EXPECT_EQ(first.Finish(), 0) << first.Output();
  // A device that keeps its number refuses the new one.
  LiveVaro second({"serial", "--port", numbered.PortPath(), "--set", "9", "--log", log, "--record", file});
  EXPECT_EQ(second.Finish(), 1) << second.Output();

  const auto rows = test::OpenFile(file).Serials({});
  ASSERT_EQ(rows.size(), 2u);
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  struct Want {
    std::string port;
    std::optional<int> before, after;
    std::string log_line, outcome;
  } want[] = {{blank.PortPath(), std::nullopt, 1, line, "changed"},
              {numbered.PortPath(), 7, 9, "", "not changed"}};
  EXPECT_EQ(line.substr(0, 6), "00001 ");
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(i);
    EXPECT_TRUE(std::regex_match(r.id, kUuid));
    EXPECT_TRUE(std::regex_match(r.at, kIsoUtc));
    EXPECT_EQ(r.station, test::HostName());
    EXPECT_EQ(r.operator_name, test::UserName());
    EXPECT_EQ(r.port, want[i].port);
    EXPECT_EQ(r.device_ident, "VARO-DEMO 1.00");
    EXPECT_EQ(r.serial_before, want[i].before);
    EXPECT_EQ(r.serial_after, want[i].after);
    EXPECT_EQ(r.log_file, log);
    EXPECT_EQ(r.log_line, want[i].log_line);
    EXPECT_EQ(r.outcome, want[i].outcome);
  }
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RecordRuns, ARecordThatCannotBeWrittenLeavesTheUpdateAlone) {
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 300);
  const std::string text = dir.Path() + "/plain.txt";
  std::ofstream(text) << "not a database at all\n" << std::string(2000, '#');
  const std::string newer = dir.Path() + "/newer.sqlite";
  sqlite3* db = nullptr;
  sqlite3_open(newer.c_str(), &db);
  sqlite3_exec(db, "CREATE TABLE later (x); PRAGMA user_version=99", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  struct Case {
    std::string file, cause;
  } cases[] = {{text, "not an SQLite database"}, {newer, "schema version 99 is newer than this program's"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = ReadBytes(c.file);
    SimProcess sim({"--reset-key", "AA 55 01"});
    LiveVaro run({"update", "--package", pkg.path, "--record", c.file, "--port", sim.PortPath(), "--json"});
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    const std::string out = run.Output();
    const auto json = nlohmann::json::parse(out.substr(out.find('{')));
    EXPECT_EQ(json["exit_code"], 0);
    ASSERT_FALSE(json["record"]["problems"].empty()) << out;
    const std::string problem = json["record"]["problems"][0];
    EXPECT_NE(problem.find("Production record: "), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.file), std::string::npos) << problem;
    EXPECT_NE(problem.find(c.cause), std::string::npos) << problem;
    // The port's row could not be written either, and says so.
    bool rowProblem = false;
    for (const auto& line : json["history"]) rowProblem = rowProblem || line.get<std::string>().find("Production record: not written") != std::string::npos;
    EXPECT_TRUE(rowProblem) << out;
    EXPECT_EQ(sim.FinalState()["outcome"], "success");
    EXPECT_EQ(ReadBytes(c.file), before);
  }
}

TEST(RecordRuns, ARowTheLockedFileCannotTakeIsKeptAndWrittenByTheNextRun) {
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 300);
  const std::string file = dir.Path() + "/record.sqlite";
  { record::SqliteConnection made(file); }
  // Another program holds the file as BEGIN EXCLUSIVE does, for the whole run.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  SimProcess sim({"--reset-key", "AA 55 01"});
  LiveVaro run({"update", "--package", pkg.path, "--record", file, "--port", sim.PortPath(), "--json"});
  EXPECT_EQ(run.Finish(), 0) << run.Output();
  const std::string out = run.Output();
  const auto json = nlohmann::json::parse(out.substr(out.find('{')));
  EXPECT_EQ(json["record"]["behind"], 1) << out;
  bool told = false;
  for (const auto& line : json["record"]["problems"])
    told = told || line.get<std::string>().find("Production record: record behind: 1 row(s)") != std::string::npos;
  EXPECT_TRUE(told) << out;
  EXPECT_TRUE(std::filesystem::exists(file + ".kept"));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  record::RecordLocation where;
  where.file = file;
  record::ProductionRecord next(where);
  EXPECT_EQ(next.Behind(), 0);
  EXPECT_FALSE(std::filesystem::exists(file + ".kept"));
  const auto rows = next.Updates({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "updated");
  EXPECT_EQ(rows[0].port, sim.PortPath());
}

TEST(RecordRuns, AnUpdateKilledMidTransferLeavesItsStart) {
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 128 * 200, 9600);
  const std::string file = dir.Path() + "/record.sqlite";
  SimProcess sim({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace", "--serial", "77"});
  LiveVaro run({"update", "--package", pkg.path, "--record", file, "--port", sim.PortPath()});
  ASSERT_TRUE(run.WaitFor("Updating data...", std::chrono::seconds(20))) << run.Output();
  run.Signal(SIGKILL);
  EXPECT_EQ(run.Finish(), 128 + SIGKILL);
  const auto rows = test::OpenFile(file).Updates({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].outcome, "interrupted");
  EXPECT_EQ(rows[0].port, sim.PortPath());
  EXPECT_EQ(rows[0].device_ident, "VARO-DEMO 1.00");
  EXPECT_EQ(rows[0].device_serial, 77);
  EXPECT_EQ(rows[0].ended_at, "");
}

}  // namespace
}  // namespace varo

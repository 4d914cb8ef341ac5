// `varo station` on a record server that freezes, then stops, then comes
// back: a unit that meets the outage before it is touched is failed
// untouched, one past that question keeps its firmware without a number, and
// the first unit after the outage is numbered at once (no back-off for the
// question or for numbers). The server is a cluster of this test's own, so
// freezing and stopping it disturbs no other test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "app/run_recorder.h"
#include "live_station.h"
#include "pg_test_server.h"
#include "record/production_record.h"
#include "record/server_address.h"
#include "record/server_setup.h"
#include "record_test_support.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;
using namespace std::chrono_literals;

// A PostgreSQL cluster of the test's own (pg_server.sh), with one record database.
class OwnCluster {
 public:
  OwnCluster() : state_(dir_.Path() + "/pg.state") {
    Script("start");
    std::ifstream in(state_);
    std::getline(in, socket_);
    setenv("PGPASSWORD", test::kPgPassword, 1);
    Run("postgres", "CREATE DATABASE line");
    (void)record::InitServer(record::ParseServerAddress(Uri()), {});
  }
  ~OwnCluster() {
    Signal(SIGCONT);
    Script("stop");
  }
  std::string Uri() const { return "postgresql:///line?host=" + socket_ + "&user=varo"; }
  // Every process of the cluster stops where it is: connections are taken
  // by the kernel and answered by no one.
  void Freeze() { Signal(SIGSTOP); }
  void Thaw() { Signal(SIGCONT); }
  void Stop() { Script("pause"); }
  void Start() { Script("resume"); }
  std::string Value(const std::string& sql) const { return Run("line", sql); }

 private:
  void Script(const char* what) const {
    const std::string cmd = std::string("bash '") + VARO_PG_SCRIPT + "' " + what + " '" + state_ + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error(cmd + " failed");
  }
  std::string Run(const std::string& db, const std::string& sql) const {
    PGconn* c = PQconnectdb(("host=" + socket_ + " user=varo dbname=" + db).c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const auto status = PQresultStatus(r);
    const std::string out = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    const std::string error = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw std::runtime_error("own cluster: " + error);
    return out;
  }
  // The postmaster (its pid file's first line) and every process it started.
  void Signal(int sig) const {
    std::ifstream pidFile(socket_ + "/data/postmaster.pid");
    int postmaster = 0;
    if (!(pidFile >> postmaster) || postmaster <= 0) return;
    std::vector<int> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      int parent = 0;
      rest >> state >> parent;
      if (parent == postmaster) children.push_back(std::stoi(name));
    }
    if (sig == SIGSTOP) kill(postmaster, sig);
    for (int pid : children) kill(pid, sig);
    if (sig != SIGSTOP) kill(postmaster, sig);
  }

  TempDir dir_;
  std::string state_;
  std::string socket_;
};

// The slot's last event of a state in the station's JSON ({} when none came).
nlohmann::json LastEvent(const test::LiveStation& station, const std::string& slot, const std::string& state) {
  nlohmann::json last;
  std::istringstream lines(station.Output());
  const std::string text = test::LiveStation::EventText(slot, state);
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) last = nlohmann::json::parse(line, nullptr, false);
  return last.is_discarded() ? nlohmann::json::object() : last;
}

// The outage here is the record's own bound (ProductionRecordServerWait 5 s:
// a statement gives up after 7 s) frozen, then a stop of a few seconds; a
// 20 s outage runs the same code, only longer. Each slot asks the server
// before it touches a unit: a unit plugged in during the outage is failed
// untouched; one already past that question when the server froze keeps its
// firmware, recorded "updated" with its number's failure beside it.
TEST(StationOutage, AFrozenThenStoppedServerCostsTheUnitsThatMetItAndNoMore) {
  OwnCluster server;
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 3000);
  std::filesystem::create_directories(dir.Path() + "/config/Korvane");
  std::ofstream(dir.Path() + "/config/Korvane/VaroLoader.conf") << "[General]\nProductionRecordServerWait=5\n";
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir.Path() + "/data",
                                        "XDG_CONFIG_HOME=" + dir.Path() + "/config"};
  const std::string log = dir.Path() + "/units.serial";
  test::LiveStation station(dir.Path(),
                            {"--package", pkg.path, "--serial", "next", "--log", log, "--create-log", "--record",
                             server.Uri(), "--json"},
                            {"A", "B"}, env);
  std::unique_ptr<SimProcess> a, b;
  ASSERT_TRUE(station.Await("A", "empty", 1)) << station.Output();
  a = station.Plug("A");
  ASSERT_TRUE(station.Await("A", "pass", 1)) << station.Output();
  a.reset();
  ASSERT_TRUE(station.Await("A", "empty", 2)) << station.Output();

  // B's unit passes the question and is updated; the log, held as another
  // station holds it, keeps its number back until the server is frozen.
  const int other = open(log.c_str(), O_RDWR);
  ASSERT_GE(other, 0) << log;
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  b = station.Plug("B");
  const bool bWaits = station.Await("B", "waiting_for_log", 1);
  if (bWaits) server.Freeze();
  flock(other, LOCK_UN);
  close(other);
  ASSERT_TRUE(bWaits) << station.Output();
  // Frozen: A's unit is not touched; B's number is not allocated.
  a = station.Plug("A");
  ASSERT_TRUE(station.Await("A", "fail", 1)) << station.Output();
  const std::string question = "not updated: the record server does not answer: ";
  EXPECT_EQ(LastEvent(station, "A", "fail").value("error", "").rfind(question, 0), 0u) << station.Output();
  ASSERT_TRUE(station.Await("B", "fail", 1)) << station.Output();
  server.Thaw();
  EXPECT_EQ(a->State()["updates"], 0);
  EXPECT_EQ(a->State()["resets"], 0) << "the unit was touched";
  EXPECT_EQ(b->State()["updates"], 1);
  // The first unit after the freeze is numbered: no back-off for the question or the number.
  a.reset();
  ASSERT_TRUE(station.Await("A", "empty", 3)) << station.Output();
  a = station.Plug("A");
  ASSERT_TRUE(station.Await("A", "pass", 2)) << station.Output();

  // Stopped: a unit fails at once, untouched; the first after the start is numbered.
  a.reset();
  b.reset();
  ASSERT_TRUE(station.Await("A", "empty", 4)) << station.Output();
  ASSERT_TRUE(station.Await("B", "empty", 2)) << station.Output();
  server.Stop();
  a = station.Plug("A");
  ASSERT_TRUE(station.Await("A", "fail", 2)) << station.Output();
  EXPECT_EQ(LastEvent(station, "A", "fail").value("error", "").rfind(question, 0), 0u) << station.Output();
  EXPECT_EQ(a->State()["updates"], 0);
  EXPECT_EQ(a->State()["resets"], 0) << "the unit was touched";
  server.Start();
  b = station.Plug("B");
  ASSERT_TRUE(station.Await("B", "pass", 1)) << station.Output();
  a.reset();
  b.reset();
  EXPECT_EQ(station.Stop(), 0) << station.Output();

  // Every unit that was touched has its firmware; the one whose number met
  // the freeze has none, the two plugged in during the outage are failed untouched.
  const std::string local = dir.Path() + "/data/Korvane/VaroLoader/production-record.sqlite";
  const auto rows = test::OpenFile(local).Updates({});
  ASSERT_EQ(rows.size(), 6u);
  std::set<int> numbers;
  int unnumbered = 0, untouched = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(r.device_ident, "VARO-DEMO 1.00") << r.id;
    // Neither the question nor a number waits out the outbox's back-off.
    EXPECT_EQ(r.error.find("not asked again"), std::string::npos) << r.error;
    if (r.outcome == "failed") {
      EXPECT_EQ(r.error.rfind(question, 0), 0u) << r.error;
      ++untouched;
      continue;
    }
    EXPECT_EQ(r.outcome, "updated") << r.error;
    if (r.error.empty()) {
      ASSERT_TRUE(r.device_serial.has_value()) << r.id;
      numbers.insert(*r.device_serial);
    } else {
      EXPECT_NE(r.error.find("Serial number not allocated"), std::string::npos) << r.error;
      ++unnumbered;
    }
  }
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(unnumbered, 1);
  EXPECT_EQ(untouched, 2);
  // And the server has every row once, the outbox is empty.
  EXPECT_EQ(test::OpenFile(local).Unsent(), 0);
  EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts"), "6");
  EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE outcome = 'updated'"), "4");
}

// The question a slot asks before it touches a unit goes to the server
// itself each time: a link kept from an earlier answer, or the outbox's
// back-off after a failure, says nothing of the server now.
TEST(StationOutage, TheQuestionBeforeAUnitAsksTheServerEveryTime) {
  OwnCluster server;
  TempDir dir;
  RunRecorder recorder(record::RecordLocation{dir.Path() + "/r.sqlite", server.Uri(), {}, 2s});
  const std::string down = "the record server does not answer: ";
  EXPECT_EQ(recorder.NumberingServerProblem(), "");
  server.Freeze();
  const std::string frozen = recorder.NumberingServerProblem();
  server.Thaw();
  EXPECT_EQ(frozen.rfind(down, 0), 0u) << frozen;
  EXPECT_EQ(recorder.NumberingServerProblem(), "");
  server.Stop();
  const std::string stopped = recorder.NumberingServerProblem();
  const std::string again = recorder.NumberingServerProblem();
  server.Start();
  EXPECT_EQ(stopped.rfind(down, 0), 0u) << stopped;
  EXPECT_EQ(again.find("not asked again"), std::string::npos) << again;
  EXPECT_EQ(recorder.NumberingServerProblem(), "");
}

}  // namespace
}  // namespace varo

// `varo station` on a record server that freezes, then stops, then comes
// back: a unit waiting on the server for its number holds no other slot's
// update back, and the first unit after the outage is numbered at once (no
// back-off for numbers). The server is a cluster of this test's own, so
// freezing and stopping it disturbs no other test.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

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

// The outage here is the record's own bound (ProductionRecordServerWait 5 s:
// a statement gives up after 7 s) frozen, then a stop of a few seconds; a
// 20 s outage runs the same code, only longer.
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

  // Frozen: A's unit waits on the server for its number; B's unit is
  // updated meanwhile and comes to its numbering before A's wait ends.
  server.Freeze();
  a = station.Plug("A");
  ASSERT_TRUE(station.Await("A", "numbering", 2)) << station.Output();
  b = station.Plug("B");
  ASSERT_TRUE(station.Await("B", "numbering", 1)) << station.Output();
  EXPECT_EQ(station.Count("A", "fail"), 0u) << "B's update waited for A's number:\n" << station.Output();
  ASSERT_TRUE(station.Await("A", "fail", 1)) << station.Output();
  server.Thaw();
  // B asks the server itself, once it answers again: numbered, no back-off.
  ASSERT_TRUE(station.Await("B", "pass", 1)) << station.Output();

  // Stopped: a unit fails at once; the first after the start is numbered.
  a.reset();
  b.reset();
  ASSERT_TRUE(station.Await("A", "empty", 3)) << station.Output();
  ASSERT_TRUE(station.Await("B", "empty", 2)) << station.Output();
  server.Stop();
  a = station.Plug("A");
  ASSERT_TRUE(station.Await("A", "fail", 2)) << station.Output();
  server.Start();
  b = station.Plug("B");
  ASSERT_TRUE(station.Await("B", "pass", 2)) << station.Output();
  a.reset();
  b.reset();
  EXPECT_EQ(station.Stop(), 0) << station.Output();

  // Every unit's firmware is in; only the two that met the outage have no number.
  const std::string local = dir.Path() + "/data/Korvane/VaroLoader/production-record.sqlite";
  const auto rows = test::OpenFile(local).Updates({});
  ASSERT_EQ(rows.size(), 5u);
  std::set<int> numbers;
  int unnumbered = 0;
  for (const auto& r : rows) {
    EXPECT_EQ(r.outcome, "updated") << r.error;
    EXPECT_EQ(r.device_ident, "VARO-DEMO 1.00") << r.id;
    if (r.error.empty()) {
      ASSERT_TRUE(r.device_serial.has_value()) << r.id;
      numbers.insert(*r.device_serial);
    } else {
      EXPECT_NE(r.error.find("Serial number not allocated"), std::string::npos) << r.error;
      // The outbox may back off; a number is asked for every time.
      EXPECT_EQ(r.error.find("not asked again"), std::string::npos) << r.error;
      ++unnumbered;
    }
  }
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(unnumbered, 2);
  // And the server has every row once, the outbox is empty.
  EXPECT_EQ(test::OpenFile(local).Unsent(), 0);
  EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts"), "5");
  EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE outcome = 'updated'"), "5");
}

}  // namespace
}  // namespace varo

// A line of stations on one real PostgreSQL server of the tests' own: no
// serial number lands in two devices whatever path wrote it (and a collision
// that could not be prevented is shown), a hung server costs a station
// seconds, one bad row never holds back the rest, and a station's role may
// only add rows and take numbers.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <set>
#include <thread>

#include "app/serial_run.h"
#include "app/run_recorder.h"
#include "live_varo.h"
#include "package/package_loading.h"
#include "pg_test_server.h"
#include "record/production_record.h"
#include "record/record_queries.h"
#include "record/record_schema.h"
#include "record/record_time.h"
#include "record_test_support.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo {
namespace {

using test::LiveVaro;
using test::PgTestServer;
using test::SimProcess;
using test::TempDir;

std::vector<int> LogNumbers(const std::string& path) {
  std::vector<int> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '\r') out.push_back(std::stoi(line.substr(0, line.find(' '))));
  }
  return out;
}

// One station: a device of its own, its own log folder and record file.
struct Station {
  Station(const std::string& root, const std::string& name)
      : home(root + "/" + name), log(home + "/logs/VARO-DEMO.serial"), data(home + "/data") {
    std::filesystem::create_directories(home + "/logs");
    std::ofstream(log).close();
  }
  std::string LocalFile() const { return data + "/Korvane/VaroLoader/production-record.sqlite"; }
  // Each run numbers a unit of its own, as a station does: a unit that took
  // a number refuses another (one that accepted it would fail the run).
  SimProcess& NewUnit() {
    sim.reset();
    sim = std::make_unique<SimProcess>(std::vector<std::string>{});
    return *sim;
  }
  std::string home, log, data;
  std::unique_ptr<SimProcess> sim;
};

// Two stations on one server.
class Line {
 public:
  Line() : a_(dir_.Path(), "a"), b_(dir_.Path(), "b") {}
  PgTestServer server;
  Station& A() { return a_; }
  Station& B() { return b_; }

  // `varo serial` at a station; its output in *out.
  int Serial(Station& s, std::vector<std::string> args, std::string* out = nullptr) {
    std::vector<std::string> all = {"serial", "--port", s.NewUnit().PortPath(), "--log", s.log, "--record", server.Uri()};
    all.insert(all.end(), args.begin(), args.end());
    LiveVaro run(all, {"XDG_DATA_HOME=" + s.data});
    const int rc = run.Finish();
    if (out != nullptr) *out = run.Output();
    return rc;
  }
  int Varo(Station& s, std::vector<std::string> args, std::string* out) {
    LiveVaro run(args, {"XDG_DATA_HOME=" + s.data});
    const int rc = run.Finish();
    *out = run.Output();
    return rc;
  }

  // The window's way: the proposal comes from the server and the operator
  // types `typed` over it; boxes are answered `answer`.
  SerialOutcome EditProposal(Station& s, int typed, BoxAnswer answer, std::vector<std::string>* history) {
    struct Ui : LoaderUi {
      std::vector<std::string>* lines;
      void AddMessage(const std::string& text) override { lines->push_back(text); }
      void SetProgress(double) override {}
    } ui;
    ui.lines = history;
    struct Boxes : MessageBoxes {
      BoxAnswer answer;
      std::vector<std::string>* lines;
      BoxAnswer ShowBox(const std::string& text, const std::string&, BoxIcon, BoxButtons buttons) override {
        lines->push_back("[box] " + text);
        return buttons == BoxButtons::kOk ? BoxAnswer::kOk : answer;
      }
    } boxes;
    boxes.answer = answer;
    boxes.lines = history;
    struct Dialog : SerialDialog {
      int typed;
      int proposed = -1;
      bool doExecute(device::TDieselTerminalCOMSearch*, const std::string&, const std::string&, const std::string&,
                     int& aNewSer, std::string&, std::string& aNewHEX, bool) override {
        proposed = aNewSer;
        aNewSer = typed;
        aNewHEX.clear();
        return true;
      }
    } dialog;
    dialog.typed = typed;
    RunRecorder recorder(record::RecordLocation{s.LocalFile(), server.Uri(), {}});
    SerialRun run(ui, boxes, dialog);
    run.SetRecorder(&recorder);
    run.SetCreateMissingLog(true);
    SerialRunState state;
    LoadedPackage pkg;
    ApplyPackageSettings(test::SimDeviceConfig(), pkg);
    TakePackageFields(state, pkg);
    state.PortName = s.NewUnit().PortPath();
    state.parSerialFile = s.log;
    return run.SetSerial(2, state);
  }

 private:
  TempDir dir_;
  Station a_, b_;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LineOfStations, NoNumberInTwoDevicesUnlessAllowedAndEveryCollisionShown) {
  struct Case {
    const char* name;
    std::function<void(Line&)> play;
    std::vector<int> a, b;  // the numbers each station's device took, as its log holds them
  } cases[] = {
      {"the operator edits the proposal to a number another station holds, then to a free one",
       [](Line& l) {
         ASSERT_EQ(l.Serial(l.A(), {"--next"}), 0);
         std::vector<std::string> history;
         const SerialOutcome refused = l.EditProposal(l.B(), 1, BoxAnswer::kNo, &history);
         EXPECT_TRUE(refused.proposal_from_server);
         EXPECT_EQ(refused.proposed, 2) << "the server's proposal";
         EXPECT_EQ(refused.write, SerialWrite::kNone) << "the device was not written";
         std::string all;
         for (const auto& h : history) all += h + "\n";
         EXPECT_TRUE(Has(all, "Serial 1 of VARO-DEMO.serial is held by station ")) << all;
         history.clear();
         const SerialOutcome written = l.EditProposal(l.B(), 5, BoxAnswer::kNo, &history);
         EXPECT_TRUE(written.changed && written.logged);
         // A's numbers go on after the proposals B was made (2 and 3, left
         // unused) and skip the one B typed.
         ASSERT_EQ(l.Serial(l.A(), {"--next"}), 0);
         ASSERT_EQ(l.Serial(l.A(), {"--next"}), 0);
       },
       {1, 4, 6},
       {5}},
      {"--set of a number another station holds is refused; --allow-duplicate writes it and says so",
       [](Line& l) {
         ASSERT_EQ(l.Serial(l.A(), {"--next"}), 0);
         std::string out;
         EXPECT_EQ(l.Serial(l.B(), {"--set", "1"}, &out), 1);
         EXPECT_TRUE(Has(out, "Error: Serial 1 of VARO-DEMO.serial is held by station ")) << out;
         EXPECT_EQ(l.B().sim->State()["serial"], 65535) << "the device was not written";
         EXPECT_EQ(l.Serial(l.B(), {"--set", "1", "--allow-duplicate"}, &out), 0) << out;
         EXPECT_TRUE(Has(out, "written all the same as the operator allowed, and recorded as such")) << out;
         ASSERT_EQ(l.Varo(l.B(), {"record", "--serials", "--json", "--record", l.server.Uri()}, &out), 0) << out;
         const auto rows = nlohmann::json::parse(out.substr(out.find('['), out.rfind(']') - out.find('[') + 1));
         ASSERT_EQ(rows.size(), 3u) << "A's number, B's refused try, B's override";
         EXPECT_EQ(rows[0]["allowed_duplicate"], false);
         EXPECT_EQ(rows[1]["outcome"], "not changed");
         EXPECT_EQ(rows[2]["outcome"], "changed");
         EXPECT_EQ(rows[2]["allowed_duplicate"], true) << "the override is recorded as such";
       },
       {1},
       {1}},
      {"--set while the server is away; it returns and the station sends before another asks",
       [](Line& l) {
         l.server.Value("INSERT INTO serial_counters VALUES ('VARO-DEMO.serial', 100) RETURNING 1");
         PgTestServer::Pause();
         std::string out;
         const int rc = l.Serial(l.A(), {"--set", "101"}, &out);
         PgTestServer::Resume();
         EXPECT_EQ(rc, 0) << out;
         EXPECT_TRUE(Has(out, "it is reserved when its row is sent")) << out;
         EXPECT_EQ(l.Varo(l.A(), {"record", "sync", "--record", l.server.Uri()}, &out), 0) << out;
         EXPECT_FALSE(Has(out, "COLLISION")) << out;
         ASSERT_EQ(l.Serial(l.B(), {"--next"}), 0);
       },
       {101},
       {102}},
      {"--set while the server is away; another station asks first: the collision is shown",
       [](Line& l) {
         l.server.Value("INSERT INTO serial_counters VALUES ('VARO-DEMO.serial', 100) RETURNING 1");
         PgTestServer::Pause();
         std::string out;
         const int rc = l.Serial(l.A(), {"--set", "101"}, &out);
         PgTestServer::Resume();
         EXPECT_EQ(rc, 0) << out;
         ASSERT_EQ(l.Serial(l.B(), {"--next"}), 0);
         EXPECT_EQ(l.Varo(l.A(), {"record", "sync", "--record", l.server.Uri()}, &out), 1) << out;
         EXPECT_TRUE(Has(out, "COLLISION: serial 101 of VARO-DEMO.serial")) << out;
         EXPECT_EQ(l.Varo(l.A(), {"record", "--serials", "--record", l.server.Uri()}, &out), 0) << out;
         EXPECT_TRUE(Has(out, "CONFLICT: also held by station ")) << out;
         // The station's own file knows it too, for a read without the server.
         EXPECT_EQ(l.Varo(l.A(), {"record", "--serials", "--csv", "--record", l.A().LocalFile()}, &out), 0) << out;
         EXPECT_TRUE(Has(out, ",station ")) << out;
       },
       {101},
       {101}},
      {"the counter row is deleted by hand",
       [](Line& l) {
         ASSERT_EQ(l.Serial(l.A(), {"--next"}), 0);
         ASSERT_EQ(l.Serial(l.A(), {"--next"}), 0);
         l.server.Value("DELETE FROM serial_counters RETURNING 1");
         ASSERT_EQ(l.Serial(l.B(), {"--next"}), 0);
       },
       {1, 2},
       {3}},
      {"--set takes no number from the counter",
       [](Line& l) {
         ASSERT_EQ(l.Serial(l.A(), {"--set", "7"}), 0);
         ASSERT_EQ(l.Serial(l.B(), {"--next"}), 0);
         EXPECT_EQ(l.server.Value("SELECT last_number FROM serial_counters"), "1");
       },
       {7},
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    c.play(line);
    EXPECT_EQ(LogNumbers(line.A().log), c.a);
    EXPECT_EQ(LogNumbers(line.B().log), c.b);
  }
}

// The bound for a hung server: the statement under way waits at most the
// setting ProductionRecordServerWait (here 3 s) and 2 s more; the rows after
// it do not ask again (back-off). So the run below ends well within this
// test's CTest time limit, which is the bound asserted.
TEST(LineOfStations, AFrozenServerCostsSecondsAndItsRowsArriveOnceAfterwards) {
  PgTestServer server;
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 128 * 20, 9600);
  std::filesystem::create_directories(dir.Path() + "/config/Korvane");
  std::ofstream(dir.Path() + "/config/Korvane/VaroLoader.conf") << "[General]\nProductionRecordServerWait=3\n";
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir.Path() + "/data",
                                        "XDG_CONFIG_HOME=" + dir.Path() + "/config"};
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> args = {"update", "--package", pkg.path, "--parallel", "--record", server.Uri()};
  for (int i = 0; i < 3; ++i) {
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"}));
    args.insert(args.end(), {"--port", sims.back()->PortPath()});
  }
  int frozen = 0;
  struct Thaw {
    int& pid;
    ~Thaw() {
      if (pid > 0) kill(pid, SIGCONT);
    }
  } thaw{frozen};
  {
    LiveVaro run(args, env);
    ASSERT_TRUE(run.WaitFor(sims[2]->PortPath() + ": Updating data...", std::chrono::seconds(30))) << run.Output();
    // The run asked the server at its start; its connection's backend freezes.
    const auto backends = server.Backends("varo");
    ASSERT_EQ(backends.size(), 1u);
    frozen = backends[0];
    ASSERT_EQ(kill(frozen, SIGSTOP), 0);
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    EXPECT_TRUE(Has(run.Output(), "no answer within 5 s")) << run.Output();
    EXPECT_TRUE(Has(run.Output(), "not asked again for")) << run.Output() << "the later rows do not wait again";
    EXPECT_TRUE(Has(run.Output(), "(varo record sync)")) << run.Output();
    ASSERT_EQ(kill(frozen, SIGCONT), 0);
    frozen = 0;
  }
  const std::string local = dir.Path() + "/data/Korvane/VaroLoader/production-record.sqlite";
  auto rows = test::OpenFile(local).Updates({});
  ASSERT_EQ(rows.size(), 3u) << "the rows wait locally";
  // Each attempt's start waits with its end.
  EXPECT_EQ(test::OpenFile(local).Unsent(), 6);
  for (int pass = 0; pass < 2; ++pass) {
    LiveVaro sync({"record", "sync", "--record", server.Uri()}, env);
    EXPECT_EQ(sync.Finish(), 0) << sync.Output();
    EXPECT_TRUE(Has(sync.Output(), pass == 0 ? "sent 6 row(s)" : "sent 0 row(s)")) << sync.Output();
  }
  EXPECT_EQ(server.Rows("update_attempts"), 3) << "nothing doubled";
  EXPECT_EQ(server.Rows("update_starts"), 3) << "nothing doubled";
  for (const auto& r : rows) EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE id = '" + r.id + "'"), "1");
}

record::UpdateRow BenchRow(const std::string& port) {
  record::UpdateRow r;
  r.id = record::NewRowId();
  r.started_at = r.ended_at = record::NowIsoUtc();
  r.station = "bench-1";
  r.operator_name = "anna";
  r.program_version = "4.2";
  r.port = port;
  r.outcome = "updated";
  return r;
}

// A transaction of another program on the server, held until it is let go.
class HeldTransaction {
 public:
  HeldTransaction(const PgTestServer& server, const std::string& sql) {
    conn_ = PQconnectdb(("host=" + server.SocketDir() + " user=varo dbname=" + server.Database()).c_str());
    for (const std::string& step : {std::string("BEGIN"), sql}) {
      PGresult* r = PQexec(conn_, step.c_str());
      ok_ = ok_ && (PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK);
      PQclear(r);
    }
  }
  ~HeldTransaction() { PQfinish(conn_); }
  bool Ok() const { return ok_; }
  void Commit() { PQclear(PQexec(conn_, "COMMIT")); }

 private:
  PGconn* conn_ = nullptr;
  bool ok_ = true;
};

// While one slot waits on the server for a number, another slot's rows go
// into the record at once (they wait in the outbox and go with the next send).
TEST(LineOfStations, ARowNeverWaitsOnTheServerAnotherSlotWaitsOn) {
  PgTestServer server;
  TempDir dir;
  record::RecordLocation where{dir.Path() + "/r.sqlite", server.Uri(), {}};
  where.server_wait = std::chrono::seconds(100);
  record::ProductionRecord station(where);
  ASSERT_EQ(station.AllocateSerial("X.serial", 1, record::NewRowId()), 1);
  // Another program holds the log's counter: the next allocation waits on the server.
  HeldTransaction other(server, "SELECT * FROM serial_counters WHERE log_name = 'X.serial' FOR UPDATE");
  ASSERT_TRUE(other.Ok());
  auto allocation = std::async(std::launch::async, [&] { return station.AllocateSerial("X.serial", 1, record::NewRowId()); });
  // The allocation's statement is waiting for the lock, seen by the server.
  while (server.Value("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + server.Database() +
                      "' AND application_name = 'varo' AND wait_event_type = 'Lock'") != "1") {
    ASSERT_EQ(allocation.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "the allocation ended before it waited";
  }
  const record::UpdateRow row = BenchRow("/dev/ttyUSB1");
  EXPECT_EQ(station.Add(row), "") << "written locally, sent after the allocation";
  EXPECT_EQ(station.AddStart(BenchRow("/dev/ttyUSB2")), "");
  EXPECT_EQ(allocation.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the rows went in while the allocation still waited";
  EXPECT_EQ(server.Rows("update_attempts"), 0);
  other.Commit();
  EXPECT_EQ(allocation.get(), 2);
  // The allocating thread sent what came meanwhile.
  EXPECT_EQ(station.Unsent(), 0);
  EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE id = '" + row.id + "'"), "1");
  EXPECT_EQ(server.Rows("update_starts"), 1);
}

// A server that failed one allocation is asked again at the next: a number
// costs one bounded wait, never the outbox's back-off.
TEST(LineOfStations, AllocationIsAskedAgainAtOnceAfterAFailure) {
  PgTestServer server;
  TempDir dir;
  record::RecordLocation where{dir.Path() + "/r.sqlite", server.Uri(), {}};
  where.server_wait = std::chrono::seconds(1);
  record::ProductionRecord station(where);
  ASSERT_EQ(station.AllocateSerial("X.serial", 1, record::NewRowId()), 1);
  const auto backends = server.Backends("varo");
  ASSERT_EQ(backends.size(), 1u);
  ASSERT_EQ(kill(backends[0], SIGSTOP), 0);
  std::string failure;
  try {
    (void)station.AllocateSerial("X.serial", 1, record::NewRowId());
  } catch (const record::RecordError& e) {
    failure = e.what();
  }
  ASSERT_EQ(kill(backends[0], SIGCONT), 0);
  EXPECT_FALSE(failure.empty()) << "a frozen server hands out nothing";
  // A row now meets the outbox's back-off and waits...
  const record::UpdateRow row = BenchRow("/dev/ttyUSB1");
  EXPECT_NE(station.Add(row).find("not asked again for"), std::string::npos);
  // ... but the next unit's number is asked for, and ends the back-off.
  EXPECT_EQ(station.AllocateSerial("X.serial", 1, record::NewRowId()), 2);
  EXPECT_EQ(station.Unsent(), 0) << "the row that waited went with it";
  EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE id = '" + row.id + "'"), "1");
}

// A unit that kept its number leaves a "kept" row on the server; the number
// stays its first holder's, no collision is seen.
TEST(LineOfStations, AKeptNumberIsARowThatClaimsNothing) {
  PgTestServer server;
  TempDir dir;
  record::ProductionRecord station(record::RecordLocation{dir.Path() + "/r.sqlite", server.Uri(), {}});
  const std::string claim = record::NewRowId();
  ASSERT_EQ(station.AllocateSerial("X.serial", 7, claim), 7);
  record::SerialRow kept;
  kept.id = record::NewRowId();
  kept.at = record::NowIsoUtc();
  kept.station = "bench-1";
  kept.operator_name = "anna";
  kept.port = "/dev/ttyUSB1";
  kept.device_ident = "VARO-DEMO 1.00";
  kept.serial_before = kept.serial_after = 7;
  kept.log_file = "/logs/X.serial";
  kept.outcome = record::OutcomeText(record::SerialEventOutcome::kKept);
  EXPECT_EQ(station.Add(kept), "") << "no collision, nothing refused";
  EXPECT_EQ(server.Value("SELECT outcome FROM serial_events WHERE id = '" + kept.id + "'"), "kept");
  EXPECT_EQ(server.Value("SELECT string_agg(kind || ':' || claim, ',') FROM serial_numbers WHERE number = 7"),
            "allocated:" + claim);
  EXPECT_EQ(station.SetAside().size(), 0u);
  EXPECT_EQ(station.Serials({.outcome = "kept"}).size(), 1u) << "read from the server";
}

TEST(LineOfStations, AServerRestartDoesNotFailTheNextAllocation) {
  PgTestServer server;
  TempDir dir;
  record::ProductionRecord station(record::RecordLocation{dir.Path() + "/r.sqlite", server.Uri(), {}});
  EXPECT_EQ(station.AllocateSerial("X.serial", 1, record::NewRowId()), 1);
  PgTestServer::Pause();
  PgTestServer::Resume();
  // The link the restart broke is opened again once and the allocation repeated.
  EXPECT_EQ(station.AllocateSerial("X.serial", 1, record::NewRowId()), 2);
}

TEST(LineOfStations, ARowTheServerRefusesForGoodIsSetAsideAndTheRestArrive) {
  PgTestServer server;
  TempDir dir;
  const std::string file = dir.Path() + "/Korvane/VaroLoader/production-record.sqlite";
  std::vector<record::UpdateRow> rows;
  {
    // Rows as an older program or a damaged file holds them, waiting in the
    // outbox: bytes that are no UTF-8, a number the server's column cannot take.
    record::ProductionRecord local(record::RecordLocation{file, "", {}});
    for (int i = 0; i < 4; ++i) {
      record::UpdateRow r;
      r.id = record::NewRowId();
      r.started_at = r.ended_at = "2026-12-15T10:0" + std::to_string(i) + ":00.000Z";
      r.station = "bench-1";
      r.operator_name = "anna";
      r.program_version = "4.2";
      r.port = "/dev/ttyUSB0";
      r.outcome = "updated";
      r.blocks = 10;
      auto values = record::UpdateValues(r);
      if (i == 1) values[16] = std::string("no answer from \xff\xfe device");
      if (i == 2) values[18] = std::string("99999999999");
      std::string marks;
      for (std::size_t v = 1; v <= values.size(); ++v) marks += (v > 1 ? ", $" : "$") + std::to_string(v);
      local.Local().Exec(std::string("INSERT INTO update_attempts (") + record::kUpdateColumns + ") VALUES (" +
                             marks + ")",
                         values);
      local.Local().Exec("INSERT INTO outbox (kind, id) VALUES ('update', $1)", {r.id});
      rows.push_back(r);
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    LiveVaro sync({"record", "sync", "--record", server.Uri()}, {"XDG_DATA_HOME=" + dir.Path()});
    // Said aloud when it happens (exit 1), listed on every sync after.
    EXPECT_EQ(sync.Finish(), pass == 0 ? 1 : 0) << sync.Output();
    EXPECT_TRUE(Has(sync.Output(), pass == 0 ? "sent 3 row(s)" : "sent 0 row(s)")) << sync.Output();
    EXPECT_TRUE(Has(sync.Output(), "0 waiting")) << sync.Output();
    EXPECT_TRUE(Has(sync.Output(), "1 row(s) set aside, refused by the server for good")) << sync.Output();
    EXPECT_TRUE(Has(sync.Output(), "update " + rows[2].id + " (set aside ")) << sync.Output();
    EXPECT_TRUE(Has(sync.Output(), "out of range")) << sync.Output();
  }
  for (int i : {0, 1, 3}) {
    EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE id = '" + rows[static_cast<std::size_t>(i)].id + "'"), "1") << i;
  }
  EXPECT_EQ(server.Value("SELECT error FROM update_attempts WHERE id = '" + rows[1].id + "'"),
            "no answer from \\xFF\\xFE device")
      << "made valid on the way, the bytes kept visibly";
}

TEST(LineOfStations, AStationRoleMayOnlyAddRowsAndTakeNumbers) {
  PgTestServer server(false);
  TempDir dir;
  const std::string role = server.NewLoginRole();
  {
    // Before the administrator's step a station is told what to do, and changes nothing.
    record::ProductionRecord early(record::RecordLocation{dir.Path() + "/early.sqlite", server.UriAs(role), {}});
    EXPECT_TRUE(Has(early.ServerState(), "its administrator makes one once with `varo record init-server`"))
        << early.ServerState();
    EXPECT_EQ(server.Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
  }
  LiveVaro init({"record", "init-server", "--record", server.Uri(), "--grant", role});
  ASSERT_EQ(init.Finish(), 0) << init.Output();
  EXPECT_TRUE(Has(init.Output(), "role " + role + " is a station")) << init.Output();
  LiveVaro again({"record", "init-server", "--record", server.Uri()});
  EXPECT_EQ(again.Finish(), 0) << again.Output() << "the step may run again";

  record::ProductionRecord station(record::RecordLocation{dir.Path() + "/s.sqlite", server.UriAs(role), {}});
  record::UpdateRow u;
  u.id = record::NewRowId();
  u.started_at = u.ended_at = "2026-12-15T10:00:00.000Z";
  u.station = "bench-1";
  u.operator_name = "anna";
  u.program_version = "4.2";
  u.port = "/dev/ttyUSB0";
  u.device_ident = "VARO-DEMO 1.00";
  u.outcome = "updated";
  EXPECT_EQ(station.Add(u), "");
  EXPECT_EQ(station.AllocateSerial("VARO-DEMO.serial", 1, record::NewRowId()), 1);
  EXPECT_EQ(station.ReserveSerial("VARO-DEMO.serial", 9, record::NewRowId(), false).status,
            record::ProductionRecord::Reservation::Status::kReserved);
  EXPECT_EQ(server.Rows("update_attempts"), 1);
  EXPECT_FALSE(server.Value("SELECT received_at FROM update_attempts").empty()) << "the server's time of receipt";

  const struct {
    const char* sql;
    const char* refusal;
  } refused[] = {
      {"UPDATE update_attempts SET outcome = 'failed'", "permission denied"},
      {"DELETE FROM update_attempts", "permission denied"},
      {"DELETE FROM serial_numbers", "permission denied"},
      {"TRUNCATE serial_events", "permission denied"},
      {"DROP TABLE update_attempts", "must be owner"},
      {"ALTER TABLE serial_counters ADD COLUMN x INTEGER", "must be owner"},
      {"CREATE TABLE mine (x INTEGER)", "permission denied"},
      {"UPDATE record_meta SET value = '1'", "permission denied"},
  };
  for (const auto& r : refused) {
    EXPECT_TRUE(Has(server.TryAs(role, r.sql), r.refusal)) << r.sql << ": " << server.TryAs(role, r.sql);
  }
  // The owner is held to the same rule by the server's own guards.
  EXPECT_TRUE(Has(server.TryAs("varo", "UPDATE update_attempts SET outcome = 'failed'"), "only added"));
  EXPECT_TRUE(Has(server.TryAs("varo", "DELETE FROM serial_numbers"), "only added"));
  EXPECT_EQ(server.Rows("update_attempts"), 1);
}

}  // namespace
}  // namespace varo

// The shared record on a real PostgreSQL server of the tests' own: two
// stations taking serial numbers at once never get the same one, a server that
// goes away in the middle of a gang run loses no row and doubles none after
// `varo record sync`, and a bad connection string, a wrong password or a
// password in the settings is told clearly and changes no update's outcome.
#include <gtest/gtest.h>

#include <QSettings>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "live_varo.h"
#include "pg_test_server.h"
#include "record/record_location.h"
#include "record/record_queries.h"
#include "record_test_support.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo {
namespace {

using test::LiveVaro;
using test::PgTestServer;
using test::SimProcess;
using test::TempDir;

std::string Varo() { return std::string(std::getenv("VARO_BIN_DIR")) + "/varo"; }

std::vector<int> LogNumbers(const std::string& path) {
  std::vector<int> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(std::stoi(line.substr(0, line.find(' '))));
  }
  return out;
}

TEST(RecordServer, TwoStationsTakeTwoHundredNumbersEachAtOnce) {
  PgTestServer server;
  TempDir dir;
  constexpr int kEach = 200;
  struct Station {
    std::string home, log;
    std::unique_ptr<SimProcess> sim;
    int rc = -1;
  } stations[2];
  for (int s = 0; s < 2; ++s) {
    // Stations share no file system: each its own log folder and record file.
    stations[s].home = dir.Path() + "/station" + std::to_string(s);
    std::filesystem::create_directories(stations[s].home + "/logs");
    stations[s].log = stations[s].home + "/logs/VARO-DEMO.serial";
    std::ofstream(stations[s].log).close();
    stations[s].sim = std::make_unique<SimProcess>(std::vector<std::string>{"--allow-serial-overwrite"});
  }
  std::vector<std::thread> threads;
  for (auto& st : stations) {
    // A station is a script that takes its numbers one run after another.
    const std::string script = st.home + "/take.sh";
    std::ofstream(script) << "cd '" << st.home << "'\nexport XDG_DATA_HOME='" << st.home << "/data'\n"
                          << "for i in $(seq " << kEach << "); do\n  '" << Varo() << "' serial --port '"
                          << st.sim->PortPath() << "' --next --log '" << st.log << "' --info \"n $i\" --record '"
                          << server.Uri() << "' --json > run.json 2>> out.txt; rc=$?; cat run.json >> out.txt\n"
                          // The device takes every number over the last: its handler is invalid, which
                          // fails each run with its number logged; anything else fails the station.
                          << "  [ $rc -eq 0 ] || { [ $rc -eq 1 ] && grep -q '\"error\": \"an invalid serial handler "
                             "was detected\"' run.json && grep -q '\"logged\": true' run.json; } || "
                             "{ echo \"run $i failed\" >> out.txt; exit 1; }\n"
                          << "done\n";
    threads.emplace_back([&st, script] { st.rc = std::system(("bash '" + script + "'").c_str()) == 0 ? 0 : 1; });
  }
  for (auto& t : threads) t.join();
  for (auto& st : stations) {
    std::ifstream out(st.home + "/out.txt");
    std::string text((std::istreambuf_iterator<char>(out)), {});
    ASSERT_EQ(st.rc, 0) << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
  }

  std::set<int> logged;
  std::size_t lines = 0;
  for (const auto& st : stations) {
    const auto numbers = LogNumbers(st.log);
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kEach));
    lines += numbers.size();
    logged.insert(numbers.begin(), numbers.end());
  }
  EXPECT_EQ(lines, 2u * kEach);
  EXPECT_EQ(logged.size(), 2u * kEach) << "a number was handed out twice";
  EXPECT_EQ(server.Value("SELECT count(*) FROM serial_events WHERE outcome = 'changed'"), "400");
  EXPECT_EQ(server.Value("SELECT count(DISTINCT serial_after) FROM serial_events"), "400");
  EXPECT_EQ(server.Value("SELECT min(serial_after) || '-' || max(serial_after) FROM serial_events"), "1-400");
}

TEST(RecordServer, ServerGoneInTheMiddleOfAGangRun) {
  PgTestServer server;
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 128 * 30, 9600);
  const std::string env = "XDG_DATA_HOME=" + dir.Path() + "/data";
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> args = {"update", "--package", pkg.path, "--parallel", "--record", server.Uri()};
  for (int i = 0; i < 3; ++i) {
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"}));
    args.insert(args.end(), {"--port", sims.back()->PortPath()});
  }
  bool resumed = false;
  struct ResumeAnyway {
    bool& resumed;
    ~ResumeAnyway() {
      if (!resumed) PgTestServer::Resume();
    }
  };
  {
    LiveVaro run(args, {env});
    ASSERT_TRUE(run.WaitFor(sims[2]->PortPath() + ": Updating data...", std::chrono::seconds(30))) << run.Output();
    PgTestServer::Pause();
    ResumeAnyway guard{resumed};
    EXPECT_EQ(run.Finish(), 0) << run.Output() << "a record that waits for its server fails no update";
    EXPECT_NE(run.Output().find("kept in"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("(varo record sync)"), std::string::npos) << run.Output();
    PgTestServer::Resume();
    resumed = true;
  }
  const std::string local = dir.Path() + "/data/Korvane/VaroLoader/production-record.sqlite";
  auto rows = test::OpenFile(local).Updates({});
  ASSERT_EQ(rows.size(), 3u) << "no row lost";
  EXPECT_EQ(server.Rows("update_attempts"), 0);
  // As if an earlier send had reached the server and its answer got lost.
  {
    record::ProductionRecord direct(record::RecordLocation{dir.Path() + "/other.sqlite", server.Uri(), {}});
    EXPECT_EQ(direct.Add(rows[1]), "");
  }
  for (int pass = 0; pass < 2; ++pass) {
    LiveVaro sync({"record", "sync", "--record", server.Uri()}, {env});
    EXPECT_EQ(sync.Finish(), 0) << sync.Output();
    // Three starts and their three ends (one of which the server had).
    EXPECT_NE(sync.Output().find(pass == 0 ? "sent 6 row(s)" : "sent 0 row(s)"), std::string::npos) << sync.Output();
    EXPECT_NE(sync.Output().find("0 waiting"), std::string::npos) << sync.Output();
  }
  EXPECT_EQ(server.Rows("update_attempts"), 3) << "none doubled";
  EXPECT_EQ(server.Rows("update_starts"), 3) << "none doubled";
  for (const auto& r : rows) {
    EXPECT_EQ(server.Value("SELECT outcome FROM update_attempts WHERE id = '" + r.id + "'"), "updated") << r.id;
  }
  // `varo record` reads the shared rows from the server.
  LiveVaro show({"record", "--csv", "--record", server.Uri()}, {env});
  EXPECT_EQ(show.Finish(), 0);
  for (const auto& r : rows) EXPECT_NE(show.Output().find(r.id), std::string::npos);
}

TEST(RecordServer, AllocationRefusedWithoutTheServer) {
  TempDir dir;
  const std::string log = dir.Path() + "/VARO-DEMO 1.00.serial";
  std::ofstream(log) << "00041 01.01.2026 earlier\r\n";
  const std::string gone = "postgresql:///varo?host=" + dir.Path() + "/no-server&user=varo";
  const std::string env = "XDG_DATA_HOME=" + dir.Path() + "/data";
  SimProcess sim({});
  LiveVaro next({"serial", "--port", sim.PortPath(), "--next", "--log", log, "--record", gone}, {env});
  EXPECT_EQ(next.Finish(), 1);
  EXPECT_NE(next.Output().find("Serial number not allocated: the record server did not hand one out"),
            std::string::npos)
      << next.Output();
  EXPECT_EQ(sim.State()["serial"], 65535) << "nothing was written into the device";
  EXPECT_EQ(LogNumbers(log), std::vector<int>{41});
  // A number typed by hand goes through the log's own checks as before.
  LiveVaro set({"serial", "--port", sim.PortPath(), "--set", "42", "--log", log, "--record", gone}, {env});
  EXPECT_EQ(set.Finish(), 0) << set.Output();
  EXPECT_EQ(LogNumbers(log), (std::vector<int>{41, 42}));
}

TEST(RecordServer, BadConnectionsAreToldAndTheUpdateGoesOn) {
  PgTestServer server;
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 300);
  const std::string withPassword = "postgresql://varo:" + std::string(test::kPgPassword) + "@/" + server.Database() +
                                   "?host=" + server.SocketDir();
  struct Case {
    const char* name;
    std::string location;
    std::string password;  // PGPASSWORD, "" for none
    std::vector<std::string> told;
  } cases[] = {
      {"malformed", "host=/tmp dbname", test::kPgPassword, {"malformed connection string", "missing \"=\" after"}},
      // libpq's own message would repeat the words after the password.
      {"malformed with a password", "host=/tmp password=" + std::string(test::kPgPassword) + " dbname",
       test::kPgPassword, {"malformed connection string", "missing \"=\" after \"...\""}},
      {"malformed URI with a password",
       "postgresql://varo:" + std::string(test::kPgPassword) + "@/x?host=%zz", test::kPgPassword,
       {"malformed connection string"}},
      {"wrong password", server.Uri(), "wrong", {"password authentication failed for user \"varo\""}},
      {"password in the string", withPassword, "", {"held a password; it was taken out and not used", "no password supplied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = dir.Path() + "/" + c.name;
    std::filesystem::create_directories(data);
    SimProcess sim({"--reset-key", "AA 55 01"});
    // Without a password the child has none: neither PGPASSWORD nor a pgpass file.
    const std::vector<std::string> env =
        c.password.empty() ? std::vector<std::string>{"XDG_DATA_HOME=" + data, "PGPASSWORD", "PGPASSFILE=/nonexistent"}
                           : std::vector<std::string>{"XDG_DATA_HOME=" + data, "PGPASSWORD=" + c.password};
    LiveVaro run({"update", "--package", pkg.path, "--port", sim.PortPath(), "--record", c.location}, env);
    EXPECT_EQ(run.Finish(), 0) << run.Output();
    for (const auto& t : c.told) EXPECT_NE(run.Output().find(t), std::string::npos) << t << "\n" << run.Output();
    EXPECT_EQ(run.Output().find(test::kPgPassword), std::string::npos) << "a password was shown";
    EXPECT_EQ(sim.FinalState()["outcome"], "success");
    EXPECT_EQ(server.Rows("update_attempts"), 0) << "nothing reached the server";
    // The local record goes on whatever the server's string: rows wait there.
    auto local = test::OpenFile(data + "/Korvane/VaroLoader/production-record.sqlite");
    EXPECT_EQ(local.Updates({}).size(), 1u);
  }
}

TEST(RecordServer, APasswordInTheSettingsIsTakenOutAndNeverStored) {
  TempDir config;
  setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config.Path()));
  EXPECT_NE(record::StoreRecordSettings("", "postgresql://u:secret@db.line/record"), "");
  const struct {
    const char* stored;
    const char* kept;  // what stays of it
    bool malformed;
  } cases[] = {
      {"host=db.line dbname=record password=secret", "dbname='record'", false},
      {"host=db.line sslpassword='sec ret' dbname=record", "dbname='record'", false},
      // Strings libpq cannot read lose their secret all the same.
      {"host=db.line password=secret dbname", "host=db.line dbname", true},
      {"postgresql://u:secret@db.line/record?host=%zz", "postgresql://u@db.line/record?host=%zz", true},
      {"postgresql://db.line/record?password=secret&port=%zz", "postgresql://db.line/record?port=%zz", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      QSettings s(QStringLiteral("Korvane"), QStringLiteral("VaroLoader"));
      s.setValue(QStringLiteral("ProductionRecordServer"), QString::fromLatin1(c.stored));
    }
    const auto where = record::ResolveRecordLocation();
    EXPECT_EQ(where.server.find("secret"), std::string::npos) << where.server;
    EXPECT_EQ(where.server.find("sec ret"), std::string::npos) << where.server;
    EXPECT_NE(where.server.find(c.kept), std::string::npos) << where.server;
    ASSERT_EQ(where.notes.size(), 1u);
    EXPECT_NE(where.notes[0].find("taken out"), std::string::npos);
    EXPECT_EQ(where.notes[0].find("secret"), std::string::npos);
    QSettings s(QStringLiteral("Korvane"), QStringLiteral("VaroLoader"));
    EXPECT_EQ(s.value(QStringLiteral("ProductionRecordServer")).toString().indexOf(QStringLiteral("secret")), -1)
        << "the setting was saved without it";
    if (!c.malformed) continue;
    // A record opened on it keeps its local file working, the server unreachable for the reason given.
    TempDir data;
    record::ProductionRecord rec(record::RecordLocation{data.Path() + "/r.sqlite", where.server, {}});
    EXPECT_TRUE(rec.HasServer());
    record::UpdateRow row;
    row.id = record::NewRowId();
    row.started_at = row.ended_at = "2026-12-15T10:00:00.000Z";
    row.station = row.operator_name = row.port = "s";
    row.program_version = "4.2";
    row.outcome = "updated";
    EXPECT_EQ(rec.Add(row).find("secret"), std::string::npos);
    EXPECT_EQ(rec.Unsent(), 1) << "the row waits for a server";
  }
  EXPECT_EQ(record::StoreRecordSettings("", "host=db.line dbname=record"), "");
}

}  // namespace
}  // namespace varo

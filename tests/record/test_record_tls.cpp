// The shared record over TLS on a real PostgreSQL server of the tests' own,
// on 127.0.0.1, that takes TCP connections only with TLS: a station that
// names the line's CA file with sslmode=verify-full records and allocates; one
// whose CA or host name does not fit the server's certificate is refused, its
// rows kept in the local file until `varo record sync` sends them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "live_varo.h"
#include "pg_tls_test_server.h"
#include "record_test_support.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo {
namespace {

using test::LiveVaro;
using test::PgTlsTestServer;
using test::SimProcess;
using test::TempDir;

std::string LocalRecord(const std::string& dataHome) {
  return dataHome + "/Korvane/VaroLoader/production-record.sqlite";
}

TEST(RecordTls, OnlyTheLinesCaAndTheServersOwnNameAreTrusted) {
  PgTlsTestServer server;
  TempDir dir;
  const auto pkg = test::WriteTestPackage(dir.Path(), 300);
  struct Case {
    const char* name;
    std::string location;
    bool reaches;
    std::vector<std::string> told;  // in the run's output
  } cases[] = {
      {"the line's CA", server.Conninfo(server.CaFile()), true, {}},
      {"another CA of the same name", server.Conninfo(server.WrongCaFile()), false, {"certificate verify failed"}},
      {"a host name the certificate does not carry",
       server.Conninfo(server.CaFile(), "host=record.other.line hostaddr=127.0.0.1"), false,
       {"does not match host name \"record.other.line\""}},
      {"a CA file that is not there", server.Conninfo(dir.Path() + "/missing-ca.crt"), false,
       {"root certificate file \"" + dir.Path() + "/missing-ca.crt\" does not exist"}},
      // The server takes no plain TCP: what reached it above came over TLS.
      {"no TLS", server.Conninfo(server.CaFile(), "sslmode=disable"), false, {"no encryption"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = dir.Path() + "/" + c.name;
    SimProcess sim({"--reset-key", "AA 55 01"});
    LiveVaro run({"update", "--package", pkg.path, "--port", sim.PortPath(), "--record", c.location},
                 {"XDG_DATA_HOME=" + data});
    EXPECT_EQ(run.Finish(), 0) << run.Output() << "a refused record fails no update";
    EXPECT_EQ(sim.FinalState()["outcome"], "success");
    for (const auto& t : c.told) EXPECT_NE(run.Output().find(t), std::string::npos) << t << "\n" << run.Output();
    const auto rows = test::OpenFile(LocalRecord(data)).Updates({});
    ASSERT_EQ(rows.size(), 1u) << "the row is kept locally either way";
    EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE id = '" + rows[0].id + "'"),
              c.reaches ? "1" : "0");
    if (c.reaches) continue;
    EXPECT_NE(run.Output().find("row(s) kept in"), std::string::npos) << run.Output();
    // Once the station trusts the line's CA, the row that waited is sent.
    LiveVaro sync({"record", "sync", "--record", server.Conninfo(server.CaFile())}, {"XDG_DATA_HOME=" + data});
    EXPECT_EQ(sync.Finish(), 0) << sync.Output();
    // The attempt's start and its end.
    EXPECT_NE(sync.Output().find("sent 2 row(s)"), std::string::npos) << sync.Output();
    EXPECT_EQ(server.Value("SELECT outcome FROM update_attempts WHERE id = '" + rows[0].id + "'"), "updated");
    EXPECT_EQ(server.Value("SELECT count(*) FROM update_starts WHERE id = '" + rows[0].id + "'"), "1");
  }
  EXPECT_EQ(server.Rows("update_attempts"), static_cast<int>(std::size(cases))) << "each row once";
}

TEST(RecordTls, SerialNumbersComeFromTheServerOverTls) {
  PgTlsTestServer server;
  TempDir dir;
  const std::string log = dir.Path() + "/VARO-DEMO.serial";
  std::ofstream(log) << "00041 01.01.2026 earlier\r\n";
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + dir.Path() + "/data"};
  for (const int want : {42, 43}) {
    SimProcess sim({});
    LiveVaro next({"serial", "--port", sim.PortPath(), "--next", "--log", log, "--record",
                   server.Conninfo(server.CaFile())},
                  env);
    EXPECT_EQ(next.Finish(), 0) << next.Output();
    EXPECT_EQ(sim.FinalState()["serial"], want) << next.Output();
  }
  EXPECT_EQ(server.Value("SELECT string_agg(serial_after::text, ',' ORDER BY serial_after) FROM serial_events"),
            "42,43");
  // Refused by the server's certificate, no number is handed out at all.
  SimProcess sim({});
  LiveVaro refused({"serial", "--port", sim.PortPath(), "--next", "--log", log, "--record",
                    server.Conninfo(server.WrongCaFile())},
                   env);
  EXPECT_EQ(refused.Finish(), 1) << refused.Output();
  EXPECT_NE(refused.Output().find("certificate verify failed"), std::string::npos) << refused.Output();
  EXPECT_EQ(sim.FinalState()["serial"], 65535) << "nothing was written into the device";
}

}  // namespace
}  // namespace varo

// varo.exe under wine on the shared record: a PostgreSQL server of the tests'
// own on 127.0.0.1 that takes TLS only, its certificate from a CA made by the
// test fixture. The station names the CA file in its connection string
// (sslmode=verify-full): libpq and OpenSSL of the Windows build check it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "pg_tls_test_server.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "wine_prefix.h"

namespace varo {
namespace {

using test::PgTlsTestServer;
using test::SimProcess;
using test::TempDir;
using test::WinePrefix;

constexpr int kCom = WinePrefix::kFirstPort;
const std::string kComName = "COM" + std::to_string(kCom);

// As an operator writes it into the setting: a URI, the CA a Windows path.
std::string Uri(const PgTlsTestServer& server, const std::string& caFile) {
  return "postgresql://varo@127.0.0.1:" + server.Port() + "/" + server.Database() +
         "?sslmode=verify-full&sslrootcert=" + WinePrefix::WindowsPath(caFile);
}

// A package file in dir for a simulator started with --reset-key "AA 55 01";
// its Windows path.
std::string WritePackage(const std::string& dir) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderTO = 2000;
  TDataBuf image(128 * 3);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 1);
  return WinePrefix::WindowsPath(test::WritePackageFile(dir + "/fw.frm", c, "wine record test", image));
}

class VaroExeRecordServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WinePrefix::WindowsBinDir().empty())
      GTEST_SKIP() << "no varo.exe: build the Windows programs (./dev windows) or set VARO_WINDOWS_BIN_DIR";
    wine().UnmapAll();
  }
  WinePrefix& wine() { return WinePrefix::Shared(); }
  test::WineResult Run(const std::vector<std::string>& args) {
    return wine().RunProgram({}, args, {std::string("PGPASSWORD=") + test::kPgPassword});
  }
  // The server's update rows of this package file ("0" while no station has
  // made the table).
  static std::string ServerRows(const PgTlsTestServer& server, const std::string& package) {
    if (server.Value("SELECT to_regclass('update_attempts')").empty()) return "0";
    return server.Value("SELECT count(*) FROM update_attempts WHERE package_file = '" + package + "'");
  }
};

TEST_F(VaroExeRecordServer, RecordsAndAllocatesOverTls) {
  PgTlsTestServer server;
  TempDir dir;
  const std::string package = WritePackage(dir.Path());
  SimProcess device({"--reset-key", "AA 55 01"});
  wine().Map(kCom, device.PortPath());
  const auto update = Run({"update", "--package", package, "--port", kComName, "--record", Uri(server, server.CaFile())});
  ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_EQ(device.FinalState()["outcome"], "success");
  EXPECT_EQ(ServerRows(server, package), "1") << update.out << update.err;

  const std::string log = dir.Path() + "/units.serial";
  std::ofstream(log, std::ios::binary) << "00041 a\r\n";
  for (const int want : {42, 43}) {
    SimProcess unit({});
    wine().Map(kCom, unit.PortPath());
    const auto serial = Run({"serial", "--port", kComName, "--next", "--log", WinePrefix::WindowsPath(log), "--record",
                             Uri(server, server.CaFile())});
    EXPECT_EQ(serial.exitCode, 0) << serial.out << serial.err;
    EXPECT_EQ(unit.FinalState()["serial"], want) << serial.out;
  }
  EXPECT_EQ(server.Value("SELECT string_agg(serial_after::text, ',' ORDER BY serial_after) FROM serial_events"),
            "42,43");
}

TEST_F(VaroExeRecordServer, AWrongCaIsRefusedAndTheRowWaitsLocally) {
  PgTlsTestServer server;
  TempDir dir;
  const std::string package = WritePackage(dir.Path());
  SimProcess device({"--reset-key", "AA 55 01"});
  wine().Map(kCom, device.PortPath());
  const auto update =
      Run({"update", "--package", package, "--port", kComName, "--record", Uri(server, server.WrongCaFile())});
  EXPECT_EQ(update.exitCode, 0) << update.out << update.err << "a refused record fails no update";
  EXPECT_EQ(device.FinalState()["outcome"], "success");
  EXPECT_NE(update.out.find("certificate verify failed"), std::string::npos) << update.out << update.err;
  EXPECT_NE(update.out.find("row(s) kept in"), std::string::npos) << update.out;
  EXPECT_EQ(ServerRows(server, package), "0");

  // The station's own file (the default one) holds the row.
  const auto local = Run({"record", "--json"});
  ASSERT_EQ(local.exitCode, 0) << local.out << local.err;
  const auto rows = nlohmann::json::parse(local.out);
  const auto ours = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r["package_file"] == package; });
  ASSERT_NE(ours, rows.end()) << local.out;
  EXPECT_EQ((*ours)["outcome"], "updated");

  // With the line's CA the waiting row is sent, once.
  for (int pass = 0; pass < 2; ++pass) {
    const auto sync = Run({"record", "sync", "--record", Uri(server, server.CaFile())});
    EXPECT_EQ(sync.exitCode, 0) << sync.out << sync.err;
    EXPECT_EQ(ServerRows(server, package), "1") << sync.out << sync.err;
  }
  EXPECT_EQ(server.Value("SELECT id FROM update_attempts WHERE package_file = '" + package + "'"),
            (*ours)["id"].get<std::string>());
}

}  // namespace
}  // namespace varo

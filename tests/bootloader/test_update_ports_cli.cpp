// `varo update` with ports named as a technician names them: a link to the
// port (as /dev/serial/by-id holds), a USB filter, and the trace of a short
// update against a golden transcript.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "loader_peer.h"
#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "trace_text.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::LoaderPeer;
using test::PeerScript;
using test::SimProcess;
using test::TempDir;
using test::MaskTimes;
using test::ReadAll;

using CliRun = test::VaroResult;  // stdout and stderr together
CliRun Varo(const std::string& args) { return test::RunVaroLine(args); }

std::string WritePackage(const std::string& dir, std::size_t imageSize, const std::string& wake,
                         const std::string& resetKey) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderTO = 3000;
  c.DeviceResetKeyS = resetKey;
  c.LoaderPasw = wake;
  TDataBuf image(imageSize);
  for (std::size_t i = 0; i < imageSize; ++i) image[i] = static_cast<std::uint8_t>(i);
  return test::WritePackageFile(dir + "/fw.frm", c, "ports test", image);
}

TEST(UpdatePortNames, LinkToThePortIsUpdatedAndTheHistoryShowsTheLink) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), 300, "", "AA 55 01");
  SimProcess sim({"--reset-key", "AA 55 01"});
  const std::string link = dir.Path() + "/usb-Varo_Station_Adapter-if00-port0";
  std::filesystem::create_symlink(sim.PortPath(), link);

  const CliRun r = Varo("update --package " + package + " --port " + link + " --json");
  ASSERT_EQ(r.exitCode, 0) << r.out;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["ports"][0]["port"], link);
  EXPECT_EQ(j["last_port"], link);
  EXPECT_EQ(sim.FinalState()["outcome"], "success");
  EXPECT_EQ(r.out.find(sim.PortPath()), std::string::npos) << "the pty's own name leaked:\n" << r.out;
}

TEST(UpdatePortNames, FilterThatMatchesNothingIsExitCodeTwo) {
  const CliRun r = Varo("update --port-filter vid=f00d,pid=beef");
  EXPECT_EQ(r.exitCode, 2) << r.out;
  EXPECT_NE(r.out.find("varo update: no serial port matches vid=f00d,pid=beef."), std::string::npos) << r.out;
  const CliRun both = Varo("update --port-filter vid=f00d --port /dev/null");
  EXPECT_EQ(both.exitCode, 64) << "a usage error: " << both.out;
  const CliRun neither = Varo("update");
  EXPECT_EQ(neither.exitCode, 64) << "a usage error: " << neither.out;
  EXPECT_NE(neither.out.find("name the ports with --port or --port-filter"), std::string::npos) << neither.out;
}

TEST(UpdatePortNames, TraceOfAShortUpdate) {
  TempDir dir;
  // The scripted loader takes 01 for the start of a block, so the reset
  // command here has none.
  const std::string package = WritePackage(dir.Path(), 128, "W", "AA 55 02");
  PeerScript script;
  script.wake = "W";
  script.announce = {"CCC"};
  LoaderPeer peer(script);
  const std::string trace = dir.Path() + "/update.trace";

  const CliRun r = Varo("update --package " + package + " --port " + peer.PortPath() + " --trace " + trace);
  ASSERT_EQ(r.exitCode, 0) << r.out;
  // The reset command at the device's speed, the wake text, the loader's
  // "CCC", one block (SOH, 1, FE, bytes 0..127, their CRC-16 E80A), its ACK, EOT and the
  // closing report.
  // The run first asks the device who it is (register 0; this peer is only a
  // bootloader and stays silent), then opens the port again for the session.
  const std::string golden =
      "Port " + peer.PortPath() + "\n"
      "  Wr H:MM:SS.mmm Size: $0005 Sum $0\n"
      "7E 08 00 F8 7E \n"
      "Port " + peer.PortPath() + "\n"
      "  Wr H:MM:SS.mmm Size: $0003 Sum $0\n"
      "AA 55 02 \n"
      "  Wr H:MM:SS.mmm Size: $0001 Sum $0\n"
      "57 \n"
      "  Rd H:MM:SS.mmm Size: $0003 Sum $0\n"
      "43 43 43 \n"
      "  Wr H:MM:SS.mmm Size: $0085 Sum $0\n"
      "01 01 FE 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
      "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F "
      "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F "
      "60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F "
      "E8 0A \n"
      "  Rd H:MM:SS.mmm Size: $0001 Sum $0\n"
      "06 \n"
      "  Wr H:MM:SS.mmm Size: $0001 Sum $0\n"
      "04 \n"
      "  Rd H:MM:SS.mmm Size: $000F Sum $0\n"
      "75 70 64 61 74 65 20 73 75 63 63 65 73 73 2E \n";
  EXPECT_EQ(MaskTimes(ReadAll(trace)), golden);
  EXPECT_TRUE(peer.EotSeen());
}

}  // namespace
}  // namespace varo

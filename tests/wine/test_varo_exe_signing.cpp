// The signed-package table for varo.exe under wine: its trusted-keys file in
// the prefix's ProgramData, where Windows keeps it, and the simulated device
// written only when the rule allows.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "signature_cases.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wine_prefix.h"

namespace varo::test {
namespace {

namespace fs = std::filesystem;
using namespace signing;

class VaroExeSignedPackage : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (WinePrefix::WindowsBinDir().empty())
      GTEST_SKIP() << "no varo.exe: build the Windows programs (./dev windows) or set VARO_WINDOWS_BIN_DIR";
    wine().UnmapAll();
    // The keys path is set first, before anything that can throw, so TearDown can still find and
    // remove the file if a later step fails.
    keysPath_ = wine().ProgramDataDir() + "/Korvane/VaroFirmWare/trusted-package-keys";
    trusted_ = MakeKey(dir_.Path(), "maker");
    other_ = MakeKey(dir_.Path(), "stranger");
    TLoaderConfig c = SimDeviceConfig();
    c.BootLoaderTO = 2000;
    package_ = WritePackageFile(dir_.Path() + "/fw.frm", c, "signing test", Image());
    // Each case gets the package path and both keys here, before the trusted-keys file is written.
    GetParam().prepare(dir_.Path(), package_, trusted_, other_);
    fs::create_directories(fs::path(keysPath_).parent_path());
    // Removing any old file means a case without keysFile runs with no trusted-keys file at all,
    // whatever an earlier case or run left behind.
    fs::remove(keysPath_);
    if (GetParam().keysFile) WriteText(keysPath_, GetParam().keysFile(trusted_, other_));
  }
  // The other cases of this program share the prefix: they trust nothing.
  void TearDown() override {
    // keysPath_ stays empty when SetUp skipped before assigning it, so there is nothing to remove.
    if (!keysPath_.empty()) fs::remove(keysPath_);
  }
  WinePrefix& wine() { return WinePrefix::Shared(); }

  TempDir dir_{"varo-wine-signing"};
  Key trusted_, other_;
  std::string package_, keysPath_;
};

TEST_P(VaroExeSignedPackage, UpdateWritesTheDeviceOnlyWhenTheRuleAllows) {
  const Case& c = GetParam();
  SimProcess sim({"--reset-key", "AA 55 01"});
  // The line count is taken before the port is mapped, so a refused case can show that varo.exe
  // never set up the line.
  const auto linesBefore = sim.State()["lines_seen"];
  wine().Map(WinePrefix::kFirstPort, sim.PortPath());
  const auto r = wine().Run({"update", "--package", WinePrefix::WindowsPath(package_), "--port",
                             "COM" + std::to_string(WinePrefix::kFirstPort)});
  const auto state = sim.FinalState();
  if (c.loads) {
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(state["updates"], 1) << r.out << r.err;
    EXPECT_EQ(state["image_crc32"], Crc32Of(Padded(Image())));
  } else {
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.refusal), std::string::npos) << r.out << r.err;
    EXPECT_EQ(state["bytes_read"], 0) << r.out;
    EXPECT_EQ(state["lines_seen"], linesBefore) << "the line was set up: " << state.dump();
  }
  // The inspect check runs for both outcomes: its signature state and refused flag must match the
  // case.
  const auto inspect = wine().Run({"inspect", "--json", WinePrefix::WindowsPath(package_)});
  const auto j = nlohmann::json::parse(inspect.out);
  EXPECT_EQ(j.at("signature").at("state"), SignatureStateName(c.state)) << inspect.out;
  EXPECT_EQ(j.at("signature").at("refused"), !c.loads) << inspect.out;
}

// Each generated test is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Table, VaroExeSignedPackage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace varo::test

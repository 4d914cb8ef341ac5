// `varo update` against a device of another kind: refused and left untouched
// unless --force is given, one by one as at once; a device that does not
// answer (waiting in its bootloader) is updated, since that is how it is
// recovered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;

// The cases expect a simulator started with these arguments alone to be updated, so the device it
// plays passes the package's kind check.
const std::vector<std::string> kSameKind = {"--reset-key", "AA 55 01"};
// The same device answering with the identification OTHER-X 1.00. That text does not hold the
// package's name VARO-DEMO as a whole name, so an unforced update refuses it.
const std::vector<std::string> kOtherKind = {"--reset-key", "AA 55 01", "--ident", "OTHER-X 1.00"};
// A reply with a control byte must not reach the history raw.
const std::vector<std::string> kOtherKindOddBytes = {"--reset-key", "AA 55 01", "--ident", "OTHER\x1b-X"};
// Another kind that also ignores the reset. It is used only with --force, where the flash is then
// expected to fail with exit code 1.
const std::vector<std::string> kOtherKindFailing = {"--reset-key", "AA 55 01", "--ident", "OTHER-X 1.00",
                                                   "--ignore-reset"};
// A device that starts in its bootloader and so gives no identification. The cases expect it to be
// updated, with no history line checked.
const std::vector<std::string> kWaitingInBootloader = {"--reset-key", "AA 55 01", "--start-in-bootloader"};

// What one simulator should show after the run: the n-th device gets the n-th --port and is
// compared with the n-th entry of ports[], also with --parallel.
struct Device {
  std::vector<std::string> sim;
  std::string outcome;  // ports[].outcome
  std::string line;     // a history line after "<port>: ", "" for none
  bool touched;         // reset and sent blocks
};

// One run of varo update. exit_code is 1 whenever any device was refused, even when the others
// were updated, and 0 otherwise.
struct Case {
  const char* name;
  std::vector<std::string> options;
  std::vector<Device> devices;
  int exit_code;
};

// History lines carry their time first ("HH:MM:SS: ").
bool HasLine(const nlohmann::json& history, const std::string& line) {
  for (const auto& l : history) {
    const std::string text = l.get<std::string>();
    // The prefix must be exactly 10 characters, the time and its separator. For line "p: x",
    // "12:34:56: p: x" is 14 long and matches, while a longer prefix that also ends in ": " does
    // not.
    if (text.size() == line.size() + 10 && text.ends_with(": " + line)) return true;
  }
  return false;
}

TEST(UpdateRefusal, DeviceOfAnotherKindIsLeftUntouchedUnlessForced) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.DeviceIdentStr = "VARO-DEMO";
  // The package carries 512 bytes, each 5, as its firmware.
  const std::string package = test::WritePackageFile(dir.Path() + "/fw.frm", c, "refusal test", TDataBuf(128 * 4, 5));
  // Config and data directories of every run stay inside the temporary directory.
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + dir.Path() + "/config",
                                        "XDG_DATA_HOME=" + dir.Path() + "/data"};
  // The refusal text appears as the history line and as the port's error, and after "forced: "
  // when --force lets the update go on.
  const std::string refused = "not a device of this package: OTHER-X 1.00";
  const Case cases[] = {
      {"refused", {}, {{kOtherKind, "refused", refused, false}}, 1},
      {"refused at once", {"--parallel"}, {{kOtherKind, "refused", refused, false}}, 1},
      {"odd bytes shown escaped",
       {},
       {{kOtherKindOddBytes, "refused", "not a device of this package: OTHER\\x1B-X", false}},
       1},
      {"the others go on",
       {},
       {{kOtherKind, "refused", refused, false}, {kSameKind, "updated", "", true}},
       1},
      {"the others go on at once",
       {"--parallel"},
       {{kSameKind, "updated", "", true}, {kOtherKind, "refused", refused, false}},
       1},
      {"forced", {"--force"}, {{kOtherKind, "updated", "forced: " + refused, true}}, 0},
      {"forced at once", {"--force", "--parallel"}, {{kOtherKind, "updated", "forced: " + refused, true}}, 0},
      {"silent device recovered", {}, {{kWaitingInBootloader, "updated", "", true}}, 0},
      {"silent device recovered at once", {"--parallel"}, {{kWaitingInBootloader, "updated", "", true}}, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<std::unique_ptr<SimProcess>> sims;
    // The record file is shared by all cases; --json makes the output the object parsed below.
    std::vector<std::string> args = {"update", "--package", package, "--record", dir.Path() + "/record.sqlite",
                                     "--json"};
    for (const auto& d : tc.devices) {
      sims.push_back(std::make_unique<SimProcess>(d.sim));
      args.insert(args.end(), {"--port", sims.back()->PortPath()});
    }
    args.insert(args.end(), tc.options.begin(), tc.options.end());
    test::VaroProcess::Options options;
    options.env = env;
    const test::VaroResult r = test::RunVaro(args, options);
    // An ASSERT ends the whole test here, so the later cases do not run after a wrong exit code.
    ASSERT_EQ(r.exitCode, tc.exit_code) << r.out;
    const auto j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j["ports"].size(), tc.devices.size()) << r.out;
    for (std::size_t i = 0; i < tc.devices.size(); ++i) {
      const Device& d = tc.devices[i];
      const std::string port = sims[i]->PortPath();
      const auto& p = j["ports"][i];
      EXPECT_EQ(p["port"], port);
      EXPECT_EQ(p["outcome"], d.outcome) << r.out;
      // An empty expected line means no history line is looked for.
      if (!d.line.empty()) {
        EXPECT_TRUE(HasLine(j["history"], port + ": " + d.line)) << j["history"].dump(1);
      }
      if (d.outcome == "refused") {
        // The port's error holds the refusal without the time and port prefix of the history line.
        EXPECT_EQ(p["error"], d.line);
      }
      const nlohmann::json st = sims[i]->FinalState();
      if (d.touched) {
        EXPECT_EQ(st["outcome"], "success") << st.dump(1);
        EXPECT_GT(st["blocks_received"].get<int>(), 0);
      } else {
        EXPECT_EQ(st["resets"], 0) << st.dump(1);
        EXPECT_EQ(st["blocks_received"], 0);
        EXPECT_EQ(st["mode"], "firmware");
      }
    }
  }
}

// A forced flash that fails keeps the override in the record: its row's error says it.
TEST(UpdateRefusal, ForcedFlashThatFailsIsRecordedAsForced) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.DeviceIdentStr = "VARO-DEMO";
  const std::string package = test::WritePackageFile(dir.Path() + "/fw.frm", c, "refusal test", TDataBuf(128 * 4, 5));
  test::VaroProcess::Options options;
  options.env = {"XDG_CONFIG_HOME=" + dir.Path() + "/config", "XDG_DATA_HOME=" + dir.Path() + "/data"};
  // Runs once one by one and once with --parallel; the first string is only a trace label and is
  // not passed to varo.
  for (const char* mode : {"one by one", "--parallel"}) {
    SCOPED_TRACE(mode);
    SimProcess sim(kOtherKindFailing);
    // A record of its own: the next simulator may get the same pty name.
    const std::string record = dir.Path() + "/" + (std::string(mode) == "--parallel" ? "at_once" : "one") + ".sqlite";
    std::vector<std::string> args = {"update", "--package", package, "--port", sim.PortPath(), "--force",
                                     "--record", record};
    if (std::string(mode) == "--parallel") args.push_back("--parallel");
    const test::VaroResult r = test::RunVaro(args, options);
    EXPECT_EQ(r.exitCode, 1) << r.out;
    // The record command lists that record's rows for this port.
    const test::VaroResult rows = test::RunVaro({"record", "--record", record, "--port", sim.PortPath(), "--json"},
                                                options);
    ASSERT_EQ(rows.exitCode, 0) << rows.out;
    const auto j = nlohmann::json::parse(rows.out);
    // Exactly one row, since the record file belongs to this mode alone.
    ASSERT_EQ(j.size(), 1u) << rows.out;
    EXPECT_EQ(j[0]["outcome"], "failed");
    EXPECT_EQ(j[0]["device_ident"], "OTHER-X 1.00");
    // The row keeps the override: the error starts with "forced: " and the refusal, then "; " and
    // what made the flash fail.
    EXPECT_TRUE(j[0]["error"].get<std::string>().starts_with("forced: not a device of this package: OTHER-X 1.00; "))
        << rows.out;
  }
}

}  // namespace
}  // namespace varo

// One run over the same devices, one by one and at once, on scripted links
// handed in through the link factory: good, failing, silent, a second name of
// one device, cancelled. The outcomes, the record's facts, the serial steps
// and the exit code are the same apart from the times, and the cancel lands
// at the same block either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "app/update_run.h"
#include "scripted_loaders.h"
#include "package/package_loading.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo {
namespace {

using test::TempDir;

constexpr int kImageBlocks = 6;

// A device of the table: scripted, or cancelled while its third block is on the line.
struct Device {
  test::Scripted script = test::Scripted::kGood;
  bool cancelAtBlock3 = false;
};
constexpr Device kGood{}, kFailing{test::Scripted::kReportsFailure}, kSilent{test::Scripted::kSilent},
    kCancelledAtBlock3{test::Scripted::kGood, true};

class QuietUi : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override { messages.push_back(text); }
  void SetProgress(double) override {}
  std::vector<std::string> messages;
};

// Keeps what the run hands the record, times left out.
class FactsRecorder : public ProductionRecorder {
 public:
  using Row = std::tuple<std::string, bool, bool, std::string, std::string, int, int, std::string, bool>;
  std::string RecordUpdate(const UpdateAttemptFacts& f) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_LE(f.started, f.ended) << f.port;
    rows.emplace_back(f.port, f.ok, f.cancelled, f.error, f.closing_report, f.blocks, f.resends, f.device_ident,
                      f.device_asked);
    return {};
  }
  std::string RecordUpdateStart(const UpdateAttemptFacts& f) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts.push_back(f.port);
    return {};
  }
  std::string RecordSerial(const SerialEventFacts&) override { return {}; }
  SerialAllocation AllocateSerial(const std::string&, int) override { return {}; }
  SerialReservation ReserveSerial(const std::string&, int, bool) override { return {}; }
  std::vector<Row> rows;
  std::vector<std::string> starts;

 private:
  std::mutex mutex_;
};

// A port's outcome as the JSON and the record see it, times left out.
using OutcomeRow = std::tuple<std::string, bool, std::string, std::string, std::string, int, int>;
OutcomeRow RowOf(const PortOutcome& o) {
  return {o.port, o.ok, PortResultText(o.result), o.error, o.report, o.blocks, o.resends};
}

struct RunResult {
  std::vector<OutcomeRow> outcomes;
  std::vector<FactsRecorder::Row> recorded;  // in port order
  std::vector<std::string> starts;           // sorted
  std::vector<std::string> serialPorts;
  int exitCode = -1;
  std::string lastPort;
};

// An update run with the package loaded and every row going to a recorder.
struct Rig {
  explicit Rig(const std::string& package) : run(ui, state, session) {
    state.parFileName = package;
    EXPECT_TRUE(LoadConfigBin(package, state.Package, {}));
    run.SetRecorder(&recorder);
  }
  QuietUi ui;
  UpdateRunState state;
  bootloader::BootloaderSession session;
  UpdateRun run;
  FactsRecorder recorder;
};

RunResult UpdateOver(const std::string& package, const std::vector<std::pair<std::string, Device>>& ports,
                     const std::vector<std::string>& names, bool atOnce) {
  Rig rig(package);
  UpdateRun& run = rig.run;
  UpdateRunState& state = rig.state;
  FactsRecorder& recorder = rig.recorder;
  run.SetParallel(atOnce);
  RunResult result;
  run.SetSerialStep([&](int) { result.serialPorts.push_back(state.PortName); });
  std::map<std::string, test::Scripted> scripts;
  std::string cancelled;
  for (const auto& [name, device] : ports) {
    scripts[name] = device.script;
    if (device.cancelAtBlock3) cancelled = name;
  }
  // A person presses Cancel while block 3 is on the line, whichever thread sends it.
  run.SetLinkFactory(test::ScriptedLoaders(scripts, [&](const std::string& port, int block) {
    if (port == cancelled && block == 3) run.ActionStopExecute();
  }));
  std::vector<PortRow> rows;
  for (const auto& n : names) rows.push_back({n, true});
  EXPECT_TRUE(run.ExecuteSend(rows));
  for (const auto& o : run.Outcomes()) result.outcomes.push_back(RowOf(o));
  for (const auto& o : run.Outcomes()) {
    for (const auto& r : recorder.rows) {
      if (std::get<0>(r) == o.port) result.recorded.push_back(r);
    }
  }
  result.starts = recorder.starts;
  std::sort(result.starts.begin(), result.starts.end());
  result.exitCode = state.ExitCode;
  result.lastPort = state.LastSendPort;
  return result;
}

TEST(PortRunTable, OneByOneAndAtOnceGiveTheSameOutcomes) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.DeviceIdentStr = "VARO-DEMO";
  const std::string package =
      test::WritePackageFile(dir.Path() + "/fw.frm", c, "table", TDataBuf(128 * kImageBlocks - 5, 0x3C));
  // Device nodes of their own, so that a second name of one leads to the same node.
  const auto node = [&](const std::string& name) {
    const std::string path = dir.Path() + "/" + name;
    std::ofstream(path) << "";
    return path;
  };
  const std::string good = node("good"), failing = node("failing"), silent = node("silent"),
                    cancelled = node("cancelled");
  const std::string alias = dir.Path() + "/good-again";
  std::filesystem::create_symlink(good, alias);
  const std::string noLoader = silent +
                               " no bootloader answered after the reset command (AA 55 01 at 9600 baud) within 1000 ms "
                               "at 115200 baud; check the package's reset command and speeds";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Device>> devices;
    std::vector<std::string> names;  // as the user gives them
    int exitCode;
    std::vector<OutcomeRow> outcomes;
    std::vector<std::string> serialPorts;
  };
  const Case cases[] = {
      {"good, failing, silent and a second name of the good one",
       {{good, kGood}, {failing, kFailing}, {silent, kSilent}},
       {good, failing, silent, alias},
       1,
       {{good, true, "updated", "", "update success.", kImageBlocks, 0},
        {failing, false, "failed", bootloader::kUpdateInterrupted, "update fail.", kImageBlocks, 0},
        {silent, false, "failed", noLoader, "", 0, 0}},
       {good}},
      {"every one good", {{good, kGood}, {failing, kGood}}, {good, failing}, 0,
       {{good, true, "updated", "", "update success.", kImageBlocks, 0},
        {failing, true, "updated", "", "update success.", kImageBlocks, 0}},
       {good, failing}},
      // Cancelled while its third block is on the line: two were acknowledged.
      {"cancelled", {{cancelled, kCancelledAtBlock3}}, {cancelled}, 1,
       {{cancelled, false, "cancelled", "Cancel operation", "", 2, 0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult one = UpdateOver(package, c.devices, c.names, false);
    const RunResult all = UpdateOver(package, c.devices, c.names, true);
    EXPECT_EQ(one.outcomes, c.outcomes);
    EXPECT_EQ(one.exitCode, c.exitCode);
    EXPECT_EQ(one.serialPorts, c.serialPorts);
    // At once as one by one.
    EXPECT_EQ(all.outcomes, one.outcomes);
    EXPECT_EQ(all.recorded, one.recorded);
    EXPECT_EQ(all.starts, one.starts);
    EXPECT_EQ(all.serialPorts, one.serialPorts);
    EXPECT_EQ(all.exitCode, one.exitCode);
    EXPECT_EQ(all.lastPort, one.lastPort);
    // Every port tried has its row and its start; the second name none.
    EXPECT_EQ(one.recorded.size(), c.outcomes.size());
    EXPECT_EQ(one.starts.size(), c.outcomes.size());
  }
}

// One by one, a cancel during the first port keeps the second from its probe
// and its session: no link is made for it, no row, and it is not the last port.
TEST(PortRunTable, ACancelKeepsTheNextPortUntouched) {
  TempDir dir;
  const std::string package =
      test::WritePackageFile(dir.Path() + "/fw.frm", test::SimDeviceConfig(), "table", TDataBuf(128 * 4, 0x11));
  Rig rig(package);
  UpdateRun& run = rig.run;
  FactsRecorder& recorder = rig.recorder;
  std::vector<std::string> asked;
  const serial::LinkFactory scripted =
      test::ScriptedLoaders({{"ttyFirst", test::Scripted::kGood}, {"ttySecond", test::Scripted::kGood}},
                            [&](const std::string&, int block) {
                              if (block == 3) run.ActionStopExecute();
                            });
  run.SetLinkFactory([&](const std::string& port) {
    asked.push_back(test::ScriptedName(port));
    return scripted(port);
  });
  ASSERT_TRUE(run.ExecuteSend({{"ttyFirst", true}, {"ttySecond", true}}));
  ASSERT_EQ(run.Outcomes().size(), 2u);
  EXPECT_EQ(run.Outcomes()[0].result, PortResult::kCancelled);
  EXPECT_EQ(run.Outcomes()[1].result, PortResult::kNotStarted);
  EXPECT_EQ(run.Outcomes()[1].error, kCancelledBeforeStart);
  EXPECT_EQ(asked, (std::vector<std::string>{"ttyFirst", "ttyFirst"}));  // its probe and its session
  EXPECT_EQ(recorder.starts, (std::vector<std::string>{"ttyFirst"}));
  ASSERT_EQ(recorder.rows.size(), 1u);
  EXPECT_EQ(rig.state.LastSendPort, "ttyFirst");
  EXPECT_EQ(rig.state.ExitCode, 1);
}

}  // namespace
}  // namespace varo

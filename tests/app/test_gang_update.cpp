// The update run with every selected port at once, against simulated devices:
// one failing device among good ones, cancel mid-run, per-port lines, the
// serial-number step after all transfers and the exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QSettings>
#include <QString>

#include "app/ports_at_once_setting.h"
#include "app/update_run.h"
#include "package/package_loading.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;
using test::Padded;

// The same reset bytes go into the package and onto the sims' command lines, so the reset the run
// sends is the one each sim waits for.
constexpr char kResetHex[] = "AA 55 01";

// Bytes that vary with position, so a misplaced or dropped block changes what the sim receives.
// For example, i = 300 gives (2100 ^ 1) = 0x835, which is stored as 0x35.
TDataBuf Image(std::size_t n) {
  TDataBuf b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8));
  return b;
}

// The returned path is what Rig loads. The ident and login match SimArgs and the defaults of the
// simulated devices.
std::string WritePackage(const std::string& dir, const TDataBuf& image) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.DeviceResetKeyS = kResetHex;
  c.LoaderLogin = "VARO-BOOT";
  c.DeviceIdentStr = "VARO-DEMO";
  return test::WritePackageFile(dir + "/fw.frm", c, "gang package", image);
}

// Extra flags go after the common ones, so each case adds its fault to an otherwise matching
// device.
std::vector<std::string> SimArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--reset-key", kResetHex, "--speed", "9600", "--boot-speed", "115200",
                                "--login", "VARO-BOOT"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

class ScriptUi : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override { messages.push_back(text); }
  void SetProgress(double x) override { progress.push_back(x); }
  // rfind(..., 0) == 0 is a starts-with test, so only lines that begin with "port: prefix" are
  // counted.
  int CountPrefixed(const std::string& port, const std::string& prefix) const {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
      return m.rfind(port + ": " + prefix, 0) == 0;
    }));
  }
  std::vector<std::string> messages;
  std::vector<double> progress;
};

struct Rig {
  // Members are built in declaration order, so ui, state and session exist before run takes them.
  explicit Rig(const std::string& package) : run(ui, state, session) {
    state.parFileName = package;
    EXPECT_TRUE(LoadConfigBin(package, state.Package, {}));
    run.SetParallel(true);
    // Each serial-step call records state.PortName at that moment, showing which port the step ran
    // for and in what order.
    run.SetSerialStep([this](int) { serialPorts.push_back(state.PortName); });
  }
  ScriptUi ui;
  UpdateRunState state;
  bootloader::BootloaderSession session;
  UpdateRun run;
  std::vector<std::string> serialPorts;
};

TEST(GangUpdate, OneFailingDeviceAmongGoodOnes) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    std::string error;  // with "P" for the port; empty: any
    int blocks;         // acknowledged before the failure
  };
  const Case cases[] = {
      {"silent", {"--silent"},
       "P no bootloader answered after the reset command (AA 55 01 at 9600 baud) within 1000 ms at 115200 baud; "
       "check the package's reset command and speeds",
       0},
      {"NAKs every block", {"--nak-first", "1000000"}, " write error Frame 1", 0},
      {"hangs up mid-transfer", {"--hangup-after", "5"}, "", 5},
  };
  // 2577 bytes fill 20 whole 128-byte blocks plus 17 bytes, hence allBlocks = 21.
  const TDataBuf image = Image(128 * 20 + 17);
  const int allBlocks = 21;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Rig rig(WritePackage(dir.Path(), image));
    // The failing device sits second, so ports after it count as well.
    std::vector<std::unique_ptr<SimProcess>> sims;
    sims.push_back(std::make_unique<SimProcess>(SimArgs()));
    sims.push_back(std::make_unique<SimProcess>(SimArgs(c.fault)));
    // This device NAKs its first two blocks and still succeeds, which is where resends == 2 below
    // comes from.
    sims.push_back(std::make_unique<SimProcess>(SimArgs({"--nak-first", "2"})));
    sims.push_back(std::make_unique<SimProcess>(SimArgs()));
    std::vector<PortRow> rows;
    for (const auto& s : sims) rows.push_back({s->PortPath(), true});
    const std::string bad = sims[1]->PortPath();

    // The call reports that the run took place. A failed port does not make it false; its failure
    // shows in Outcomes and the exit code.
    ASSERT_TRUE(rig.run.ExecuteSend(rows));

    EXPECT_EQ(rig.state.ExitCode, 1);
    const auto& reports = rig.run.Outcomes();
    ASSERT_EQ(reports.size(), 4u);
    for (std::size_t i = 0; i < sims.size(); ++i) {
      SCOPED_TRACE(reports[i].port);
      // Outcomes come back in row order, whatever order the ports finished in.
      EXPECT_EQ(reports[i].port, rows[i].name);
      if (i == 1) continue;
      EXPECT_TRUE(reports[i].ok) << reports[i].error;
      EXPECT_EQ(reports[i].blocks, allBlocks);
      EXPECT_EQ(sims[i]->ImageReceived(), Padded(image));
      EXPECT_EQ(rig.ui.CountPrefixed(rows[i].name, "Update success"), 1);
      EXPECT_EQ(rig.ui.CountPrefixed(rows[i].name, "Ошибка: "), 0);
    }
    EXPECT_EQ(reports[2].resends, 2);
    EXPECT_EQ(reports[0].resends, 0);

    const PortOutcome& failed = reports[1];
    EXPECT_FALSE(failed.ok);
    std::string error = c.error;
    // Only a leading 'P' is swapped for the port path. The NAK case begins with a space and is
    // compared as written, and an empty error means any non-empty text is accepted.
    if (!error.empty() && error[0] == 'P') error.replace(0, 1, bad);
    if (!error.empty()) {
      EXPECT_EQ(failed.error, error);
    }
    EXPECT_FALSE(failed.error.empty());
    // Blocks acknowledged before the fault: none when the device is silent or NAKs everything,
    // five when it hangs up after five.
    EXPECT_EQ(failed.blocks, c.blocks);
    EXPECT_EQ(rig.ui.CountPrefixed(bad, "Ошибка: " + failed.error), 1);
    // Time is counted for a failed port as well.
    EXPECT_GT(failed.seconds, 0);

    // The serial-number step after all transfers, for the good ports, in order.
    EXPECT_EQ(rig.serialPorts, (std::vector<std::string>{rows[0].name, rows[2].name, rows[3].name}));
    EXPECT_EQ(rig.run.Outcomes().size(), 4u);
    EXPECT_EQ(rig.state.LastSendPort, rows[3].name);
    ASSERT_FALSE(rig.ui.progress.empty());
    // Progress ends on -1 once the run is over.
    EXPECT_EQ(rig.ui.progress.back(), -1);
    EXPECT_EQ(rig.run.Mode(), WindowMode::Idle);
  }
}

TEST(GangUpdate, EveryPortSucceedsExitZero) {
  TempDir dir;
  const TDataBuf image = Image(1000);
  Rig rig(WritePackage(dir.Path(), image));
  SimProcess a(SimArgs()), b(SimArgs());
  std::vector<std::vector<PortState>> seen;
  rig.run.SetPortStatesHook([&](const std::vector<PortState>& ports) { seen.push_back(ports); });
  // The unselected middle row gets no session: the snapshots below hold two ports, and every
  // message carries a or b.
  ASSERT_TRUE(rig.run.ExecuteSend({{a.PortPath(), true}, {"ttyNotSelected", false}, {b.PortPath(), true}}));
  EXPECT_EQ(rig.state.ExitCode, 0);
  EXPECT_EQ(a.ImageReceived(), Padded(image));
  EXPECT_EQ(b.ImageReceived(), Padded(image));
  // Each history line carries its port.
  for (const auto& m : rig.ui.messages) {
    EXPECT_TRUE(m.rfind(a.PortPath() + ": ", 0) == 0 || m.rfind(b.PortPath() + ": ", 0) == 0) << m;
  }
  EXPECT_EQ(rig.ui.CountPrefixed(a.PortPath(), "Updating data..."), 1);
  // The per-port view ends with both ports finished and good.
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.back().size(), 2u);
  for (const auto& p : seen.back()) EXPECT_TRUE(p.finished && p.ok);
}

TEST(GangUpdate, CancelEndsEverySessionWithItsError) {
  struct Case {
    const char* name;
    bool closeRequest;  // the window's close request; else the Cancel action
    bool atFirstReport; // as soon as any port reports; else once every port sends blocks
  };
  const Case cases[] = {
      {"cancel mid-run", false, false},
      {"close request mid-run", true, false},
      // Sessions that have not begun yet must not lose the request.
      {"cancel at once", false, true},
  };
  // 64 KiB makes 512 blocks, the count that no cancelled port may reach.
  const TDataBuf image = Image(64 * 1024);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Rig rig(WritePackage(dir.Path(), image));
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<PortRow> rows;
    for (int i = 0; i < 4; ++i) {
      // Paced sims keep the transfer going long enough for the cancel to land mid-run.
      sims.push_back(std::make_unique<SimProcess>(SimArgs({"--pace"})));
      rows.push_back({sims.back()->PortPath(), true});
    }
    bool cancelled = false, refused = false;
    rig.run.SetPortStatesHook([&](const std::vector<PortState>& ports) {
      const bool all_sending = std::all_of(ports.begin(), ports.end(), [](const PortState& p) {
        return p.progress > 0 && p.progress < 1;
      });
      // The hook cancels only once. In the "at once" case it fires on the first snapshot, even
      // before every port has started.
      if (cancelled || !(c.atFirstReport || all_sending)) return;
      cancelled = true;
      if (c.closeRequest) {
        // While the run is busy, CloseQuery refuses to close; the test expects that refusal to
        // cancel the run as well.
        refused = !rig.run.CloseQuery();
      } else {
        rig.run.ActionStopExecute();
      }
    });

    ASSERT_TRUE(rig.run.ExecuteSend(rows));

    ASSERT_TRUE(cancelled);
    EXPECT_EQ(refused, c.closeRequest);
    EXPECT_EQ(rig.state.ExitCode, 1);
    // After a cancel, no port reaches the serial-number step.
    EXPECT_TRUE(rig.serialPorts.empty());
    ASSERT_EQ(rig.run.Outcomes().size(), 4u);
    for (std::size_t i = 0; i < sims.size(); ++i) {
      const PortOutcome& r = rig.run.Outcomes()[i];
      SCOPED_TRACE(r.port);
      // Cancelled long before 512 blocks at 115200 baud: no device is whole,
      // and each one's line says why.
      EXPECT_NE(sims[i]->ImageReceived(), Padded(image));
      EXPECT_FALSE(r.ok);
      EXPECT_LT(r.blocks, 512);
      // A session that had begun ends on the cancel; one that had not never
      // touches its device, and says so.
      if (r.result != PortResult::kNotStarted) {
        EXPECT_EQ(r.error, "Cancel operation");
        EXPECT_EQ(rig.ui.CountPrefixed(r.port, "Ошибка: Cancel operation"), 1);
        EXPECT_EQ(rig.run.Outcomes()[i].result, PortResult::kCancelled);
      } else {
        EXPECT_TRUE(c.atFirstReport) << "every port was sending when the cancel came";
        EXPECT_EQ(r.error, kCancelledBeforeStart);
        EXPECT_EQ(rig.ui.CountPrefixed(r.port, std::string("not started: ") + kCancelledBeforeStart), 1);
        EXPECT_EQ(rig.run.Outcomes()[i].result, PortResult::kNotStarted);
        // A port that never started was not reset, so its device was left untouched.
        EXPECT_EQ(sims[i]->FinalState()["resets"], 0);
      }
    }
    // Once idle, a close request is accepted.
    EXPECT_TRUE(rig.run.CloseQuery());  // idle again
  }
}

TEST(GangUpdate, PortsAtOnceSettingIsKeptUnderTheLoadersName) {
  TempDir dir;
  // User-scope settings go to the temp dir, so the test reads and writes only files it owns.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.Path()));
  // Nothing has been stored yet, so the setting reads as unchecked.
  EXPECT_FALSE(GetPortsAtOnce());  // unchecked until the user checks it
  SetPortsAtOnce(true);
  EXPECT_TRUE(GetPortsAtOnce());
  // The setting is kept in a file under the organisation and application folder that the code
  // names.
  EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/Korvane/VaroLoader.conf"));
  SetPortsAtOnce(false);
  EXPECT_FALSE(GetPortsAtOnce());
}

}  // namespace
}  // namespace varo

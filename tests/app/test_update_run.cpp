// The update run against simulated devices on ptys: several ports, failures,
// Cancel versus a close request, the closing options and the exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/message_history.h"
#include "app/run_recorder.h"
#include "app/update_run.h"
#include "scripted_loaders.h"
#include "scripted_serial_ui.h"
#include "package/ansi_text.h"
#include "package/package_loading.h"
#include "locale_scope.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using test::SimProcess;
using test::TempDir;
using test::Padded;

constexpr char kResetHex[] = "AA 55 01";

TDataBuf Image(std::size_t n) {
  TDataBuf b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i ^ (i >> 7));
  return b;
}

// What a test package may change besides its image.
struct PackageTexts {
  std::string resetHex = kResetHex;
  std::string login = "VARO-BOOT";
  std::string wake;
  std::int32_t bootSpeed = 115200;
};

std::string WritePackage(const std::string& dir, const TDataBuf& image, const PackageTexts& texts = {}) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderPortSpeed = texts.bootSpeed;
  c.DeviceResetKeyS = texts.resetHex;
  c.LoaderLogin = texts.login;
  c.LoaderPasw = texts.wake;
  c.DeviceIdentStr = "VARO-DEMO";
  return test::WritePackageFile(dir + "/fw.frm", c, "test package", image);
}

// The window as a test sees it: lines, progress, states, terminate requests.
class ScriptUi : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override {
    messages.push_back(text);
    if (onMessage) onMessage(text);
  }
  void SetProgress(double x) override { progress.push_back(x); }
  void RequestTerminate() override { ++terminates; }
  void ShowWindowState(WindowMode mode, const WindowControls& controls) override {
    modes.push_back(mode);
    lastControls = controls;
  }
  int Count(const std::string& text) const {
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
  }

  std::vector<std::string> messages;
  std::vector<double> progress;
  std::vector<WindowMode> modes;
  WindowControls lastControls;
  int terminates = 0;
  std::function<void(const std::string&)> onMessage;
};

// One run: ui, state and session wired as the window wires them.
struct Rig {
  explicit Rig(const std::string& package) : run(ui, state, session) {
    ConnectLoaderHooks(session, &ui);
    state.parFileName = package;
    // The start-up load, which the enabling rule looks at.
    EXPECT_TRUE(LoadConfigBin(package, state.Package, [this](const std::string& l) { ui.AddMessage(l); }));
    run.SetSerialStep([this](int mode) { serialModes.push_back(mode); });
  }
  ScriptUi ui;
  UpdateRunState state;
  bootloader::BootloaderSession session;
  UpdateRun run;
  std::vector<int> serialModes;
};

std::vector<std::string> SimArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--reset-key", kResetHex, "--speed", "9600", "--boot-speed", "115200"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// A failure of the run itself (here the window's own call) ends the run as
// failed and idle; it never leaves the run's thread, one by one or at once.
TEST(UpdateRun, AFailureOfTheRunItselfEndsItFailedAndIdle) {
  struct ThrowingUi : ScriptUi {
    void ShowPortName(const std::string&) override { throw std::runtime_error("window gone"); }
  };
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "at once" : "one by one");
    TempDir dir;
    const std::string package = WritePackage(dir.Path(), Image(300));
    ThrowingUi ui;
    UpdateRunState state;
    bootloader::BootloaderSession session;
    UpdateRun run(ui, state, session);
    ConnectLoaderHooks(session, &ui);
    state.parFileName = package;
    ASSERT_TRUE(LoadConfigBin(package, state.Package, [](const std::string&) {}));
    run.SetParallel(parallel);
    SimProcess a(SimArgs());
    state.ExitCode = 0;
    EXPECT_NO_THROW(run.ActionSendExecute({{a.PortPath(), true}}));
    EXPECT_EQ(state.ExitCode, 1);
    EXPECT_EQ(run.Mode(), WindowMode::Idle);
    EXPECT_EQ(ui.Count("Ошибка: window gone"), 1);
    ASSERT_FALSE(ui.modes.empty());
    EXPECT_EQ(ui.modes.back(), WindowMode::Idle);
  }
}

TEST(UpdateRun, ThreePortsSecondFailsThirdStillUpdated) {
  TempDir dir;
  const TDataBuf image = Image(1000);
  Rig rig(WritePackage(dir.Path(), image));
  SimProcess a(SimArgs()), b(SimArgs({"--silent"})), c(SimArgs());
  const std::vector<PortRow> rows = {
      {a.PortPath(), true}, {"ttyNotSelected", false}, {b.PortPath(), true}, {c.PortPath(), true}};

  ASSERT_TRUE(rig.run.ExecuteSend(rows));

  // The last port went well, but not every port: the run failed.
  EXPECT_EQ(rig.state.ExitCode, 1);
  EXPECT_EQ(rig.state.LastSendPort, c.PortPath());
  EXPECT_EQ(rig.ui.Count("Ошибка: " + b.PortPath() +
                         " no bootloader answered after the reset command (AA 55 01 at 9600 baud) within 1000 ms at "
                         "115200 baud; check the package's reset command and speeds"),
            1);
  EXPECT_EQ(rig.ui.Count("Update success"), 2);
  EXPECT_EQ(a.ImageReceived(), Padded(image));
  EXPECT_EQ(c.ImageReceived(), Padded(image));
  ASSERT_EQ(rig.run.Outcomes().size(), 3u);
  EXPECT_FALSE(rig.run.Outcomes()[1].ok);
  EXPECT_EQ(rig.serialModes, (std::vector<int>{0, 0}));
  // Updating while it ran, idle after; the bar hidden after every port.
  EXPECT_EQ(rig.ui.modes, (std::vector<WindowMode>{WindowMode::Updating, WindowMode::Idle}));
  EXPECT_EQ(rig.ui.lastControls, ControlsFor(WindowMode::Idle));
  EXPECT_EQ(std::count(rig.ui.progress.begin(), rig.ui.progress.end(), -1.0), 3);
  EXPECT_EQ(rig.run.Mode(), WindowMode::Idle);
  EXPECT_EQ(rig.ui.terminates, 0);

  // The reset went out at the device's speed, the blocks at the bootloader's.
  const auto st = a.FinalState();
  EXPECT_EQ(st["resets"], 1);
  EXPECT_EQ(st["reset_line"]["speed"], 9600);
  EXPECT_EQ(st["block_line"]["speed"], 115200);
}

TEST(UpdateRun, CancelStopsTheRunCloseRequestOnlyThePort) {
  struct Case {
    const char* name;
    bool cancel;  // Cancel action; else a close request of the window
    int exitCode;
    bool thirdUpdated;
  };
  // Either way the second device was not updated, so the run failed.
  const Case cases[] = {{"cancel", true, 1, false}, {"close request", false, 1, true}};
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    TempDir dir;
    const TDataBuf image = Image(128 * 40);
    Rig rig(WritePackage(dir.Path(), image));
    SimProcess a(SimArgs()), b(SimArgs()), c(SimArgs());
    int updating = 0;
    bool closeRefused = false;
    // As the window does: the user acts while the run reports.
    rig.ui.onMessage = [&](const std::string& text) {
      if (text != "Updating data..." || ++updating != 2) return;
      if (cs.cancel)
        rig.run.ActionStopExecute();
      else
        closeRefused = !rig.run.CloseQuery();
    };
    ASSERT_TRUE(rig.run.ExecuteSend({{a.PortPath(), true}, {b.PortPath(), true}, {c.PortPath(), true}}));

    EXPECT_EQ(rig.ui.Count("Ошибка: Cancel operation"), 1);
    EXPECT_EQ(rig.state.ExitCode, cs.exitCode);
    EXPECT_EQ(b.FinalState()["blocks_received"], 0);
    const auto third = c.FinalState();
    EXPECT_EQ(third["resets"], cs.thirdUpdated ? 1 : 0) << testing::PrintToString(rig.ui.messages);
    EXPECT_EQ(third["outcome"], cs.thirdUpdated ? "success" : "none");
    if (!cs.cancel) {
      EXPECT_TRUE(closeRefused);
    }
    EXPECT_EQ(rig.run.Mode(), WindowMode::Idle);
    EXPECT_TRUE(rig.run.CloseQuery());  // idle again: the window may close
  }
}

// Pure logic of the run's end: on scripted devices through the link factory.
TEST(UpdateRun, ClosingOptionsAndReportOfTheDevice) {
  using test::Scripted;
  struct Case {
    const char* name;
    bool autoClose, close, trySerial;
    Scripted device;
    int exitCode, terminates;
    std::vector<int> serialModes;
  };
  const Case cases[] = {
      {"autoclose after success", true, false, false, Scripted::kGood, 0, 1, {}},
      {"close after failure", false, true, false, Scripted::kSilent, 1, 1, {}},
      {"autoclose after failure", true, false, false, Scripted::kSilent, 1, 0, {}},
      {"serial mode 1", false, false, true, Scripted::kGood, 0, 0, {1}},
      // "update fail.": the device was not updated, so no serial number and
      // no closing on success.
      {"device reports failure", false, false, false, Scripted::kReportsFailure, 1, 0, {}},
      {"autoclose after a reported failure", true, false, false, Scripted::kReportsFailure, 1, 0, {}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    TempDir dir;
    Rig rig(WritePackage(dir.Path(), Image(300)));
    rig.state.parAutoClose = cs.autoClose;
    rig.state.parClose = cs.close;
    rig.state.parTrySerial = cs.trySerial;
    rig.run.SetLinkFactory(test::ScriptedLoaders({{"ttyScripted", cs.device}}));
    ASSERT_TRUE(rig.run.ExecuteSend({{"ttyScripted", true}}));
    EXPECT_EQ(rig.state.ExitCode, cs.exitCode) << testing::PrintToString(rig.ui.messages);
    EXPECT_EQ(rig.ui.terminates, cs.terminates);
    EXPECT_EQ(rig.run.TerminateRequested(), cs.terminates > 0);
    EXPECT_EQ(rig.serialModes, cs.serialModes);
  }
}

TEST(UpdateRun, FailingSerialStepFailsThePort) {
  TempDir dir;
  Rig rig(WritePackage(dir.Path(), Image(200)));
  rig.run.SetSerialStep([](int) { throw std::runtime_error("Error: Device not found"); });
  SimProcess sim(SimArgs());
  ASSERT_TRUE(rig.run.ExecuteSend({{sim.PortPath(), true}}));
  EXPECT_EQ(rig.state.ExitCode, 1);
  EXPECT_EQ(rig.ui.Count("Ошибка: Error: Device not found"), 1);
}

TEST(UpdateRun, NamedPortWithoutSelectionIsUpdated) {
  TempDir dir;
  const TDataBuf image = Image(700);
  Rig rig(WritePackage(dir.Path(), image));
  SimProcess sim(SimArgs());
  rig.state.PortName = sim.PortPath();
  ASSERT_TRUE(rig.run.ExecuteSend({{"ttyA", false}, {"ttyB", false}}));
  EXPECT_EQ(rig.state.ExitCode, 0);
  EXPECT_EQ(rig.state.LastSendPort, sim.PortPath());
  EXPECT_EQ(sim.ImageReceived(), Padded(image));
}

TEST(UpdateRun, PackageThatNoLongerLoadsTouchesNoDevice) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), Image(300));
  Rig rig(package);
  SimProcess sim(SimArgs());
  fs::remove(package);
  rig.state.ExitCode = 0;  // as after an earlier good run
  ASSERT_TRUE(rig.run.ExecuteSend({{sim.PortPath(), true}}));
  EXPECT_EQ(rig.state.ExitCode, 1);
  EXPECT_TRUE(rig.ui.modes.empty());
  ASSERT_FALSE(rig.ui.messages.empty());
  EXPECT_EQ(rig.ui.messages.back().rfind(package + " - ", 0), 0u) << rig.ui.messages.back();
  const auto st = sim.FinalState();
  EXPECT_EQ(st["resets"], 0);
  EXPECT_EQ(st["frames_received"], 0);
  EXPECT_TRUE(rig.state.LastSendPort.empty());
}

// In a UTF-8 locale a byte such as 0xE9 is no text: converted for display and
// back it would reach the device as EF BF BD, and neither the wake text nor the
// identity would ever match.
TEST(UpdateRun, EightBitLoginAndWakeReachTheDeviceAsTheyAre) {
  test::LocaleScope utf8("C.UTF-8");
  ASSERT_TRUE(utf8.Applied());
  PackageTexts texts;
  texts.login = "BOOT\xE9";
  texts.wake = "W\xE9K";
  TempDir dir;
  const TDataBuf image = Image(300);
  Rig rig(WritePackage(dir.Path(), image, texts));
  // The login comes early in the first wake cycle: each new cycle discards
  // what is left unread.
  SimProcess sim(SimArgs({"--login", texts.login, "--login-every", "0", "--wake", texts.wake, "--boot-delay", "200"}));
  ASSERT_TRUE(rig.run.ExecuteSend({{sim.PortPath(), true}}));
  EXPECT_EQ(rig.state.ExitCode, 0);
  EXPECT_EQ(rig.ui.Count("Device found: " + AnsiToUtf8(texts.login)), 1) << testing::PrintToString(rig.ui.messages);
  const auto st = sim.FinalState();
  EXPECT_GE(st["wakes_seen"].get<int>(), 1);
  EXPECT_EQ(sim.ImageReceived(), Padded(image));
}

TEST(UpdateRun, BootSpeedZeroEndsTheRunBeforeAnyPort) {
  PackageTexts texts;
  texts.bootSpeed = 0;
  TempDir dir;
  Rig rig(WritePackage(dir.Path(), Image(300), texts));
  SimProcess sim(SimArgs());
  ASSERT_TRUE(rig.run.ExecuteSend({{sim.PortPath(), true}, {"ttyNeverTried", true}}));
  EXPECT_EQ(rig.state.ExitCode, 1);
  // Said, and with the field's name, rather than a silent failure.
  EXPECT_EQ(rig.ui.Count("Ошибка: the package's bootloader line speed (BootLoaderPortSpeed) is 0: no port was tried"),
            1)
      << testing::PrintToString(rig.ui.messages);
  EXPECT_TRUE(rig.state.LastSendPort.empty());
  // Both listed, neither started.
  ASSERT_EQ(rig.run.Outcomes().size(), 2u);
  for (const auto& o : rig.run.Outcomes()) {
    EXPECT_EQ(o.result, PortResult::kNotStarted) << o.port;
    EXPECT_FALSE(o.error.empty()) << o.port;
  }
  EXPECT_EQ(rig.run.Mode(), WindowMode::Idle);
  const auto st = sim.FinalState();
  EXPECT_EQ(st["resets"], 0);
  for (const auto& line : st["lines_seen"]) EXPECT_EQ(line["raw"], false) << "the port was opened";
}

TEST(UpdateRun, EnablingRule) {
  TempDir dir;
  Rig rig(WritePackage(dir.Path(), Image(10)));
  struct Case {
    std::vector<PortRow> rows;
    std::string portName;
    bool image;
    bool enabled;
  };
  const Case cases[] = {
      {{{"ttyA", true}}, "", true, true},
      {{{"ttyA", false}}, "ttyB", true, true},
      {{{"ttyA", false}}, "", true, false},
      {{}, "", true, false},
      {{{"ttyA", true}}, "ttyA", false, false},
  };
  const PackageRef loaded = rig.state.Package;
  LoadedPackage noImage = *loaded;
  noImage.HexBuf.clear();
  const PackageRef empty = std::make_shared<const LoadedPackage>(std::move(noImage));
  for (const auto& c : cases) {
    rig.state.PortName = c.portName;
    rig.state.Package = c.image ? loaded : empty;
    EXPECT_EQ(rig.run.ActionSendUpdate(c.rows), c.enabled) << c.portName << " " << c.rows.size();
    if (!c.enabled) {
      EXPECT_FALSE(rig.run.ExecuteSend(c.rows));
    }
  }
  EXPECT_TRUE(rig.ui.modes.empty());
}

// As the window runs it: rows from the port list, the port shown through it,
// and the serial-number run after the update (mode 1 with /SERIAL, else 0).
TEST(UpdateRun, RowsFromThePortListAndTheSerialStep) {
  struct Case {
    bool trySerial;
    std::vector<std::string> boxes;
  };
  const Case cases[] = {{false, {}}, {true, {"Serial changed"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trySerial);
    TempDir dir;
    Rig rig(WritePackage(dir.Path(), Image(300)));
    SimProcess sim(SimArgs()), other(SimArgs());
    PortList list([&] { return std::vector<std::string>{sim.PortPath(), other.PortPath()}; });
    list.ActionRefreshComExecute();
    list.SetSelected(list.ComList().IndexOf(sim.PortPath()), true);
    rig.run.SetPortList(&list);
    rig.state.parTrySerial = c.trySerial;

    const std::string log = dir.Path() + "/serials.log";
    std::ofstream(log, std::ios::binary) << "00009 x\r\n";
    scripted::Boxes boxes;
    scripted::Dialog dialog;
    SerialRun serial(rig.ui, boxes, dialog);
    SerialRunState serialState;
    serialState.parSerialFile = log;
    rig.run.SetSerialService(serial, serialState);

    ASSERT_TRUE(rig.run.ExecuteSend());
    EXPECT_EQ(rig.state.ExitCode, 0);
    EXPECT_EQ(list.PortName(), sim.PortPath());
    EXPECT_EQ(list.PortFieldText(), sim.PortPath());
    EXPECT_EQ(dialog.shown, 1);
    std::vector<std::string> shown;
    for (const auto& b : boxes.shown) shown.push_back(b.text);
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(sim.FinalState()["serial"], 10);
    EXPECT_EQ(other.FinalState()["resets"], 0);
    std::ifstream in(log, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("00009 x\r\n00010 ", 0), 0u) << text;
  }
}

// A serial step that fails after a good transfer fails the port for the
// operator, but the record tells what the unit holds: the new firmware
// ("updated"), with the serial step's failure beside it.
TEST(UpdateRun, AGoodUpdateWhoseSerialStepFailsIsRecordedAsUpdated) {
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "at once" : "one by one");
    TempDir dir;
    Rig rig(WritePackage(dir.Path(), Image(300)));
    rig.run.SetParallel(parallel);
    const std::string file = dir.Path() + "/record.sqlite";
    RunRecorder recorder(record::RecordLocation{file, "", {}});
    ASSERT_EQ(recorder.OpenError(), "");
    rig.run.SetRecorder(&recorder);
    SimProcess sim(SimArgs());
    // What the serial run passes on when the register terminal cannot be
    // made: the one failure of the step that fails the port.
    const std::string step_failure = "the register terminal could not be opened";
    rig.run.SetSerialStep([&](int) {
      EXPECT_EQ(sim.State()["outcome"], "success") << "the step follows the device's good update";
      throw std::runtime_error(step_failure);
    });

    ASSERT_TRUE(rig.run.ExecuteSend({{sim.PortPath(), true}}));
    EXPECT_EQ(rig.state.ExitCode, 1) << "the run failed for the operator";
    ASSERT_EQ(rig.run.Outcomes().size(), 1u);
    EXPECT_FALSE(rig.run.Outcomes()[0].ok);
    EXPECT_EQ(rig.run.Outcomes()[0].error, step_failure);

    const auto found = test::RunVaro({"record", "--record", file, "--json"});
    ASSERT_EQ(found.exitCode, 0) << found.out;
    const auto rows = nlohmann::json::parse(found.out);
    ASSERT_EQ(rows.size(), 1u) << found.out;
    EXPECT_EQ(rows[0]["port"], sim.PortPath());
    EXPECT_EQ(rows[0]["outcome"], "updated");
    EXPECT_EQ(rows[0]["error"], step_failure);
    EXPECT_EQ(rows[0]["closing_report"], "update success.");
    EXPECT_EQ(rows[0]["blocks"], 3);
  }
}

TEST(UpdateRun, DeviceLineSettingsFromThePackage) {
  const auto s = DeviceLineSettings(19200, 0x0102);
  EXPECT_EQ(s.baudRate, 19200u);
  EXPECT_EQ(s.parity, 2);  // the low byte of the parity field
  EXPECT_EQ(s.byteSize, 8);
  EXPECT_EQ(s.stopBits, serial::kStopBitsOne);
  EXPECT_EQ(s.flags, 1u);
}

TEST(MessageHistory, LinesAreStampedBlankedAndBounded) {
  MessageHistory h;
  const auto when = std::chrono::system_clock::now();
  const std::string line = h.Add("a\r\nb\tc", when);
  EXPECT_EQ(line.substr(8), ": a  b c");
  EXPECT_EQ(line.size(), 8 + 8u);
  for (int i = 0; i < 60; ++i) h.Add("m" + std::to_string(i), when);
  ASSERT_EQ(h.Lines().size(), MessageHistory::kMaxLines);
  EXPECT_EQ(h.Lines().front().substr(8), ": m59");
  EXPECT_EQ(h.Lines().back().substr(8), ": m9");
}

}  // namespace
}  // namespace varo

// The detection run over scripted devices handed in through the link factory
// (time-outs on the links' virtual clocks): port order, the two passes,
// annotations and selection, cancel, the finish message and the exit code, and
// the searching state the window shows meanwhile. The window's way of running
// it (probes on a worker thread) runs against simulated devices on ptys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/detection_run.h"
#include "locale_scope.h"
#include "package/UnitFirmwareConfig.h"
#include "package/ansi_text.h"
#include "scripted_registers.h"
#include "sim_process.h"

namespace varo {
namespace {

using test::ScriptedDevice;
using test::SimProcess;

// The window as the run sees it.
class ScriptUi : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override { messages.push_back(text); }
  void SetProgress(double) override {}
  void ProcessMessages() override {
    if (onProcess) onProcess();
  }
  void ShowWindowState(WindowMode mode, const WindowControls& controls) override {
    modes.push_back(mode);
    lastControls = controls;
  }
  void ShowDetectCaption(const std::string& caption) override { captions.push_back(caption); }
  void SetBusyCursor(bool busy) override { cursor.push_back(busy); }

  std::vector<std::string> messages, captions;
  std::vector<WindowMode> modes;
  std::vector<bool> cursor;
  WindowControls lastControls;
  std::function<void()> onProcess;
};

const DetectionSettings kSettings{"VARO-DEMO", 9600, 0, 115200, "VARO-BOOT"};

// A simulated device's command line (9600 baud, its loader at 115200).
std::vector<std::string> Device(std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--speed", "9600", "--boot-speed", "115200", "--login", "VARO-BOOT"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Scripted devices as the simulator's defaults make them: "VARO-DEMO 1.00" at
// 9600 baud, its loader at 115200 with the login "VARO-BOOT".
ScriptedDevice Running(std::uint16_t serial = 65535, const std::string& ident = "VARO-DEMO 1.00") {
  return test::RunningDevice(ident, serial);
}

// The system's ports are the scripted devices' names, and "missing" ones that
// do not open.
struct Rig {
  Rig() : list([this] { return system; }), run(ui, list, exitCode) {}
  explicit Rig(std::map<std::string, ScriptedDevice> scripted, std::vector<std::string> missing = {})
      : Rig() {
    for (const auto& [name, device] : scripted) system.push_back(name);
    system.insert(system.end(), missing.begin(), missing.end());
    run.SetLinkFactory(test::ScriptedDevices(std::move(scripted)));
  }
  void Detect(const DetectionSettings& s = kSettings) {
    list.ActionRefreshComExecute();
    run.DoDetection(s);
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (int i = 0; i < list.RowCount(); ++i) t.push_back(std::string(list.Selected(i) ? "* " : "") + list.RowText(i));
    return t;
  }
  std::vector<std::string> system;
  ScriptUi ui;
  PortList list;
  int exitCode = 1;
  DetectionRun run;
};

std::string Caption(const std::string& port) { return "Cancel (F3) - " + port; }

TEST(DetectionRun, NoPortsAndNoSavedPort) {
  Rig r;
  r.Detect();
  EXPECT_TRUE(r.ui.captions.empty());
  EXPECT_EQ(r.ui.messages, (std::vector<std::string>{"No device found"}));
  EXPECT_EQ(r.exitCode, 2);
  // Searching while it ran, idle after, and the hourglass in between.
  EXPECT_EQ(r.ui.modes, (std::vector<WindowMode>{WindowMode::Searching, WindowMode::Idle}));
  EXPECT_EQ(r.ui.lastControls, ControlsFor(WindowMode::Idle));
  EXPECT_EQ(r.ui.cursor, (std::vector<bool>{true, false}));
  EXPECT_FALSE(r.run.SearchMode());
}

TEST(DetectionRun, SearchingStateIsSeenWhileProbing) {
  Rig r({{"ttyA", Running()}});
  std::vector<bool> searchingAtProbe;
  r.ui.onProcess = [&] {
    if (!r.ui.captions.empty()) searchingAtProbe.push_back(r.run.SearchMode());
  };
  r.Detect();
  ASSERT_FALSE(searchingAtProbe.empty());
  EXPECT_TRUE(std::all_of(searchingAtProbe.begin(), searchingAtProbe.end(), [](bool b) { return b; }));
  const WindowControls searching = ControlsFor(WindowMode::Searching);
  EXPECT_TRUE(searching.stop_detect_enabled && searching.f3_stops_detect && searching.detect_bold);
  EXPECT_FALSE(searching.detect_enabled || searching.timer_enabled || searching.send_enabled ||
               searching.stop_enabled || searching.port_edit_enabled || searching.port_list_enabled);
  EXPECT_TRUE(searching.buttons_active);
}

TEST(DetectionRun, SerialAnnotationsAndActiveMarks) {
  struct Case {
    const char* name;
    ScriptedDevice device;
    std::string annotation;
    bool active;
    std::string message;
    int exit_code;
  };
  const Case cases[] = {
      {"no serial set", Running(65535), " - VARO-DEMO 1.00s/n: <>", true, "Device detected at port: P ", 0},
      {"serial 1234", Running(1234), " - VARO-DEMO 1.00s/n:1234", true, "Device detected at port: P ", 0},
      // Shown in the list, yet as no device found: it is not of the package's kind.
      {"other device", Running(7, "OTHER 2.0"), " - OTHER 2.0s/n:7", false, "No device found", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = "ttyA";
    Rig r({{p, c.device}});
    r.Detect();
    EXPECT_EQ(r.Texts(), (std::vector<std::string>{(c.active ? "* " : "") + p + c.annotation}));
    std::string message = c.message;
    if (const auto at = message.find(" P "); at != std::string::npos) message.replace(at + 1, 1, p);
    EXPECT_EQ(r.ui.messages, (std::vector<std::string>{message}));
    EXPECT_EQ(r.exitCode, c.exit_code);
    // An inactive find leaves the bootloader pass to run: the port is probed twice.
    EXPECT_EQ(r.ui.captions.size(), c.active ? 1u : 2u);
    EXPECT_EQ(r.list.PortFieldText(), c.active ? p + c.annotation : "");
  }
}

TEST(DetectionRun, SavedPortOrder) {
  // Saved port outside the list: probed first, fills the port field, selects
  // no row, and stays the current port so that an update reaches it.
  {
    const std::string saved = "ttySaved", listed = "ttyListed";
    Rig r({{saved, Running(5)}, {listed, Running(65535, "OTHER")}});
    r.system = {listed};
    r.list.SetPortName(saved);
    r.Detect();
    ASSERT_FALSE(r.ui.captions.empty());
    EXPECT_EQ(r.ui.captions.front(), Caption(saved));
    EXPECT_EQ(r.list.PortFieldText(), saved + " - VARO-DEMO 1.00s/n:5");
    EXPECT_EQ(r.list.PortName(), saved);
    EXPECT_EQ(r.Texts(), (std::vector<std::string>{listed + " - OTHERs/n: <>"}));
    EXPECT_EQ(r.ui.messages, (std::vector<std::string>{"Device detected at port: " + saved + " "}));
  }
  // Saved port in the list: probed once.
  {
    const std::string p = "ttyA";
    Rig r({{p, Running()}});
    r.list.ActionRefreshComExecute();
    r.list.SetPortName(p);
    r.run.DoDetection(kSettings);
    EXPECT_EQ(r.ui.captions, (std::vector<std::string>{Caption(p)}));
    EXPECT_EQ(r.Texts(), (std::vector<std::string>{"* " + p + " - VARO-DEMO 1.00s/n: <>"}));
  }
}

TEST(DetectionRun, PortThatCannotBeOpened) {
  const std::string missing = "/dev/varo-no-such-port", p = "ttyA";
  Rig r({{p, Running()}}, {missing});
  r.Detect();
  const auto texts = r.Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), missing + " - <open error>"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "* " + p + " - VARO-DEMO 1.00s/n: <>"), texts.end());
  EXPECT_EQ(r.exitCode, 0);
}

TEST(DetectionRun, WaitingBootloaderInTheSecondPass) {
  struct Case {
    const char* name;
    std::string login;  // the package's
    ScriptedDevice loader;
  };
  const Case cases[] = {
      {"login line", "varo-boot", test::WaitingLoader()},
      // An empty login: any line end at the bootloader's speed is a waiting loader.
      {"empty login", "", test::WaitingLoader("SOMETHING ELSE")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r({{"ttyA", c.loader}, {"ttyB", test::WaitingLoader()}});
    DetectionSettings s = kSettings;
    s.LoaderLogin = c.login;
    r.Detect(s);
    // The first waiting loader in list order is taken, and the pass ends there.
    const std::string first = r.list.ComList().Strings(0);
    ASSERT_EQ(r.list.DetectedInfoCount(), 1);
    EXPECT_EQ(r.list.DetectedInfo(0), (TDetectInfo{first, c.login, true, c.login}));
    EXPECT_EQ(r.ui.captions.back(), Caption(first));
    EXPECT_EQ(r.ui.messages, (std::vector<std::string>{"Device detected at port: " + first + " "}));
    EXPECT_EQ(r.exitCode, 0);
    ASSERT_EQ(r.run.Findings().size(), 2u);
  }
}

TEST(DetectionRun, CancelDuringTheRegisterPassSkipsTheBootloaderPass) {
  const std::string other = "ttyOther";
  Rig r({{other, Running(65535, "OTHER")}, {"ttyLoader", test::WaitingLoader()}});
  r.list.ActionRefreshComExecute();
  const std::string first = r.list.ComList().Strings(0);
  // F3 pressed while the first port is being probed.
  r.ui.onProcess = [&] {
    if (r.ui.captions.size() == 1) r.run.ActionStopDetectExecute();
  };
  r.run.DoDetection(kSettings);
  EXPECT_EQ(r.ui.captions, (std::vector<std::string>{Caption(first)}));
  EXPECT_EQ(r.list.DetectedInfoCount(), first == other ? 1 : 0);
  // Whichever port came first, no device of the package was found: the other kind is only listed.
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_FALSE(r.run.SearchMode());
  EXPECT_EQ(r.ui.modes.back(), WindowMode::Idle);
}

TEST(DetectionRun, CloseRequestCancelsOnlyWhileSearching) {
  Rig r;
  EXPECT_TRUE(r.run.CloseQuery());
  r.system = {"ttyA"};
  r.run.SetLinkFactory(test::ScriptedDevices({{"ttyA", Running()}}));
  bool refused = false;
  r.ui.onProcess = [&] {
    if (r.run.SearchMode() && !r.ui.captions.empty()) refused = !r.run.CloseQuery();
  };
  r.Detect();
  EXPECT_TRUE(refused);
  EXPECT_FALSE(r.run.SearchMode());
}

// The window's way of running it: the probes on a worker thread, every call
// that touches the list served on the thread that owns it (the test's).
class OwnerThreadUi : public ScriptUi {
 public:
  void RunOnWindowThread(const std::function<void()>& call) override {
    std::unique_lock lock(mutex_);
    pending_ = &call;
    changed_.notify_all();
    changed_.wait(lock, [&] { return pending_ == nullptr; });
  }
  void Over() {
    std::lock_guard lock(mutex_);
    over_ = true;
    changed_.notify_all();
  }
  // On the owner thread: serves the worker's calls until it is over.
  void Serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return pending_ != nullptr || over_; });
      if (pending_ == nullptr) return;
      (*pending_)();
      pending_ = nullptr;
      changed_.notify_all();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* pending_ = nullptr;
  bool over_ = false;
};

// Which threads the list's changes were made on.
class ThreadsSeen : public PortListObserver {
 public:
  void RowsReset() override { Seen(); }
  void RowChanged(int) override { Seen(); }
  void SelectionChanged() override { Seen(); }
  void CurrentRowChanged(int) override { Seen(); }
  void PortFieldChanged(const std::string&) override { Seen(); }
  std::vector<std::thread::id> ids;

 private:
  void Seen() { ids.push_back(std::this_thread::get_id()); }
};

TEST(DetectionRun, ProbesOnAWorkerThreadWhileTheListChangesOnlyOnItsOwn) {
  SimProcess sim(Device({"--serial", "1234"})), saved(Device({"--ident", "OTHER"}));
  std::vector<std::string> system = {sim.PortPath(), "/dev/varo-no-such-port"};
  PortList list([&] { return system; });
  ThreadsSeen seen;
  list.SetObserver(&seen);
  list.ActionRefreshComExecute();
  list.SetPortName(saved.PortPath());
  seen.ids.clear();
  OwnerThreadUi ui;
  int exitCode = 1;
  DetectionRun run(ui, list, exitCode);

  run.Start();
  std::thread worker([&] {
    run.RunStarted(kSettings);
    ui.Over();
  });
  ui.Serve();
  worker.join();

  // Port field emptied, two finds applied, an open error marked: all on this thread.
  ASSERT_FALSE(seen.ids.empty());
  for (const auto& id : seen.ids) EXPECT_EQ(id, std::this_thread::get_id());
  std::vector<std::string> texts;
  for (int i = 0; i < list.RowCount(); ++i) texts.push_back(std::string(list.Selected(i) ? "* " : "") + list.RowText(i));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"* " + sim.PortPath() + " - VARO-DEMO 1.00s/n:1234",
                                             "/dev/varo-no-such-port - <open error>"}));
  EXPECT_EQ(list.DetectedInfoCount(), 2);
  EXPECT_EQ(ui.messages, (std::vector<std::string>{"Device detected at port: " + sim.PortPath() + " "}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ui.modes, (std::vector<WindowMode>{WindowMode::Searching, WindowMode::Idle}));
  EXPECT_EQ(ui.cursor, (std::vector<bool>{true, false}));
  EXPECT_EQ(ui.captions, (std::vector<std::string>{Caption(saved.PortPath()), Caption(list.ComList().Strings(0)),
                                                   Caption(list.ComList().Strings(1))}));
}

TEST(DetectionRun, PortOrder) {
  TAdvStrings list;
  for (const char* n : {"", "COM1", "com2", "COM2", "/dev/ttyX", "/dev/ttyx"}) list.Add(n);
  // COM2 and com2 name one port (as Windows takes them): probed once, under
  // the first name. Device paths are compared as the system compares them.
  EXPECT_EQ(DetectionPortOrder("COM2", list), (std::vector<std::string>{"COM2", "COM1", "/dev/ttyX", "/dev/ttyx"}));
  EXPECT_EQ(DetectionPortOrder("", list), (std::vector<std::string>{"COM1", "com2", "/dev/ttyX", "/dev/ttyx"}));
  EXPECT_EQ(DetectionPortOrder("\\\\.\\COM1", list),
            (std::vector<std::string>{"\\\\.\\COM1", "com2", "/dev/ttyX", "/dev/ttyx"}));
}

TEST(DetectionRun, LoginPattern) {
  EXPECT_EQ(LoginPattern("Varo-Boot 1"), "VARO-BOOT 1\r\n");
  EXPECT_EQ(LoginPattern(""), "\r\n");
  EXPECT_EQ(LoginPattern("boot\xE9"), "BOOT\xE9\r\n");  // 8-bit bytes stay as they are
}

// In a UTF-8 locale a byte such as 0xE9 is no text: converted for display and
// back it would be EF BF BD, and neither the identification nor the login
// would ever match.
TEST(DetectionRun, EightBitIdentAndLoginMatchAsTheyAre) {
  test::LocaleScope utf8("C.UTF-8");
  ASSERT_TRUE(utf8.Applied());
  const std::string ident = "DEV\xE9", login = "BOOT\xE9";
  // As a package load leaves them: the record's bytes and the display fields.
  TLoaderConfig config;
  config.DeviceIdentStr = ident;
  config.LoaderLogin = login;
  config.DevicePortSpeed = 9600;
  config.BootLoaderPortSpeed = 115200;
  LoadedPackage pkg;
  ApplyPackageSettings(config, pkg);
  const DetectionSettings s = DetectionSettingsOf(pkg);
  {
    Rig r({{"ttyA", Running(3, ident + " 1.0")}});
    r.Detect(s);
    EXPECT_EQ(r.Texts(), (std::vector<std::string>{"* ttyA - " + AnsiToUtf8(ident + " 1.0") + "s/n:3"}));
    EXPECT_EQ(r.exitCode, 0);
  }
  {
    Rig r({{"ttyA", test::WaitingLoader(login)}});
    r.Detect(s);
    ASSERT_EQ(r.list.DetectedInfoCount(), 1);
    EXPECT_EQ(r.list.DetectedInfo(0), (TDetectInfo{"ttyA", AnsiToUtf8(login), true, AnsiToUtf8(login)}));
    EXPECT_EQ(r.exitCode, 0);
  }
}

}  // namespace
}  // namespace varo

// Loader.exe under wine, on an X server of its own, against the simulator
// through COM ports that lead to its ptys: the command line as a Windows
// script uses it, the exit code, the last port in wine's registry.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "package/package_loading.h"
#ifdef VARO_PG_STATE_FILE
#include "pg_tls_test_server.h"
#endif
#include "test_package.h"
#include "varo_version.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "wine_prefix.h"
#include "xvfb_display.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;
using test::WinePrefix;
using test::WineResult;
using test::XvfbDisplay;

constexpr int kCom = WinePrefix::kFirstPort;
const std::string kComName = "COM" + std::to_string(kCom);
const std::string kOtherName = "COM" + std::to_string(kCom + 1);
constexpr char kSettingsKey[] = "HKCU\\Software\\Korvane\\VaroLoader";

TDataBuf Image(std::size_t size) {
  TDataBuf image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return image;
}

std::uint32_t PaddedCrc(const TDataBuf& image) { return test::Crc32Of(test::Padded(image)); }

// A package the simulator's device takes, written into dir; its Windows path.
std::string WritePackage(const std::string& dir, const TDataBuf& image) {
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderTO = 2000;
  c.LoaderLogin = "VARO-BOOT";
  c.DeviceIdentStr = "VARO-DEMO";
  c.DeviceName = u"Wine test firmware";
  return WinePrefix::WindowsPath(test::WritePackageFile(dir + "/unit.frm", c, "wine window test", image));
}

std::vector<std::string> SimArgs(std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"--reset-key", "AA 55 01", "--speed", "9600", "--boot-speed", "115200",
                                "--login", "VARO-BOOT"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

class LoaderExe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!WinePrefix::FindWindowsProgram("Loader.exe").empty()) display_ = std::make_unique<XvfbDisplay>();
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    loader_ = WinePrefix::FindWindowsProgram("Loader.exe");
    if (loader_.empty())
      GTEST_SKIP() << "no Loader.exe: build the Windows programs (./dev windows) or set VARO_WINDOWS_BIN_DIR";
    wine().UnmapAll();
    package_ = WritePackage(dir_.Path(), image_);
  }

  WinePrefix& wine() { return WinePrefix::Shared(); }
  WineResult Loader(const std::vector<std::string>& args) {
    return wine().RunProgram(loader_, args, {"DISPLAY=" + display_->Name()});
  }
  WineResult Reg(const std::vector<std::string>& args) { return wine().RunProgram("reg", args, {}); }

  static std::unique_ptr<XvfbDisplay> display_;
  TempDir dir_;
  const TDataBuf image_ = Image(128 * 24 + 77);
  std::string loader_;
  std::string package_;
};

std::unique_ptr<XvfbDisplay> LoaderExe::display_;

// The update a script starts: the process's exit code is the run's outcome,
// and the image is in the device only when it says 0.
TEST_F(LoaderExe, StartAndCloseOnAPort) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    int exitCode;
    bool updated;
  };
  const Case cases[] = {
      {"device answers", SimArgs(), 0, true},
      {"silent device", SimArgs({"--silent"}), 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim);
    wine().Map(kCom, sim.PortPath());
    const auto r = Loader({"/F", package_, "/P", kComName, "/START", "/CLOSE"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const auto st = sim.FinalState();
    if (c.updated) {
      EXPECT_EQ(st["outcome"], "success");
      EXPECT_EQ(st["image_crc32"], PaddedCrc(image_));
    } else {
      EXPECT_EQ(st["updates"], 0);
    }
  }
}

// A package in a folder named in Cyrillic and a letter the ANSI code page
// (1251 here, a Russian Windows) lacks: the window opens it and updates.
TEST_F(LoaderExe, PackageInAFolderNamedInAnyLetters) {
  const std::string folder = dir_.Path() + "/Прошивки Ω";
  std::filesystem::create_directories(folder);
  const std::string package = WritePackage(folder, image_);
  SimProcess sim(SimArgs());
  wine().Map(kCom, sim.PortPath());
  std::vector<std::string> env = wine().RussianLocale();
  env.push_back("DISPLAY=" + display_->Name());
  const auto r = wine().RunProgram(loader_, {"/F", package, "/P", kComName, "/START", "/CLOSE"}, env);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto st = sim.FinalState();
  EXPECT_EQ(st["outcome"], "success");
  EXPECT_EQ(st["image_crc32"], PaddedCrc(image_));
}

// Detection finds the device among the mapped ports, selects it, and the
// update that follows goes to it.
TEST_F(LoaderExe, SearchFindsTheDeviceAndUpdatesIt) {
  SimProcess silent(SimArgs({"--silent"}));
  SimProcess device(SimArgs());
  wine().Map(kCom, silent.PortPath());
  wine().Map(kCom + 1, device.PortPath());
  const auto r = Loader({"/F", package_, "/SEARCH", "/START", "/CLOSE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto st = device.FinalState();
  EXPECT_EQ(st["outcome"], "success");
  EXPECT_EQ(st["image_crc32"], PaddedCrc(image_));
  EXPECT_EQ(silent.FinalState()["updates"], 0);
}

// The port of the last update is kept under the user's key in the registry
// and is where "/LASTPORT" goes next time; a value put there by another
// program is read the same way.
TEST_F(LoaderExe, LastPortRoundTripThroughTheRegistry) {
  {
    SimProcess sim(SimArgs());
    wine().Map(kCom, sim.PortPath());
    const auto r = Loader({"/F", package_, "/P", kComName, "/START", "/CLOSE"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  const auto saved = Reg({"query", kSettingsKey, "/v", "LastPort"});
  EXPECT_EQ(saved.exitCode, 0) << saved.out << saved.err;
  EXPECT_NE(saved.out.find("REG_SZ"), std::string::npos) << saved.out;
  EXPECT_NE(saved.out.find(kComName), std::string::npos) << saved.out;

  {
    SimProcess sim(SimArgs());
    wine().Map(kCom, sim.PortPath());
    const auto r = Loader({"/F", package_, "/LASTPORT", "/START", "/CLOSE"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(sim.FinalState()["image_crc32"], PaddedCrc(image_));
  }

  const auto put = Reg({"add", kSettingsKey, "/v", "LastPort", "/t", "REG_SZ", "/d", kOtherName, "/f"});
  ASSERT_EQ(put.exitCode, 0) << put.out << put.err;
  SimProcess other(SimArgs());
  wine().Map(kCom + 1, other.PortPath());
  const auto r = Loader({"/F", package_, "/LASTPORT", "/START", "/CLOSE"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(other.FinalState()["image_crc32"], PaddedCrc(image_));
}

#ifdef VARO_PG_STATE_FILE
// A station of a line: the setting "ProductionRecordServer" in the registry
// names the TLS record server with the line's CA file, and the window's
// update lands there.
TEST_F(LoaderExe, TheSettingsRecordServerTakesTheUpdateOverTls) {
  test::PgTlsTestServer server;
  const std::string uri = "postgresql://varo@127.0.0.1:" + server.Port() + "/" + server.Database() +
                          "?sslmode=verify-full&sslrootcert=" + WinePrefix::WindowsPath(server.CaFile());
  const auto put = Reg({"add", kSettingsKey, "/v", "ProductionRecordServer", "/t", "REG_SZ", "/d", uri, "/f"});
  ASSERT_EQ(put.exitCode, 0) << put.out << put.err;
  struct DropSetting {
    std::function<void()> drop;
    ~DropSetting() { drop(); }
  } guard{[this] { Reg({"delete", kSettingsKey, "/v", "ProductionRecordServer", "/f"}); }};
  SimProcess sim(SimArgs());
  wine().Map(kCom, sim.PortPath());
  const auto r = wine().RunProgram(loader_, {"/F", package_, "/P", kComName, "/START", "/CLOSE"},
                                   {"DISPLAY=" + display_->Name(), std::string("PGPASSWORD=") + test::kPgPassword});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(sim.FinalState()["outcome"], "success");
  EXPECT_EQ(server.Value("SELECT count(*) FROM update_attempts WHERE package_file = '" + package_ +
                         "' AND outcome = 'updated'"),
            "1")
      << r.out << r.err;
}
#endif

// xdotool on the test's display; its output, or "" when it fails or its
// wait (each call is bounded) runs out.
std::string XDo(const std::string& display, const std::string& args) {
  const std::string cmd = "DISPLAY=" + display + " timeout 90 xdotool " + args + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return {};
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, f) != nullptr) out += buf;
  if (pclose(f) != 0) return {};
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out.substr(0, out.find('\n'));
}

// The serial-number dialog as a technician uses it: Alt+F10 on the window,
// a click on Write for the number it offers, Enter on the box that
// says it was changed. The device holds the number, the log has its line in
// CR LF.
TEST_F(LoaderExe, SerialDialogWritesTheDeviceAndTheLog) {
  if (system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
  const std::string log = dir_.Path() + "/units.serial";
  std::ofstream(log, std::ios::binary) << "00005 bench\r\n";
  SimProcess sim(SimArgs());
  wine().Map(kCom, sim.PortPath());
  auto run = std::async(std::launch::async, [&] {
    return Loader({"/F", package_, "/P", kComName, "/SF", WinePrefix::WindowsPath(log)});
  });
  // Whatever fails below, the window goes, so the run above returns.
  struct Stop {
    WinePrefix& wine;
    std::future<WineResult>& run;
    ~Stop() {
      if (!run.valid() || run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
      std::string prefix;
      for (const auto& e : wine.Environment())
        if (e.rfind("WINEPREFIX=", 0) == 0) prefix = e;
      if (system((prefix + " /usr/lib/wine/wineserver -k").c_str()) != 0) ADD_FAILURE() << "wineserver -k";
    }
  } stop{wine(), run};
  const std::string d = display_->Name();
  const std::string window = XDo(d, "search --sync --onlyvisible --name '^Varo FirmWare Update 4.2$'");
  ASSERT_FALSE(window.empty()) << "the window did not show";
  XDo(d, "key --window " + window + " alt+F10");
  const std::string dialog = XDo(d, "search --sync --onlyvisible --name '^Serial number$'");
  ASSERT_FALSE(dialog.empty()) << "Alt+F10 opened no dialog";
  // A click on Write: the number field takes Return for itself. The button
  // sits in the dialog's bottom right corner.
  const std::string geometry = XDo(d, "getwindowgeometry --shell " + dialog + " | tr '\\n' ' '");
  int w = 0, h = 0;
  const auto wAt = geometry.find("WIDTH="), hAt = geometry.find("HEIGHT=");
  ASSERT_TRUE(wAt != std::string::npos && hAt != std::string::npos) << geometry;
  w = std::stoi(geometry.substr(wAt + 6));
  h = std::stoi(geometry.substr(hAt + 7));
  XDo(d, "mousemove --window " + dialog + " " + std::to_string(w - 61) + " " + std::to_string(h - 51) +
             " click 1");
  const int logWatch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(logWatch, 0);
  ASSERT_GE(inotify_add_watch(logWatch, log.c_str(), IN_CLOSE_WRITE), 0);
  const std::string box = XDo(d, "search --sync --onlyvisible --name '^Information$'");
  EXPECT_FALSE(box.empty()) << "no \"Serial changed\" box";
  if (!box.empty()) XDo(d, "key --window " + box + " Return");
  // The line goes to the log once the box is closed; the window then stays
  // open for the next device, and the guard above ends it.
  pollfd p{logWatch, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 60000), 1) << "nothing was written to the log";
  close(logWatch);

  EXPECT_EQ(sim.FinalState()["serial"], 6);
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(text.rfind("00005 bench\r\n00006 ", 0), 0u) << text;
  EXPECT_EQ(text.size() >= 2 ? text.substr(text.size() - 2) : text, "\r\n") << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
}

// The prefix's folder on this machine, from the environment its programs get.
std::filesystem::path PrefixFolder(WinePrefix& wine) {
  for (const auto& e : wine.Environment())
    if (e.rfind("WINEPREFIX=", 0) == 0) return e.substr(11);
  return {};
}

// The setup program as a technician's deployment script runs it: silently,
// per machine into Program Files, a Start-menu entry, an uninstaller in the
// Windows list; the uninstaller takes away what it put there.
TEST(SetupProgram, InstallsSilentlyAndUninstalls) {
  const std::string bin = WinePrefix::WindowsBinDir();
  const std::string setup = bin.empty() ? std::string()
                                        : std::filesystem::path(bin).parent_path().string() +
                                              "/varo-firmware-update-" VARO_VERSION "-setup.exe";
  if (setup.empty() || !std::filesystem::exists(setup))
    GTEST_SKIP() << "no setup program: ./dev windows makes it";
  WinePrefix& wine = WinePrefix::Shared();
  const auto drive = PrefixFolder(wine) / "drive_c";
  const auto dir = drive / "Program Files" / "Varo FirmWare Update";
  const auto menu = drive / "ProgramData/Microsoft/Windows/Start Menu/Programs/Varo FirmWare Update";
  const std::string winDir = "C:\\Program Files\\Varo FirmWare Update";
  const std::string uninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VaroFirmWareUpdate";

  const auto installed = wine.RunProgram(setup, {"/S"}, {});
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  for (const char* f : {"Loader.exe", "varo.exe", "Qt6Widgets.dll", "platforms/qwindows.dll",
                        "styles/qwindowsvistastyle.dll", "licenses/Qt-LGPL-3.0.txt", "Uninstall.exe"})
    EXPECT_TRUE(std::filesystem::exists(dir / f)) << f;
  EXPECT_TRUE(std::filesystem::exists(menu / "Varo FirmWare Update.lnk"));
  const auto version = wine.RunProgram(winDir + "\\varo.exe", {"--version"}, {});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_NE(version.out.find(VARO_VERSION), std::string::npos) << version.out;
  const auto listed = wine.RunProgram("reg", {"query", uninstallKey, "/v", "DisplayVersion"}, {});
  EXPECT_NE(listed.out.find(VARO_VERSION), std::string::npos) << listed.out << listed.err;

  // The station's serial log folder: with no setting at all, the installed
  // varo.exe numbers a device and logs it there (Program Files is no place a
  // technician can write). Wine shows no access lists: that Users may modify
  // the folder is icacls' job on Windows.
  const auto serials = drive / "ProgramData/Korvane/VaroFirmWare/Serial";
  EXPECT_TRUE(std::filesystem::is_directory(serials));
  wine.RunProgram("reg", {"delete", "HKCU\\Software\\Korvane\\VaroFirmWare", "/f"}, {});
  std::filesystem::path log;
  {
    SimProcess device({});
    wine.Map(kCom, device.PortPath());
    const auto numbered = wine.RunProgram(winDir + "\\varo.exe",
                                          {"serial", "--port", kComName, "--next", "--create-log"}, {});
    EXPECT_EQ(numbered.exitCode, 0) << numbered.out << numbered.err;
    EXPECT_EQ(device.FinalState()["serial"], 1);
    for (const auto& e : std::filesystem::directory_iterator(serials)) log = e.path();
    ASSERT_FALSE(log.empty()) << "no log in " << serials << "\n" << numbered.out;
    EXPECT_EQ(log.extension(), ".serial");
    std::ifstream in(log, std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("00001 ", 0), 0u) << first;
  }

  // The uninstaller hands over to a copy of itself in the temporary folder
  // and returns at once; the Start-menu folder is the last thing it removes.
  std::filesystem::create_directories(dir / "user data");
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, menu.c_str(), IN_DELETE_SELF), 0);
  const auto removed = wine.RunProgram(winDir + "\\Uninstall.exe", {"/S"}, {});
  EXPECT_EQ(removed.exitCode, 0) << removed.out << removed.err;
  pollfd p{watch, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 120000), 1) << "the uninstaller did not finish";
  close(watch);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    left.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"user data"}))
      << "the uninstaller removes its own files only";
  EXPECT_TRUE(std::filesystem::is_regular_file(log)) << "the uninstaller leaves the serial logs";
  EXPECT_FALSE(std::filesystem::exists(menu));
  EXPECT_NE(wine.RunProgram("reg", {"query", uninstallKey}, {}).exitCode, 0);
}

}  // namespace
}  // namespace varo

// varo.exe under wine against the simulator: the Windows serial layer end to
// end, through COM ports that lead to the simulator's ptys.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "package/package_loading.h"
#include "pty_pair.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "wine_prefix.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;
using test::WinePrefix;
using test::Padded;
using test::WineProcess;

// Runs varo.exe in one shared wine prefix against simulator processes whose ptys are mapped onto
// COM numbers, then checks the exit code, the printed or JSON output and the state each simulator
// reports. Each test maps the ports it needs and runs the program either to completion with
// Run/RunProgram or in the background as a WineProcess. A background run is driven with WaitFor,
// WaitForCount, Signal and Finish. Host paths reach the program only through WindowsPath. A global
// environment stops the shared prefix once, after the last test.
constexpr int kCom = WinePrefix::kFirstPort;
// The two ports the tests map; the second is used where two devices are needed at once.
const std::string kComName = "COM" + std::to_string(kCom);
const std::string kOtherName = "COM" + std::to_string(kCom + 1);
// Registered nowhere and linked to nothing.
const std::string kMissingName = "COM" + std::to_string(kCom + 20);

// Deterministic bytes that wrap in eight bits: byte 40 is 40*7+3 = 283, stored as 27.
TDataBuf Image(std::size_t size) {
  TDataBuf image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// A package file in dir; its Windows path.
std::string WritePackage(const std::string& dir, const TDataBuf& image, std::int32_t bootSpeed = 115200) {
  // The simulator's device configuration, so the simulator accepts the package; callers change
  // only the boot speed.
  TLoaderConfig c = test::SimDeviceConfig();
  // Defaults to 115200, the block-line speed UpdateWritesTheImageIntoTheDevice expects;
  // CtrlCStopsTheTransfer passes 9600 to make the transfer slow enough to interrupt.
  c.BootLoaderPortSpeed = bootSpeed;
  c.BootLoaderTO = 2000;
  return WinePrefix::WindowsPath(test::WritePackageFile(dir + "/fw.frm", c, "wine test", image));
}

// Fixture for tests that need the shared prefix and a varo.exe build; each test creates its own
// simulators and temporary folders.
class VaroExe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (WinePrefix::WindowsBinDir().empty())
      GTEST_SKIP() << "no varo.exe: build the Windows programs (./dev windows) or set VARO_WINDOWS_BIN_DIR";
    // The prefix is shared, so mappings left by an earlier test would otherwise still point at
    // ptys whose simulators have exited.
    wine().UnmapAll();
  }
  WinePrefix& wine() { return WinePrefix::Shared(); }
};

TEST_F(VaroExe, PortsListsTheMappedPortsFromThePortMap) {
  SimProcess a({}), b({});
  wine().Map(kCom, a.PortPath());
  wine().Map(kCom + 1, b.PortPath());
  const auto r = wine().Run({"ports", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto ports = nlohmann::json::parse(r.out);
  std::vector<std::string> names;
  // Only the names are compared, so extra ports wine lists do not fail the test.
  for (const auto& p : ports) names.push_back(p["name"]);
  for (const std::string& want : {kComName, kOtherName})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << "\n" << r.out;
  // A port that is neither mapped nor registered must not appear in the list.
  EXPECT_EQ(std::find(names.begin(), names.end(), kMissingName), names.end()) << r.out;
  // Wine names every mapped port \Device\SerialN after its number less one.
  const auto ours = std::find_if(ports.begin(), ports.end(), [](const auto& p) { return p["name"] == kComName; });
  ASSERT_NE(ours, ports.end());
  EXPECT_EQ((*ours)["kernel_name"], "\\Device\\Serial" + std::to_string(kCom - 1)) << ours->dump();
}

TEST_F(VaroExe, UpdateWritesTheImageIntoTheDevice) {
  TempDir dir;
  // 2593 bytes, 33 past a multiple of 128, so the last block is partial and the checks compare
  // against Padded(image).
  const TDataBuf image = Image(128 * 20 + 33);
  const std::string package = WritePackage(dir.Path(), image);
  SimProcess sim({"--reset-key", "AA 55 01"});
  wine().Map(kCom, sim.PortPath());
  const auto r = wine().Run({"update", "--package", package, "--port", kComName});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto st = sim.FinalState();
  EXPECT_EQ(st["outcome"], "success") << r.out;
  // Exactly one reset: the update resets the device once on the 9600 line and then moves to the
  // package's boot speed.
  EXPECT_EQ(st["resets"], 1);
  EXPECT_EQ(st["reset_line"]["speed"], 9600);
  EXPECT_EQ(st["block_line"]["speed"], 115200);
  EXPECT_EQ(st["image_crc32"], test::Crc32Of(Padded(image))) << r.out;
  EXPECT_EQ(st["image_size"], Padded(image).size());
}

// A device pulled out mid-transfer (its simulator closes the pty after block
// 50, as an unplugged adapter goes): the port fails at once, named, and the
// next port is updated. No frame time-out could end it within the wait here.
TEST_F(VaroExe, UnpluggedPortEndsItsTransferAndTheNextPortIsUpdated) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderTO = 2000;
  // A long frame time-out, so only the hang-up itself can end the transfer within the 90-second
  // wait below.
  c.FrameTO = 600000;
  const TDataBuf image = Image(128 * 80);
  const std::string package =
      WinePrefix::WindowsPath(test::WritePackageFile(dir.Path() + "/fw.frm", c, "unplug test", image));
  // Of the 80 blocks, the first device takes 50 and then closes its pty; the second device answers
  // normally.
  SimProcess gone({"--reset-key", "AA 55 01", "--hangup-after", "50"}), next({"--reset-key", "AA 55 01"});
  wine().Map(kCom, gone.PortPath());
  wine().Map(kCom + 1, next.PortPath());
  WineProcess p(wine(), {"update", "--package", package, "--port", kComName, "--port", kOtherName, "--json"});
  // Exit code 1 because one port failed, even though the other was updated.
  ASSERT_EQ(p.Finish(std::chrono::seconds(90)), 1) << p.Output();
  const auto j = nlohmann::json::parse(p.Output());
  ASSERT_EQ(j["ports"].size(), 2u);
  EXPECT_EQ(j["ports"][0]["ok"], false);
  EXPECT_EQ(j["ports"][1]["ok"], true);
  bool named = false;
  for (const auto& line : j["history"]) {
    const std::string text = line.get<std::string>();
    // Either wording counts, provided the line names the port that went away.
    named = named || ((text.find("Error: ") != std::string::npos || text.find("Cannot use port ") != std::string::npos) &&
                        text.find(kComName) != std::string::npos);
  }
  EXPECT_TRUE(named) << j["history"].dump(1);
  const auto st = next.FinalState();
  EXPECT_EQ(st["outcome"], "success");
  EXPECT_EQ(st["image_crc32"], test::Crc32Of(Padded(image)));
}

TEST_F(VaroExe, DetectAnnotatesTheDeviceAndSetsTheExitCode) {
  struct Case {
    const char* name;
    std::vector<std::string> sim;
    int exitCode;
    std::string line;  // the port list line of the device's port
  };
  // The silent port has an empty line, which skips the output checks below and leaves only the
  // exit code 2 to compare.
  const Case cases[] = {
      {"our device", {"--serial", "1234"}, 0, "* " + kComName + " - VARO-DEMO 1.00s/n:1234"},
      {"silent port", {"--silent"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.sim);
    wine().Map(kCom, sim.PortPath());
    const auto r = wine().Run({"detect", "--port", kComName});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (!c.line.empty()) {
      EXPECT_NE(r.out.find("Device detected at port: " + kComName), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    }
  }
}

TEST_F(VaroExe, SerialNextWritesTheDeviceAndTheLog) {
  TempDir dir;
  const std::string log = dir.Path() + "/units.serial";
  // The log's numbers end at 9, so --next must give 10.
  std::ofstream(log, std::ios::binary) << "00005 a\r\n00009 b\r\n";
  SimProcess sim({});
  wine().Map(kCom, sim.PortPath());
  const auto r =
      wine().Run({"serial", "--port", kComName, "--next", "--log", WinePrefix::WindowsPath(log), "--info", "rig 1"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("new serial: 10"), std::string::npos) << r.out;
  EXPECT_EQ(sim.FinalState()["serial"], 10);
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(text.rfind("00005 a\r\n00009 b\r\n00010 ", 0), 0u) << text;
  // The --info text ends the new line, followed by CR LF.
  EXPECT_EQ(text.substr(text.size() - 8), " rig 1\r\n") << text;
}

TEST_F(VaroExe, RegsWritesAndReads) {
  // The serial starts at 65535, so reading back 77 shows the write landed in register 2.
  SimProcess sim({"--ident", "Tenmor V1 1.2", "--serial", "65535"});
  wine().Map(kCom, sim.PortPath());
  const auto r = wine().Run({"regs", "--port", kComName, "--speed", "9600", "--write", "2=77", "--read", "0", "2", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto j = nlohmann::json::parse(r.out);
  // The write, then reads of registers 0 and 2, in the order given on the command line.
  ASSERT_EQ(j["exchanges"].size(), 3u);
  EXPECT_EQ(j["exchanges"][1]["value"], "Tenmor V1 1.2");
  EXPECT_EQ(j["exchanges"][2]["value"], 77);
  EXPECT_EQ(sim.FinalState()["serial"], 77);
}

TEST_F(VaroExe, CtrlCStopsTheTransfer) {
  TempDir dir;
  // At 9600 baud the 200 blocks take about half a minute.
  const std::string package = WritePackage(dir.Path(), Image(128 * 200), 9600);
  // --pace keeps the simulator at the real line rate, so the transfer is still running when SIGINT
  // arrives.
  SimProcess sim({"--reset-key", "AA 55 01", "--boot-speed", "9600", "--pace"});
  wine().Map(kCom, sim.PortPath());
  WineProcess p(wine(), {"update", "--package", package, "--port", kComName});
  // The signal is sent only after the transfer has started, so the cancel path being tested is the
  // one inside the transfer.
  ASSERT_TRUE(p.WaitFor("Updating data...", std::chrono::seconds(30))) << p.Output();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Finish(std::chrono::seconds(20)), 1) << p.Output();
  EXPECT_NE(p.Output().find("Cancel operation"), std::string::npos) << p.Output();
  // The device saw the transfer broken off: no end of transmission, no image.
  const auto st = sim.FinalState();
  EXPECT_EQ(st["eot"], false);
  EXPECT_EQ(st["outcome"], "none");
  // Fewer than all 200 blocks reached the device before the stop.
  EXPECT_LT(st["blocks_received"].get<int>(), 200);
}

TEST_F(VaroExe, MissingPortIsToldWithThePortsPresent) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), Image(128));
  SimProcess sim({});
  wine().Map(kCom, sim.PortPath());
  const auto r = wine().Run({"update", "--package", package, "--port", kMissingName});
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(kMissingName + " does not exist"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Ports present now:"), std::string::npos) << r.out;
  // The history blanks the advice's line breaks; each port keeps its device name.
  EXPECT_NE(r.out.find(" " + kComName + " (\\Device\\Serial" + std::to_string(kCom - 1) + ")"), std::string::npos)
      << r.out;
  // The missing port is reported before anything is sent, so the mapped device is never reset.
  EXPECT_EQ(sim.FinalState()["resets"], 0);
}

// A Russian technician's machine (ANSI code page 1251) with a folder whose
// name has Cyrillic and a letter that page lacks: the package, the serial log
// and the production record all live there, and the record tells both runs.
TEST_F(VaroExe, FilesAndTheRecordInAFolderNamedInAnyLetters) {
  TempDir dir;
  const std::string folder = dir.Path() + "/Прошивки Ω";
  std::filesystem::create_directories(folder);
  const TDataBuf image = Image(128 * 6 + 5);
  const std::string package = WritePackage(folder, image);
  const std::string log = folder + "/Журнал.serial";
  std::ofstream(log, std::ios::binary) << "00041 a\r\n";
  // Its folder does not exist yet: made on first use.
  const std::string record = folder + "/Записи/record.sqlite";
  // Used for all three runs, so the package, log and record paths all pass through the 1251 code
  // page.
  const std::vector<std::string> russian = wine().RussianLocale();

  SimProcess device({"--reset-key", "AA 55 01"});
  wine().Map(kCom, device.PortPath());
  const auto update = wine().RunProgram(
      {}, {"update", "--package", package, "--port", kComName, "--record", WinePrefix::WindowsPath(record)}, russian);
  ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
  EXPECT_EQ(device.FinalState()["image_crc32"], test::Crc32Of(Padded(image)));
  // The record exists even though its Записи folder did not exist before the run.
  EXPECT_TRUE(std::filesystem::is_regular_file(record)) << update.out << update.err;

  SimProcess second({});
  wine().Map(kCom, second.PortPath());
  const auto serial = wine().RunProgram({}, {"serial", "--port", kComName, "--next", "--log",
                                             WinePrefix::WindowsPath(log), "--record", WinePrefix::WindowsPath(record)},
                                        russian);
  ASSERT_EQ(serial.exitCode, 0) << serial.out << serial.err;
  // The log ends at 41, so the next serial is 42.
  EXPECT_EQ(second.FinalState()["serial"], 42);
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("00041 a\r\n00042 ", 0), 0u) << text;

  const auto updates = wine().RunProgram({}, {"record", "--record", WinePrefix::WindowsPath(record), "--json"}, russian);
  ASSERT_EQ(updates.exitCode, 0) << updates.out << updates.err;
  const auto rows = nlohmann::json::parse(updates.out);
  // Exactly one update row: the serial run is recorded as a serial event, not as an update.
  ASSERT_EQ(rows.size(), 1u) << updates.out;
  EXPECT_EQ(rows[0]["package_file"], package);
  EXPECT_EQ(rows[0]["outcome"], "updated");
  const auto serials =
      wine().RunProgram({}, {"record", "--record", WinePrefix::WindowsPath(record), "--serials", "--json"}, russian);
  ASSERT_EQ(serials.exitCode, 0) << serials.out << serials.err;
  const auto events = nlohmann::json::parse(serials.out);
  ASSERT_EQ(events.size(), 1u) << serials.out;
  EXPECT_EQ(events[0]["serial_after"], 42);
  EXPECT_EQ(events[0]["log_file"], WinePrefix::WindowsPath(log));
}

// Without --record the record is the user's own, in the Windows spelling of
// the application-data folder, and an update lands there.
TEST_F(VaroExe, TheRecordIsTheUsersOwnByDefault) {
  TempDir dir;
  const std::string package = WritePackage(dir.Path(), Image(128 * 2));
  SimProcess device({"--reset-key", "AA 55 01"});
  wine().Map(kCom, device.PortPath());
  const auto update = wine().Run({"update", "--package", package, "--port", kComName});
  ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
  const auto r = wine().Run({"record", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The record's location is printed on stderr, while stdout carries only the JSON.
  EXPECT_NE(r.err.find("\\AppData\\Local\\Korvane\\VaroLoader\\production-record.sqlite"), std::string::npos)
      << r.err;
  const auto rows = nlohmann::json::parse(r.out);
  // The user's record is shared with earlier runs in the same prefix, so this run's row is found
  // by its package path.
  const auto ours = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row["package_file"] == package; });
  ASSERT_NE(ours, rows.end()) << r.out;
  EXPECT_EQ((*ours)["outcome"], "updated");
  EXPECT_EQ((*ours)["port"], kComName);
}

// The serial layer's own Windows test program, on a COM port that leads to
// a pty whose far end echoes every byte: reads, writes, time-outs, line
// settings, refused modem lines and a cancel, on wine's serial driver.
TEST_F(VaroExe, SerialPortTestsOnAnEchoingComPort) {
  const std::string program = WinePrefix::FindWindowsProgram("win_serial_port_tests.exe");
  if (program.empty()) GTEST_SKIP() << "win_serial_port_tests.exe is not built";
  test::PtyPair pty;
  std::atomic<bool> stop{false};
  // Echoes every byte written to the pty's slave end back to it, so the Windows test program reads
  // what it writes.
  std::thread echo([&] {
    std::uint8_t buf[4096];
    while (!stop.load()) {
      pollfd p{pty.MasterFd(), POLLIN, 0};
      // Polling with a 50 ms limit lets the loop see the stop flag; a blocking read would keep
      // join() below waiting indefinitely.
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = read(pty.MasterFd(), buf, sizeof buf);
      if (n > 0) pty.Write(std::vector<std::uint8_t>(buf, buf + n));
    }
  });
  // The last port in the prefix's range, clear of the two ports the other tests map.
  const int com = kCom + WinePrefix::kPortCount - 1;
  wine().Map(com, pty.SlavePath());
  const auto r = wine().RunProgram(program, {}, {"VARO_TEST_COM=COM" + std::to_string(com)});
  // The echo thread is stopped only after the program has exited, so every exchange it makes is
  // answered.
  stop = true;
  echo.join();
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The program's own tests must all run on this port, not skip because the port lacks a feature.
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
}

// Station mode with two COM slots: a device plugged into each (one failing),
// the first pulled out and another plugged in; each updated once, numbered.
TEST_F(VaroExe, StationWithTwoComSlots) {
  TempDir dir;
  TLoaderConfig c = test::SimDeviceConfig();
  c.BootLoaderTO = 2000;
  c.DeviceIdentStr = "VARO-DEMO";  // a running device is found by its identification
  c.LoaderLogin = "VARO-BOOT";
  const std::string package =
      WinePrefix::WindowsPath(test::WritePackageFile(dir.Path() + "/fw.frm", c, "wine station", Image(128 * 20)));
  const std::string log = dir.Path() + "/units.serial";
  const std::string a = kComName, b = kOtherName;
  WineProcess station(wine(), {"station", "--package", package, "--slot", "A=" + a, "--slot", "B=" + b, "--serial",
                               "next", "--log", WinePrefix::WindowsPath(log), "--create-log", "--record",
                               WinePrefix::WindowsPath(dir.Path() + "/record.sqlite"), "--json"});
  // A substring of an event line; the match assumes the JSON is printed compactly, with no spaces
  // after the colons and commas.
  const auto event = [](const std::string& slot, const std::string& state) {
    return "\"slot\":\"" + slot + "\",\"state\":\"" + state + "\"";
  };
  // Counts the event in the output received so far, starting each search one character past the
  // previous match.
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = station.Output().find(text); at != std::string::npos; at = station.Output().find(text, at + 1)) ++n;
    return n;
  };
  // Waits up to 90 s until the event has appeared n times in total, counting earlier ones.
  const auto await = [&](const std::string& slot, const std::string& state, std::size_t n) {
    return station.WaitForCount(event(slot, state), n, std::chrono::seconds(90));
  };
  // Slot B reporting empty shows the station is running and polling its ports before any device is
  // mapped.
  ASSERT_TRUE(await("B", "empty", 1)) << station.Output();

  SimProcess first({"--reset-key", "AA 55 01"});
  wine().Map(kCom, first.PortPath());
  ASSERT_TRUE(await("A", "pass", 1)) << station.Output();
  SimProcess failing({"--reset-key", "AA 55 01", "--report-fail"});
  wine().Map(kCom + 1, failing.PortPath());
  ASSERT_TRUE(await("B", "fail", 1)) << station.Output();
  // While slot B was being handled, the device still in slot A was not updated again.
  EXPECT_EQ(first.State()["updates"], 1) << "a device left in was updated again";

  // Slot A may already have reported empty several times, so the test waits for one more than it
  // has seen now.
  const std::size_t empties = count(event("A", "empty"));
  // Unmapping the port is how the test pulls the device out of slot A.
  wine().Unmap(kCom);
  ASSERT_TRUE(await("A", "empty", empties + 1)) << station.Output();
  SimProcess second({"--reset-key", "AA 55 01"});
  wine().Map(kCom, second.PortPath());
  // A second pass on slot A, this time from the new device.
  ASSERT_TRUE(await("A", "pass", 2)) << station.Output();

  // SIGINT ends station mode; an orderly stop exits with 0.
  station.Signal(SIGINT);
  EXPECT_EQ(station.Finish(std::chrono::seconds(60)), 0) << station.Output();
  wine().Unmap(kCom);
  wine().Unmap(kCom + 1);
  EXPECT_EQ(first.FinalState()["updates"], 1);
  EXPECT_EQ(second.FinalState()["updates"], 1);
  std::vector<int> serials;
  nlohmann::json totals;
  std::istringstream lines(station.Output());
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions: lines that are not JSON give a discarded value, which is not an
    // object and is skipped.
    const auto e = nlohmann::json::parse(line, nullptr, false);
    if (!e.is_object()) continue;
    // If totals are printed more than once, the last one wins.
    if (e["event"] == "totals") totals = e;
    if (e["event"] == "state" && e["state"] == "pass") serials.push_back(e["serial"].get<int>());
  }
  ASSERT_EQ(serials.size(), 2u) << station.Output();
  // Each passing device was given its own serial number.
  EXPECT_NE(serials[0], serials[1]);
  EXPECT_EQ(totals["pass"], 2);
  // The device that reported failure is counted once in the totals.
  EXPECT_EQ(totals["fail"], 1);
}

// Stops the shared prefix once, after every test, and only when a Windows build exists and so the
// prefix could have been used.
class StopWine : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!WinePrefix::WindowsBinDir().empty()) WinePrefix::Shared().Stop();
  }
};
// Registered during static initialisation, before the tests run; gtest owns the environment from
// then on.
const auto* const kStopWine = ::testing::AddGlobalTestEnvironment(new StopWine);

}  // namespace
}  // namespace varo

// `varo station` when its serial log goes away or its disk fills: no number
// is handed out twice, and the record tells the firmware from the number.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "live_station.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo::test {
namespace {

namespace fs = std::filesystem;

std::string StationPackage(const std::string& dir) {
  TLoaderConfig c = SimDeviceConfig();
  c.DeviceIdentStr = "VARO-DEMO";
  c.LoaderLogin = "VARO-BOOT";
  TDataBuf image(3000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 3);
  return WritePackageFile(dir + "/fw.frm", c, "station log test", image);
}

std::vector<std::string> StationArgs(const std::string& package, const std::string& log, const std::string& record) {
  return {"--package", package, "--serial", "next", "--log", log, "--create-log", "--record", record, "--json"};
}

std::vector<int> LogNumbers(const std::string& path) {
  std::vector<int> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '\r') out.push_back(std::stoi(line.substr(0, line.find(' '))));
  }
  return out;
}

nlohmann::json Rows(const std::string& record, const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"record", "--record", record, "--json"};
  args.insert(args.end(), more.begin(), more.end());
  const VaroResult r = RunVaro(args);
  EXPECT_EQ(r.exitCode, 0) << r.out;
  return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::array();
}

// The log moved away mid-shift (rotation, a share not mounted): numbering
// stops, the log is not made again; back in its place, numbering goes on
// where it was.
TEST(StationLog, AVanishedLogStopsNumberingAndIsNotMadeAgain) {
  TempDir dir;
  const std::string log = dir.Path() + "/units.serial", record = dir.Path() + "/record.sqlite";
  LiveStation station(dir.Path(), StationArgs(StationPackage(dir.Path()), log, record), {"V"});
  ASSERT_TRUE(station.Await("V", "empty", 1)) << station.Output();
  const auto unit = [&](std::size_t passes, std::size_t fails, const std::string& outcome) {
    auto sim = station.Plug("V");
    EXPECT_TRUE(station.Await("V", outcome, outcome == "pass" ? passes : fails)) << station.Output();
    auto state = sim->FinalState();
    sim.reset();
    EXPECT_TRUE(station.Await("V", "empty", passes + fails + 1)) << station.Output();
    return state;
  };
  EXPECT_EQ(unit(1, 0, "pass")["serial"], 1);
  fs::rename(log, log + ".moved");
  EXPECT_EQ(unit(1, 1, "fail")["serial"], 65535) << "no number without its log";
  EXPECT_FALSE(fs::exists(log)) << "--create-log makes the log once, not again";
  fs::rename(log + ".moved", log);
  EXPECT_EQ(unit(2, 1, "pass")["serial"], 2);
  EXPECT_EQ(station.Stop(), 0) << station.Output();
  EXPECT_EQ(LogNumbers(log), (std::vector<int>{1, 2}));
  const auto rows = Rows(record);
  ASSERT_EQ(rows.size(), 3u) << rows;
  EXPECT_NE(rows[1]["error"].get<std::string>().find("has disappeared"), std::string::npos) << rows[1];
}

// A small file system of the test's own for the log (root may mount one).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(at_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Fills what is left of it.
  void Fill() {
    std::ofstream filler(at_ + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  void Free() { fs::remove(at_ + "/filler"); }

 private:
  std::string at_;
  bool mounted_ = false;
};

// The disk fills after the device took its number, before its line went in:
// the number is spent. Numbering stops while the log cannot be written, and
// a station started afterwards (a new program copy) does not hand it out
// again: the record remembers it.
TEST(StationLog, ANumberWrittenWhenTheDiskFilledIsNeverHandedOutAgain) {
  TempDir dir;
  SmallDisk disk(dir.Path() + "/logs");
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (it takes root)";
  const std::string log = dir.Path() + "/logs/units.serial", record = dir.Path() + "/record.sqlite";
  const std::string package = StationPackage(dir.Path());
  // A log that fills its first page to the byte, so the next line needs a new one.
  const std::string first = "00001 01.01.26 ";
  std::ofstream(log, std::ios::binary) << first << std::string(4096 - first.size() - 2, 'm') << "\r\n";
  ASSERT_EQ(fs::file_size(log), 4096u);
  {
    LiveStation station(dir.Path(), StationArgs(package, log, record), {"F"});
    ASSERT_TRUE(station.Await("F", "empty", 1)) << station.Output();
    {
      // The line is tried before the number goes into the device (a write to
      // the log, cut back); the station stands still there while the disk
      // fills, then writes the number. The unit answers at its line's pace,
      // so the write comes well after the trial.
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, log.c_str(), IN_MODIFY), 0);
      auto sim = station.Plug("F", {"--pace"});
      pollfd tried{watch, POLLIN, 0};
      ASSERT_EQ(poll(&tried, 1, 60000), 1) << station.Output();
      // The trial wrote; once it is cut back the page it took is free again.
      while (fs::file_size(log) != 4096u) {
        pollfd more{watch, POLLIN, 0};
        ASSERT_EQ(poll(&more, 1, 60000), 1) << station.Output();
        char events[4096];
        ASSERT_GT(read(watch, events, sizeof events), 0);
      }
      station.Process().Signal(SIGSTOP);
      disk.Fill();
      station.Process().Signal(SIGCONT);
      close(watch);
      ASSERT_TRUE(station.Await("F", "fail", 1)) << station.Output();
      EXPECT_EQ(sim->FinalState()["serial"], 2) << "the device took it";
    }
    ASSERT_TRUE(station.Await("F", "empty", 2)) << station.Output();
    {
      // Still full: the next unit gets no number.
      auto sim = station.Plug("F");
      ASSERT_TRUE(station.Await("F", "fail", 2)) << station.Output();
      EXPECT_EQ(sim->FinalState()["serial"], 65535);
    }
    ASSERT_TRUE(station.Await("F", "empty", 3)) << station.Output();
    EXPECT_EQ(station.Stop(), 0) << station.Output();
  }
  disk.Free();
  EXPECT_EQ(LogNumbers(log), (std::vector<int>{1}));
  {
    LiveStation again(dir.Path(), StationArgs(package, log, record), {"F"});
    ASSERT_TRUE(again.Await("F", "empty", 1)) << again.Output();
    auto sim = again.Plug("F");
    ASSERT_TRUE(again.Await("F", "pass", 1)) << again.Output();
    EXPECT_EQ(sim->FinalState()["serial"], 3) << "2 is in a device already";
    sim.reset();
    ASSERT_TRUE(again.Await("F", "empty", 2)) << again.Output();
    EXPECT_EQ(again.Stop(), 0) << again.Output();
  }
  EXPECT_EQ(LogNumbers(log), (std::vector<int>{1, 3}));
  const auto rows = Rows(record);
  ASSERT_EQ(rows.size(), 3u) << rows;
  for (std::size_t i : {0u, 2u}) EXPECT_EQ(rows[i]["outcome"], "updated") << rows[i];
  ASSERT_TRUE(rows[0]["error"].is_string()) << rows[0];
  EXPECT_NE(rows[0]["error"].get<std::string>().find("serial 2 not logged"), std::string::npos) << rows[0];
  const auto unlogged = Rows(record, {"--serials", "--serial", "2"});
  ASSERT_EQ(unlogged.size(), 1u) << unlogged;
  EXPECT_EQ(unlogged[0]["outcome"], "changed");
  EXPECT_TRUE(unlogged[0]["log_line"].is_null()) << unlogged[0];
}

}  // namespace
}  // namespace varo::test

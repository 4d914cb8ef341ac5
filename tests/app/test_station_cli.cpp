// `varo station --json` against simulated devices plugged into slots and
// pulled out again: each device updated once, numbered, recorded with its slot.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "child_process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kResultPatience = 60s;

TDataBuf Image() {
  TDataBuf image(3000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return image;
}

// A station over slots in a folder of its own, with its package, serial log and record.
class Station {
 public:
  // foreignRecord: the record's file is another program's, so nothing can be recorded.
  // createLog false: the station is not told to make a missing log; log: another log than Log().
  explicit Station(const std::vector<std::string>& slots, std::int32_t bootSpeed = 115200,
                   bool foreignRecord = false, const std::vector<std::string>& more = {}, bool createLog = true,
                   const std::string& log = {}) {
    TLoaderConfig c = SimDeviceConfig();
    c.BootLoaderPortSpeed = bootSpeed;
    c.DeviceIdentStr = "VARO-DEMO";  // devices of another kind fail untouched
    c.LoaderLogin = "VARO-BOOT";
    package_ = WritePackageFile(dir_.Path() + "/fw.frm", c, "station test", Image());
    if (foreignRecord) std::ofstream(Record()) << "not a record at all, but a file of another program\n";
    std::vector<std::string> args = {"station", "--package", package_, "--serial", "next",
                                     "--log", log.empty() ? Log() : log, "--record", Record(), "--json"};
    if (createLog) args.push_back("--create-log");
    for (const auto& s : slots) {
      args.push_back("--slot");
      args.push_back(s + "=" + SlotPath(s));
    }
    args.insert(args.end(), more.begin(), more.end());
    ChildProcess::Options options;
    options.ownProcessGroup = true;
    process_ = std::make_unique<ChildProcess>(VaroCommand(args), options);
  }
  std::string SlotPath(const std::string& slot) const { return dir_.Path() + "/slot-" + slot; }
  std::string Dir() const { return dir_.Path(); }
  std::string Log() const { return dir_.Path() + "/units.serial"; }
  std::string Record() const { return dir_.Path() + "/record.sqlite"; }

  // Waits for the slot's count-th event of this state.
  bool Await(const std::string& slot, const std::string& state, std::size_t count) {
    return process_->WaitForCount(EventText(slot, state), count, kResultPatience);
  }
  // The slot's events of this state so far.
  std::size_t Count(const std::string& slot, const std::string& state) const {
    const std::string text = EventText(slot, state);
    std::size_t n = 0;
    for (auto at = Output().find(text); at != std::string::npos; at = Output().find(text, at + 1)) ++n;
    return n;
  }
  static std::string EventText(const std::string& slot, const std::string& state) {
    return "\"slot\":\"" + slot + "\",\"state\":\"" + state + "\"";
  }
  // The slot's events since the index-th event (all events when 0).
  std::vector<nlohmann::json> SlotEvents(const std::string& slot, std::size_t from = 0) const {
    std::vector<nlohmann::json> out;
    const auto all = Events();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i]["event"] == "state" && all[i]["slot"] == slot) out.push_back(all[i]);
    return out;
  }
  // The station's own end, when it does not start.
  int Finish() { return process_->Finish(kResultPatience); }
  // Ctrl+C (or another signal); the exit status.
  int Interrupt(int sig = SIGINT) {
    process_->Signal(sig);
    return process_->Finish(kResultPatience);
  }
  // The reader of --json goes away.
  void CloseOutput() { process_->CloseOutput(); }
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> events;
    std::istringstream lines(process_->Output());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) events.push_back(nlohmann::json::parse(line));
    }
    return events;
  }
  const std::string& Output() const { return process_->Output(); }
  bool AwaitText(const std::string& text) { return process_->WaitFor(text, kResultPatience); }
  // The record's update rows as `varo record --json` gives them.
  nlohmann::json RecordRows(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> args = {"record", "--record", Record(), "--json"};
    args.insert(args.end(), more.begin(), more.end());
    const VaroResult rows = RunVaro(args);
    EXPECT_EQ(rows.exitCode, 0) << rows.out;
    return rows.exitCode == 0 ? nlohmann::json::parse(rows.out) : nlohmann::json::array();
  }

 private:
  TempDir dir_;
  std::string package_;
  std::unique_ptr<ChildProcess> process_;
};

std::vector<std::string> SimArgs(const Station& station, const std::string& slot, std::vector<std::string> faults) {
  std::vector<std::string> args = {"--reset-key", "AA 55 01", "--link", station.SlotPath(slot)};
  args.insert(args.end(), faults.begin(), faults.end());
  return args;
}

// Asks the simulator for its state until `done` holds for it (each State()
// waits for the state the simulator writes); false when it never does.
bool AwaitUnit(SimProcess& unit, const std::function<bool(const nlohmann::json&)>& done) {
  for (const auto until = std::chrono::steady_clock::now() + kResultPatience; std::chrono::steady_clock::now() < until;)
    if (done(unit.State())) return true;
  return false;
}

// One device plugged into a slot; it is pulled out before the slot's next one.
struct Plug {
  std::string slot;
  std::vector<std::string> faults;  // simulator options of a faulty device
  std::string outcome;              // "pass" or "fail"
};

TEST(StationCli, SixDevicesThroughThreeSlotsEachUpdatedOnceAndRecorded) {
  const std::vector<Plug> plugs = {
      {"A", {}, "pass"}, {"B", {}, "pass"}, {"C", {"--report-fail"}, "fail"},
      {"A", {}, "pass"}, {"B", {}, "pass"}, {"C", {}, "pass"},
  };
  Station station({"A", "B", "C"});
  std::map<std::string, std::unique_ptr<SimProcess>> plugged;
  for (const auto& p : plugs) {
    SCOPED_TRACE(p.slot + " " + p.outcome);
    if (auto it = plugged.find(p.slot); it != plugged.end()) {
      // The device stayed in while the other slots worked: one update, one
      // result, however long it stayed.
      const nlohmann::json st = it->second->FinalState();
      EXPECT_EQ(st["updates"], 1);
      const std::size_t empties = station.Count(p.slot, "empty");
      plugged.erase(it);
      ASSERT_TRUE(station.Await(p.slot, "empty", empties + 1)) << station.Output();
    }
    const std::size_t results = station.Count(p.slot, p.outcome);
    plugged[p.slot] = std::make_unique<SimProcess>(SimArgs(station, p.slot, p.faults));
    ASSERT_TRUE(station.Await(p.slot, p.outcome, results + 1)) << station.Output();
  }
  for (auto& [slot, sim] : plugged) EXPECT_EQ(sim->FinalState()["updates"], 1) << slot;
  plugged.clear();
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();

  std::set<int> serials;
  int passes = 0, fails = 0;
  nlohmann::json totals;
  for (const auto& e : station.Events()) {
    if (e["event"] == "totals") totals = e;
    if (e["event"] != "state") continue;
    if (e["state"] == "pass") {
      ++passes;
      ASSERT_TRUE(e["serial"].is_number()) << e;
      serials.insert(e["serial"].get<int>());
      EXPECT_EQ(e["ident"], "VARO-DEMO 1.00");
    }
    if (e["state"] == "fail") {
      ++fails;
      EXPECT_EQ(e["slot"], "C");
      EXPECT_EQ(e["error"], "Error!!! Update interrupted");
    }
  }
  EXPECT_EQ(passes, 5);
  EXPECT_EQ(fails, 1);
  EXPECT_EQ(serials.size(), 5u) << "a serial number was handed out twice";
  EXPECT_EQ(totals["pass"], 5);
  EXPECT_EQ(totals["fail"], 1);

  const VaroResult rows = RunVaro({"record", "--record", station.Record(), "--json"});
  ASSERT_EQ(rows.exitCode, 0) << rows.out;
  const auto j = nlohmann::json::parse(rows.out);
  ASSERT_EQ(j.size(), 6u) << rows.out;
  std::map<std::string, int> perSlot;
  int updated = 0;
  for (const auto& row : j) {
    perSlot[row["slot"].get<std::string>()]++;
    if (row["outcome"] == "updated") ++updated;
  }
  EXPECT_EQ(perSlot, (std::map<std::string, int>{{"A", 2}, {"B", 2}, {"C", 2}}));
  EXPECT_EQ(updated, 5);
}

// The record's troubles reach the line controller as message events: its
// start line without a slot, a row not written with the slot it came from.
TEST(StationCli, RecordTroublesAreMessageEventsWithTheirSlot) {
  Station station({"A"}, 115200, true);
  auto sim = std::make_unique<SimProcess>(SimArgs(station, "A", {}));
  ASSERT_TRUE(station.AwaitText(R"("slot":"A","text":"Production record: not written)"))
      << station.Output();
  sim.reset();
  station.Interrupt();
  int start = 0, slotA = 0;
  for (const auto& e : station.Events()) {
    if (e["event"] != "message") continue;
    const std::string text = e["text"];
    EXPECT_EQ(text.rfind("Production record: ", 0), 0u) << text;
    if (e["slot"].is_null()) ++start;
    if (e["slot"] == "A") ++slotA;
  }
  EXPECT_EQ(start, 1) << station.Output();
  EXPECT_GE(slotA, 1);
}

// What a slot says of the unit at it, however the unit behaves, through
// `varo station --json`: one row per situation an operator meets.
struct Situation {
  std::string name;
  std::vector<std::string> device;  // the simulator's options of the unit plugged in
  // Plays the situation against the station, its slot "S" and the unit plugged in.
  std::function<void(Station& station, SimProcess& unit)> play;
};
void PrintTo(const Situation& c, std::ostream* os) { *os << c.name; }

// Waits until the simulator has seen the station's probes set its line `changes` more times.
bool AwaitLineChanges(SimProcess& unit, std::size_t changes) {
  const std::size_t start = unit.State()["lines_seen"].size();
  return AwaitUnit(unit, [&](const nlohmann::json& st) { return st["lines_seen"].size() >= start + changes; });
}

// Plugged in and not answering as a unit of the package does: "no answer"
// with its advice, never "empty", and one row in the record.
void ExpectNoAnswerAndItsRow(Station& station, SimProcess& unit) {
  ASSERT_TRUE(station.Await("S", "no_answer", 1)) << station.Output();
  const auto events = station.SlotEvents("S");
  EXPECT_EQ(events.back()["error"], "the unit does not answer: check the cable, switch its power off and on");
  EXPECT_EQ(station.Count("S", "empty"), 1u) << "only before the unit was plugged in: " << station.Output();
  EXPECT_EQ(unit.State()["updates"], 0);
  const auto rows = station.RecordRows();
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["slot"], "S");
  EXPECT_EQ(rows[0]["outcome"], "failed");
  EXPECT_NE(rows[0]["error"].get<std::string>().find("does not answer"), std::string::npos) << rows[0];
}

const Situation kSituations[] = {
    {"SilentUnit", {"--silent"}, ExpectNoAnswerAndItsRow},
    {"UnitRefusingReads", {"--refuse-reads", "5"}, ExpectNoAnswerAndItsRow},
    // A loader that sends "C" without announcing itself by the package's login.
    {"LoaderSendingOnlyC", {"--start-in-bootloader", "--login", ""}, ExpectNoAnswerAndItsRow},
    // NAKs every block and stays plugged in: its FAIL is kept while it stays,
    // through more probes than end a held PASS, and goes with the port.
    {"NakEverythingUnitStaysPluggedIn", {"--nak-first", "100000000"},
     [](Station& station, SimProcess& unit) {
       ASSERT_TRUE(station.Await("S", "fail", 1)) << station.Output();
       const std::size_t seen = station.Events().size();
       // Each presence probe sets the register speed, then the loader's.
       ASSERT_TRUE(AwaitLineChanges(unit, 2 * 4)) << "the station stopped probing the unit";
       EXPECT_EQ(station.SlotEvents("S", seen).size(), 0u) << "the FAIL did not stay: " << station.Output();
       EXPECT_EQ(unit.State()["updates"], 0);
     }},
    // A swap behind a port that stays, with the simulator's own 3 s of
    // silence: the fresh unit is told by its answer and updated; the slot
    // never says "empty" while the port is there.
    {"SwapWithThreeSecondsOfSilence", {"--swap-silence", "3"},
     [](Station& station, SimProcess& unit) {
       ASSERT_TRUE(station.Await("S", "pass", 1)) << station.Output();
       kill(unit.Pid(), SIGUSR2);
       ASSERT_TRUE(station.Await("S", "pass", 2)) << station.Output();
       EXPECT_EQ(unit.State()["updates"], 2);
       EXPECT_EQ(unit.State()["swaps"], 1);
       EXPECT_EQ(station.Count("S", "empty"), 1u) << station.Output();
       std::vector<int> serials;
       for (const auto& e : station.SlotEvents("S"))
         if (e["state"] == "pass") serials.push_back(e["serial"].get<int>());
       ASSERT_EQ(serials.size(), 2u);
       EXPECT_NE(serials[0], serials[1]);
     }},
};

class StationCliSituations : public ::testing::TestWithParam<Situation> {};

TEST_P(StationCliSituations, TheSlotSaysWhatIsAtIt) {
  Station station({"S"});
  {
    SimProcess unit(SimArgs(station, "S", GetParam().device));
    GetParam().play(station, unit);
    if (HasFatalFailure()) return;
  }
  // Whatever the unit was, its going is "empty".
  ASSERT_TRUE(station.Await("S", "empty", 2)) << station.Output();
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();
}

INSTANTIATE_TEST_SUITE_P(Cases, StationCliSituations, ::testing::ValuesIn(kSituations),
                         [](const auto& info) { return info.param.name; });

// A file attribute (append-only, immutable) set for the time a case needs
// it: only root may set them, and an immutable file cannot be removed.
class FileFlags {
 public:
  FileFlags(std::string path, int flags) : path_(std::move(path)), flags_(flags) {}
  ~FileFlags() {
    if (set_) Apply(0);
  }
  FileFlags(const FileFlags&) = delete;
  FileFlags& operator=(const FileFlags&) = delete;
  bool Set() { return set_ = Apply(flags_); }

 private:
  bool Apply(int flags) const {
    const int fd = open(path_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int now = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &now) == 0;
    now = (now & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | flags;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &now) == 0;
    close(fd);
    return ok;
  }
  std::string path_;
  int flags_;
  bool set_ = false;
};

// Without a usable serial log the station does not start: the unit plugged
// in is never touched, and the advice names varo's own options.
TEST(StationCli, NoUsableSerialLogStartsNoStation) {
  struct Case {
    std::string name;
    bool createLog;
    std::string log;  // relative to the station's folder; "" its own, which is missing
    std::string said;
    int flags = 0;  // file attributes of an existing log (FS_APPEND_FL, FS_IMMUTABLE_FL)
  };
  const Case cases[] = {
      {"missing log", false, "", "no serial log "},
      {"log is a folder", true, "folder.serial", "is a folder, not a file"},
      {"folder of the log missing", true, "no-such-folder/units.serial", "cannot be created"},
      {"append-only log", true, "kept.serial", "it must be a file this station can read and write", FS_APPEND_FL},
      {"immutable log", true, "kept.serial", "it must be a file this station can read and write", FS_IMMUTABLE_FL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.Path() + "/folder.serial");
    const std::string log = c.log.empty() ? std::string() : dir.Path() + "/" + c.log;
    std::optional<FileFlags> attributes;
    if (c.flags != 0) {
      std::ofstream(log) << "00001 01.12.2026 first\r\n";
      attributes.emplace(log, c.flags);
      if (!attributes->Set()) {
        std::cout << c.name << ": not tried, this file system or user cannot set the attribute\n";
        continue;
      }
    }
    // The unit is there before the station starts.
    auto unit = std::make_unique<SimProcess>(std::vector<std::string>{"--reset-key", "AA 55 01", "--link",
                                                                       dir.Path() + "/slot-S"});
    auto station = std::make_unique<Station>(std::vector<std::string>{}, 115200, false,
                                             std::vector<std::string>{"--slot", "S=" + dir.Path() + "/slot-S"},
                                             c.createLog, log);
    EXPECT_EQ(station->Finish(), 1) << station->Output();
    EXPECT_NE(station->Output().find("not started: "), std::string::npos) << station->Output();
    EXPECT_NE(station->Output().find(c.said), std::string::npos) << station->Output();
    if (!c.createLog) {
      EXPECT_NE(station->Output().find("--create-log"), std::string::npos) << station->Output();
      EXPECT_EQ(station->Output().find("/SF"), std::string::npos) << station->Output();
      EXPECT_FALSE(std::filesystem::exists(station->Log()));
    }
    EXPECT_EQ(station->SlotEvents("S").size(), 0u) << station->Output();
    const nlohmann::json st = unit->FinalState();
    EXPECT_EQ(st["bytes_read"], 0) << "the unit was touched";
  }
}

// A unit that passed and bounces (its port made anew, or the unit restarted
// behind a new port) answers as before: its PASS is held again, without a
// second update, a second number or a second row.
TEST(StationCli, PassedUnitThatBouncesIsHeldNotUpdatedAgain) {
  struct Case {
    std::string name;
    bool restart;  // the unit itself restarts (a new pty) with the number it took
  };
  for (const Case& c : {Case{"link made anew", false}, Case{"unit restarted", true}}) {
    SCOPED_TRACE(c.name);
    Station station({"B"});
    auto sim = std::make_unique<SimProcess>(SimArgs(station, "B", {}));
    ASSERT_TRUE(station.Await("B", "pass", 1)) << station.Output();
    int serial = -1;
    for (const auto& e : station.Events()) {
      if (e["event"] == "state" && e["state"] == "pass") serial = e["serial"].get<int>();
    }
    ASSERT_GT(serial, 0) << station.Output();
    // Back as soon as the station has seen the port go (its next look, within a second).
    if (c.restart) {
      EXPECT_EQ(sim->FinalState()["updates"], 1);
      ASSERT_TRUE(station.Await("B", "empty", 2)) << station.Output();
      sim = std::make_unique<SimProcess>(SimArgs(station, "B", {"--serial", std::to_string(serial)}));
    } else {
      const std::filesystem::path link = station.SlotPath("B");
      const std::filesystem::path target = std::filesystem::read_symlink(link);
      std::filesystem::remove(link);
      ASSERT_TRUE(station.Await("B", "empty", 2)) << station.Output();
      std::filesystem::create_symlink(target, link);
    }
    ASSERT_TRUE(station.Await("B", "pass", 2)) << station.Output();
    EXPECT_EQ(sim->State()["updates"], c.restart ? 0 : 1);
    EXPECT_EQ(sim->State()["serial"], serial);
    EXPECT_EQ(station.Interrupt(), 0) << station.Output();
    nlohmann::json totals;
    int held = 0;
    for (const auto& e : station.Events()) {
      if (e["event"] == "totals") totals = e;
      if (e["event"] == "state" && e["state"] == "pass") {
        EXPECT_EQ(e["serial"], serial) << e;
        ++held;
      }
    }
    EXPECT_EQ(held, 2);
    EXPECT_EQ(totals["pass"], 1) << station.Output();
    EXPECT_EQ(station.RecordRows().size(), 1u);
  }
}

TEST(StationCli, InterruptDuringAnUpdateCancelsItAndExitsOne) {
  // A device that paces its line at 9600 baud takes seconds: caught mid-transfer.
  Station station({"P"}, 9600);
  SimProcess sim(SimArgs(station, "P", {"--pace", "--boot-speed", "9600"}));
  ASSERT_TRUE(station.Await("P", "updating", 1)) << station.Output();
  EXPECT_EQ(station.Interrupt(), 1) << station.Output();
  const auto events = station.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["event"], "totals");
  EXPECT_EQ(events.back()["fail"], 1);
  bool cancelled = false;
  for (const auto& e : events) cancelled = cancelled || (e["state"] == "fail" && e["error"] == "Cancel operation");
  EXPECT_TRUE(cancelled) << station.Output();
}

// A station stopped mid-transfer leaves its unit in the loader, waiting for
// the next block in silence; the next station's bootloader pass still finds
// it (it ends that transfer first) and updates it without a reset command,
// whose last byte (SOH) a loader at the firmware's own speed would take for
// the start of a block.
TEST(StationCli, UnitLeftInItsLoaderByACancelIsFoundAndUpdated) {
  for (const std::string speed : {"9600", "19200"}) {
    SCOPED_TRACE("loader at " + speed);
    Station first({"P"}, std::stoi(speed));
    // The loader announces itself with the package's login, so the bootloader pass knows it.
    SimProcess sim(SimArgs(first, "P", {"--pace", "--boot-speed", speed, "--login", "VARO-BOOT"}));
    ASSERT_TRUE(first.Await("P", "updating", 1)) << first.Output();
    ASSERT_TRUE(AwaitUnit(sim, [](const nlohmann::json& st) { return st["blocks_received"].get<int>() > 0; }));
    EXPECT_EQ(first.Interrupt(), 1) << first.Output();
    EXPECT_EQ(sim.State()["mode"], "bootloader");

    Station next({}, std::stoi(speed), false, {"--slot", "P=" + first.SlotPath("P")});
    ASSERT_TRUE(next.Await("P", "pass", 1)) << next.Output();
    EXPECT_EQ(sim.State()["updates"], 1);
    EXPECT_EQ(sim.State()["resets"], 1) << "only the first station restarted it into its loader";
    EXPECT_EQ(next.Interrupt(), 0) << next.Output();
  }
}

TEST(StationCli, NearNamesOfThePackagesDeviceAreLeftUntouched) {
  struct Case {
    std::string ident;
    std::string outcome;
  };
  const Case cases[] = {
      {"VARO-DEMOS 2.00", "fail"}, {"VARO-DEMO2", "fail"},     {"XVARO-DEMO 1.05", "fail"},
      {"VARO-DEMO 1.05", "pass"},  {" VARO-DEMO 1.05", "pass"}, {"varo-demo 1.05", "pass"},
  };
  Station station({"N"});
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.ident + "'");
    const std::size_t results = station.Count("N", c.outcome);
    std::size_t empties = 0;
    nlohmann::json final;
    {
      SimProcess sim(SimArgs(station, "N", {"--ident", c.ident}));
      ASSERT_TRUE(station.Await("N", c.outcome, results + 1)) << station.Output();
      empties = station.Count("N", "empty");
      final = sim.FinalState();
    }
    EXPECT_EQ(final["updates"], c.outcome == "pass" ? 1 : 0);
    ASSERT_TRUE(station.Await("N", "empty", empties + 1)) << station.Output();
  }
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();
  for (const auto& e : station.Events()) {
    if (e["event"] == "state" && e["state"] == "fail") {
      EXPECT_EQ(e["error"], "not a device of this package: " + e["ident"].get<std::string>());
    }
  }
}

TEST(StationCli, ClosedTerminalOrGoneReaderMidUpdateStillEndsWithTotalsAndRecord) {
  struct Case {
    std::string name;
    bool readerGoes;  // the --json reader closes its end (| head -1)
    int sig;          // then this reaches the station
  };
  const Case cases[] = {
      {"terminal closed", false, SIGHUP},
      {"reader gone, then stopped", true, SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station station({"P"}, 9600);
    SimProcess sim(SimArgs(station, "P", {"--pace", "--boot-speed", "9600"}));
    ASSERT_TRUE(station.Await("P", "updating", 1)) << station.Output();
    if (c.readerGoes) station.CloseOutput();
    // Stopped mid-update, not killed: 1, as for Ctrl+C (128 + the signal when killed).
    EXPECT_EQ(station.Interrupt(c.sig), 1) << station.Output();
    if (!c.readerGoes) {
      const auto events = station.Events();
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back()["event"], "totals");
      EXPECT_EQ(events.back()["fail"], 1);
    }
    const auto j = station.RecordRows();
    ASSERT_EQ(j.size(), 1u) << j;
    EXPECT_EQ(j[0]["slot"], "P");
    EXPECT_EQ(j[0]["outcome"], "cancelled");
  }
}

TEST(StationCli, KilledMidUpdateLeavesTheAttemptAsInterrupted) {
  Station station({"K"}, 9600);
  SimProcess sim(SimArgs(station, "K", {"--pace", "--boot-speed", "9600"}));
  ASSERT_TRUE(station.Await("K", "updating", 1)) << station.Output();
  // Killed once the device took its reset: the attempt is under way.
  ASSERT_TRUE(AwaitUnit(sim, [](const nlohmann::json& st) { return st["resets"].get<int>() > 0; }));
  EXPECT_EQ(station.Interrupt(SIGKILL), 128 + SIGKILL);
  const auto j = station.RecordRows();
  ASSERT_EQ(j.size(), 1u) << j;
  EXPECT_EQ(j[0]["slot"], "K");
  EXPECT_EQ(j[0]["outcome"], "interrupted");
  EXPECT_EQ(j[0]["port"], station.SlotPath("K"));
  EXPECT_EQ(j[0]["device_ident"], "VARO-DEMO 1.00");
}

TEST(StationCli, ALockedRecordFileIsToldBehindAndGetsItsRowsAfter) {
  Station station({"L"});
  // The record is open once the slots run; then another program holds it as BEGIN EXCLUSIVE does.
  ASSERT_TRUE(station.Await("L", "empty", 1)) << station.Output();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(station.Record().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    SimProcess sim(SimArgs(station, "L", {}));
    ASSERT_TRUE(station.Await("L", "pass", 1)) << station.Output();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();
  bool told = false;
  nlohmann::json totals;
  for (const auto& e : station.Events()) {
    if (e["event"] == "totals") totals = e;
    told = told || (e["event"] == "message" && e["text"].get<std::string>().find("record behind: ") != std::string::npos);
  }
  EXPECT_TRUE(told) << station.Output();
  // The update row and the serial number's row waited; the end wrote them.
  EXPECT_EQ(totals["record_behind"], 2) << station.Output();
  const auto rows = station.RecordRows();
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0]["outcome"], "updated");
}

std::size_t LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.empty() ? 0 : 1;
  return n;
}

// A unit that holds a number keeps it unless the station renumbers; a handler
// that lets a set number be overwritten fails the unit either way, a number
// written into it staying logged.
TEST(StationCli, NumberedUnitsAndInvalidHandlersHaveOneRule) {
  struct Case {
    std::string name;
    bool renumber;
    std::vector<std::string> device;
    std::string outcome;
    std::optional<int> serial;  // the event's, when it passes
    std::string error;          // a part of the FAIL reason
    std::size_t new_lines;      // lines the serial log gains
  };
  const Case cases[] = {
      {"fresh unit", false, {}, "pass", std::nullopt, "", 1},
      {"numbered unit keeps", false, {"--serial", "1234"}, "pass", 1234, "", 0},
      {"invalid handler, fresh", false, {"--allow-serial-overwrite"}, "fail", {},
       "an invalid serial handler was detected (serial ", 1},
      {"invalid handler, numbered", false, {"--serial", "1234", "--allow-serial-overwrite"}, "fail", {},
       "an invalid serial handler was detected (the unit holds serial 1234)", 0},
      {"renumber, fresh unit", true, {}, "pass", std::nullopt, "", 1},
      {"renumber, unit refuses", true, {"--serial", "1234"}, "fail", {}, "the unit holds serial 1234 and refuses ", 0},
      {"renumber, invalid handler", true, {"--serial", "1234", "--allow-serial-overwrite"}, "fail", {},
       "an invalid serial handler was detected (serial ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station station({"U"}, 115200, false, c.renumber ? std::vector<std::string>{"--renumber"} : std::vector<std::string>{});
    {
      // A first fresh unit makes the log, so each case counts its own lines.
      SimProcess first(SimArgs(station, "U", {}));
      ASSERT_TRUE(station.Await("U", "pass", 1)) << station.Output();
    }
    ASSERT_TRUE(station.Await("U", "empty", 2)) << station.Output();
    const std::size_t linesBefore = LinesOf(station.Log());
    nlohmann::json final;
    {
      SimProcess sim(SimArgs(station, "U", c.device));
      ASSERT_TRUE(station.Await("U", c.outcome, c.outcome == "pass" ? 2 : 1)) << station.Output();
      final = sim.FinalState();
    }
    EXPECT_EQ(station.Interrupt(), 0) << station.Output();
    EXPECT_EQ(LinesOf(station.Log()), linesBefore + c.new_lines) << station.Output();
    nlohmann::json last;
    for (const auto& e : station.Events()) {
      if (e["event"] == "state" && e["state"] == c.outcome) last = e;
    }
    ASSERT_TRUE(last.is_object()) << station.Output();
    EXPECT_EQ(last.value("kept", false), c.serial.has_value()) << last;
    if (c.outcome == "pass") {
      ASSERT_TRUE(last["serial"].is_number()) << last;
      if (c.serial) {
        EXPECT_EQ(last["serial"], *c.serial);
      } else {
        EXPECT_NE(last["serial"], 1234);
      }
      EXPECT_EQ(final["serial"], last["serial"]);
    } else {
      EXPECT_NE(last["error"].get<std::string>().find(c.error), std::string::npos) << last;
    }
    // The device holds what it held unless a number was written over it.
    if (!c.device.empty() && c.device[0] == "--serial") {
      EXPECT_EQ(final["serial"] == 1234, c.new_lines == 0) << final;
    }
    // The record tells the firmware and the number apart: every update here
    // was good, a numbering that failed is beside it; every row knows its unit.
    const auto rows = station.RecordRows();
    ASSERT_EQ(rows.size(), 2u) << rows;
    for (const auto& row : rows) EXPECT_EQ(row["device_ident"], "VARO-DEMO 1.00") << row;
    EXPECT_EQ(rows[1]["outcome"], "updated") << rows[1];
    if (c.outcome == "pass") {
      EXPECT_TRUE(rows[1]["error"].is_null()) << rows[1];
    } else {
      ASSERT_TRUE(rows[1]["error"].is_string()) << rows[1];
      EXPECT_NE(rows[1]["error"].get<std::string>().find(c.error), std::string::npos) << rows[1];
    }
    const auto serials = station.RecordRows({"--serials"});
    ASSERT_FALSE(serials.empty()) << serials;
    for (const auto& row : serials) EXPECT_EQ(row["device_ident"], "VARO-DEMO 1.00") << row;
    // A unit that kept the number it held (passed or failed for its handler) leaves a "kept" row.
    const bool keeps = !c.renumber && !c.device.empty() && c.device[0] == "--serial";
    std::size_t keptRows = 0;
    for (const auto& row : serials) keptRows += row["outcome"] == "kept" ? 1 : 0;
    EXPECT_EQ(keptRows, keeps ? 1u : 0u) << serials;
    if (keeps) {
      const auto kept = station.RecordRows({"--serials", "--outcome", "kept"});
      ASSERT_EQ(kept.size(), 1u) << kept;
      EXPECT_EQ(kept[0]["serial_before"], 1234);
      EXPECT_EQ(kept[0]["serial_after"], 1234);
      EXPECT_TRUE(kept[0]["log_line"].is_null()) << kept[0];
      EXPECT_EQ(kept[0]["slot"], "U");
    }
  }
}

// With no patience for the log, slots of one station still number every unit:
// they take the log in turn, its lock is for other stations.
TEST(StationCli, LogWaitZeroFailsNoSiblingSlot) {
  const std::vector<std::string> names = {"A", "B", "C", "D"};
  Station station(names, 115200, false, {"--log-wait", "0"});
  std::vector<std::unique_ptr<SimProcess>> devices;
  for (const auto& s : names) devices.push_back(std::make_unique<SimProcess>(SimArgs(station, s, {})));
  for (const auto& s : names) {
    // Await returns on the first of pass or fail only when it is a pass.
    ASSERT_TRUE(station.Await(s, "pass", 1) || station.Count(s, "fail") > 0) << station.Output();
    EXPECT_EQ(station.Count(s, "fail"), 0u) << s << ": " << station.Output();
  }
  devices.clear();
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();
  std::set<int> serials;
  for (const auto& e : station.Events())
    if (e["event"] == "state" && e["state"] == "pass") serials.insert(e["serial"].get<int>());
  EXPECT_EQ(serials.size(), names.size()) << station.Output();
}

// A log that goes during the shift fails the next unit before it is flashed:
// a unit updated and then not numbered would be one to do again.
TEST(StationCli, ALogGoneDuringTheShiftFailsTheNextUnitUntouched) {
  Station station({"G"});
  {
    SimProcess first(SimArgs(station, "G", {}));
    ASSERT_TRUE(station.Await("G", "pass", 1)) << station.Output();
  }
  ASSERT_TRUE(station.Await("G", "empty", 2)) << station.Output();
  std::filesystem::remove(station.Log());
  SimProcess next(SimArgs(station, "G", {}));
  ASSERT_TRUE(station.Await("G", "fail", 1)) << station.Output();
  const nlohmann::json fail = station.SlotEvents("G").back();
  EXPECT_EQ(fail["error"], "not updated: serial log " + station.Log() + " has disappeared since this station used it");
  EXPECT_EQ(next.State()["updates"], 0);
  EXPECT_EQ(next.State()["resets"], 0) << "the unit was touched";
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();
}

// A log another station holds is waited for, and the slot says so: it waits
// for the serial log, then numbers the unit once the log is free.
TEST(StationCli, ALogAnotherStationHoldsIsWaitedForAndSaid) {
  Station station({"W"});
  // The log is there before the unit comes, held as another station holds it.
  ASSERT_TRUE(station.Await("W", "empty", 1)) << station.Output();
  const int other = open(station.Log().c_str(), O_RDWR);
  ASSERT_GE(other, 0) << station.Log();
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  SimProcess sim(SimArgs(station, "W", {}));
  const bool waited = station.Await("W", "waiting_for_log", 1);
  flock(other, LOCK_UN);
  close(other);
  ASSERT_TRUE(waited) << station.Output();
  ASSERT_TRUE(station.Await("W", "pass", 1)) << station.Output();
  std::vector<std::string> states;
  for (const auto& e : station.SlotEvents("W")) states.push_back(e["state"]);
  const std::vector<std::string> tail(states.end() - 4, states.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"numbering", "waiting_for_log", "numbering", "pass"}));
  EXPECT_EQ(station.Interrupt(), 0) << station.Output();
}

// A pattern that matches no port is told at start, not left to look like a
// station with nothing plugged in.
TEST(StationCli, PatternMatchingNothingIsTold) {
  TempDir dir;
  const std::string pattern = dir.Path() + "/slot-*";
  ChildProcess::Options options;
  options.ownProcessGroup = true;
  ChildProcess p(VaroCommand({"station", "--slots", pattern, "--json"}), options);
  ASSERT_TRUE(p.WaitForCount("no port matches " + pattern, 1, kResultPatience)) << p.Output();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Finish(kResultPatience), 0) << p.Output();
}

// A record server that does not answer is said at start, before any device
// is touched; the station still starts (its rows wait in the local file).
TEST(StationCli, RecordServerNotAnsweringIsSaidAtStart) {
  TempDir dir;
  ChildProcess::Options options;
  options.ownProcessGroup = true;
  options.env = {"XDG_DATA_HOME=" + dir.Path(), "HOME=" + dir.Path()};
  ChildProcess p(VaroCommand({"station", "--slot", "A=" + dir.Path() + "/slot-A", "--record",
                              "postgresql://varo@127.0.0.1:1/record?connect_timeout=2", "--json"}),
                 options);
  ASSERT_TRUE(p.WaitFor("the record server does not answer: ", kResultPatience)) << p.Output();
  ASSERT_TRUE(p.WaitFor(R"("slot":"A","state":"empty")", kResultPatience)) << p.Output();
  p.Signal(SIGINT);
  EXPECT_EQ(p.Finish(kResultPatience), 0) << p.Output();
}

struct BadArgs {
  std::string name;
  std::vector<std::string> args;
  std::string said;
  int exitCode = 64;  // a usage error, unless the run itself failed
};
void PrintTo(const BadArgs& c, std::ostream* os) { *os << c.name; }

class StationCliRefuses : public ::testing::TestWithParam<BadArgs> {};

TEST_P(StationCliRefuses, BeforeAnyPortIsOpened) {
  ChildProcess::Options options;
  options.mergeStderr = true;
  ChildProcess p(VaroCommand(GetParam().args), options);
  EXPECT_EQ(p.Finish(30s), GetParam().exitCode);
  EXPECT_NE(p.Output().find(GetParam().said), std::string::npos) << p.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StationCliRefuses,
    ::testing::Values(BadArgs{"NoSlots", {"station"}, "name the slots"},
                      BadArgs{"EmptySlotName", {"station", "--slot", "=/dev/ttyUSB0"}, "a slot is NAME=PORT"},
                      BadArgs{"EmptySlotPort", {"station", "--slot", "A="}, "a slot is NAME=PORT"},
                      BadArgs{"SerialOtherThanNext", {"station", "--slot", "A=/dev/null", "--serial", "42"},
                              "--serial takes \"next\""},
                      BadArgs{"SerialWord", {"station", "--slot", "A=/dev/null", "--serial", "foo"}, "not \"foo\""},
                      BadArgs{"BadFilter", {"station", "--slots", "vid=xyz"}, "\"xyz\""},
                      BadArgs{"DuplicateName", {"station", "--slot", "A=/dev/null", "--slot", "A=/dev/zero"},
                              "two slots are named A"},
                      // One device under two names is one slot: the second is refused and said.
                      BadArgs{"SamePortTwice", {"station", "--slot", "A=/dev/null", "--slot", "B=/dev/../dev/null"},
                              "slots A and B are one port"},
                      BadArgs{"MissingPackage", {"station", "--slot", "A=/dev/null", "--package", "/no/such.frm"},
                              "no such file", 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace varo::test

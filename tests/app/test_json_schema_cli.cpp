// Every command's JSON held against docs/json.md's tables: no key the page does
// not list, every key it marks "always" there, every value of a listed type;
// and a name that is not UTF-8 (a port, a slot, a package) never breaks a
// document, it shows escaped.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo {
namespace {

using test::SimProcess;
using test::TempDir;
using namespace std::chrono_literals;

// One row of a document's table: the JSON types a key may take, read from the second cell with the
// word "or" dropped, and whether the third cell marks it as always present.
struct KeyRow {
  std::set<std::string> types;
  bool always = false;
};
using DocumentContract = std::map<std::string, KeyRow>;  // path -> row
using Contract = std::map<std::string, DocumentContract>;

// Returns the text between the first `open` at or after `from` and the next `close` after it, or
// an empty string when either is absent; Between("## `update`", '`', '`') gives "update".
std::string Between(const std::string& s, char open, char close, std::size_t from = 0) {
  const auto a = s.find(open, from);
  const auto b = a == std::string::npos ? a : s.find(close, a + 1);
  return b == std::string::npos ? std::string() : s.substr(a + 1, b - a - 1);
}

// Skips the leading '|' and splits the rest on '|', trimming spaces. "| `port` | string | yes |"
// gives three cells, "`port`", "string" and "yes", because getline yields nothing after the final
// '|'. A cell of spaces only becomes empty.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line.substr(1));
  std::string cell;
  while (std::getline(in, cell, '|')) {
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    cells.push_back(first == std::string::npos ? std::string() : cell.substr(first, last - first + 1));
  }
  return cells;
}

// "## `name`" opens a document's section; "| `path` | type or type | yes |" is a key.
Contract ReadContract(const std::string& file) {
  // A file that cannot be opened reads as no lines and yields an empty contract, which the schema
  // test asserts against.
  std::ifstream in(file);
  Contract contract;
  std::string document, line;
  while (std::getline(in, line)) {
    // A "## `name`" heading switches the current document; table rows before the first heading are
    // skipped.
    if (line.rfind("## `", 0) == 0) document = Between(line, '`', '`');
    if (document.empty() || line.rfind("| `", 0) != 0) continue;
    const auto cells = Cells(line);
    // Rows with fewer than three cells are not key rows.
    if (cells.size() < 3) continue;
    KeyRow row;
    std::stringstream types(cells[1]);
    std::string word;
    while (types >> word)
      if (word != "or") row.types.insert(word);
    // Only a cell of exactly "yes" makes a key required.
    row.always = cells[2] == "yes";
    // A later row for the same path replaces the earlier one.
    contract[document][Between(cells[0], '`', '`')] = row;
  }
  return contract;
}

// Integers are tested before general numbers, so 3 reports "integer" and 3.5 reports "number". Row
// lets an integer fill a "number" slot, but not the other way round.
std::string TypeOf(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number_integer()) return "integer";
  if (v.is_number()) return "number";
  if (v.is_string()) return "string";
  if (v.is_array()) return "array";
  return "object";
}

// Strips the last dot-separated part: "ports[].outcome" gives "ports[]", and a top-level key gives
// "".
std::string Parent(const std::string& path) {
  const auto dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(0, dot);
}

// Walks one JSON document against one section's rows and appends a readable fault for each
// mismatch. Paths join object keys with "." and mark array elements with "[]". The contract and
// the fault vector are held by reference, so both must outlive the checker.
class Checker {
 public:
  Checker(const DocumentContract& doc, std::vector<std::string>& faults) : doc_(doc), faults_(faults) {}

  // A top-level array has each element checked at path "[]". Anything else must be an object whose
  // keys are checked from the empty path.
  void Document(const nlohmann::json& j) {
    if (j.is_array()) {
      for (const auto& e : j) Element("[]", e);
    } else {
      Object("", j);
    }
  }

 private:
  // Checks `value` at `path` against its row; false when it is not to be looked into.
  bool Row(const std::string& path, const nlohmann::json& value) {
    const auto row = doc_.find(path);
    if (row == doc_.end()) {
      faults_.push_back("not in the contract: " + path + " = " + value.dump());
      return false;
    }
    // A row typed "any" accepts the value and stops descent into it.
    if (row->second.types.count("any")) return false;
    const std::string type = TypeOf(value);
    const bool fits = row->second.types.count(type) || (type == "integer" && row->second.types.count("number"));
    if (!fits) faults_.push_back(path + " is " + type + ": " + value.dump());
    // Still returns true after a type fault, so the contents of a mistyped object or array are
    // checked too.
    return true;
  }
  void Element(const std::string& path, const nlohmann::json& e) {
    // Elements are type-checked only when an "x[]" row exists. Object elements are walked either
    // way, and other elements without a row go unchecked.
    if (doc_.count(path) && !Row(path, e)) return;
    if (e.is_object()) Object(path, e);
  }
  void Object(const std::string& path, const nlohmann::json& j) {
    if (!j.is_object()) {
      faults_.push_back(path + " is not an object: " + j.dump());
      return;
    }
    for (const auto& [key, value] : j.items()) {
      const std::string child = path.empty() ? key : path + "." + key;
      // Unlisted keys and "any" keys are reported or accepted once, without descending.
      if (!Row(child, value)) continue;
      if (value.is_object()) Object(child, value);
      if (value.is_array())
        for (const auto& e : value) Element(child + "[]", e);
    }
    for (const auto& [key, row] : doc_) {
      // "x[]" rows are the elements of x, not keys.
      const bool element = key.size() >= 2 && key.compare(key.size() - 2, 2, "[]") == 0;
      // Required keys are found by their parent path. At path "ports[]", the row "ports[].port"
      // yields the name "port", which every element object must contain.
      if (row.always && !element && Parent(key) == path) {
        const std::string name = path.empty() ? key : key.substr(path.size() + 1);
        if (!j.contains(name)) faults_.push_back("missing: " + key + " in " + j.dump());
      }
    }
  }

  const DocumentContract& doc_;
  std::vector<std::string>& faults_;
};

// Writes an 8-block package (128 bytes each, all 7) into a temp directory, names a record database
// beside it, and points the XDG config and data homes there for every run.
struct Rig {
  TempDir dir;
  std::string package, record;
  std::vector<std::string> env;
  Rig() {
    TLoaderConfig c = test::SimDeviceConfig();
    c.DeviceIdentStr = "VARO-DEMO";
    package = test::WritePackageFile(dir.Path() + "/contract.frm", c, "contract test", TDataBuf(128 * 8, 7));
    record = dir.Path() + "/record.sqlite";
    env = {"XDG_CONFIG_HOME=" + dir.Path() + "/config", "XDG_DATA_HOME=" + dir.Path() + "/data"};
  }
};

// Simulator options whose reset command matches the test package's.
const std::vector<std::string> kGood = {"--reset-key", "AA 55 01"};

// The station's lines until a slot has ended PASS, then its totals after Ctrl+C.
std::vector<nlohmann::json> StationEvents(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                          const std::string& until) {
  test::ChildProcess run(test::VaroCommand(args), {env});
  // SIGINT is sent whether or not the text appeared, so the station always gets stopped. Reaching
  // the text is asserted only after Finish, so the failure message carries the complete output.
  const bool reached = run.WaitFor(until, 60s);
  run.Signal(SIGINT);
  run.Finish(30s);
  EXPECT_TRUE(reached) << run.Output();
  std::vector<nlohmann::json> events;
  std::stringstream lines(run.Output());
  std::string line;
  // Each output line must parse as its own JSON document; the last one is the totals sent after
  // Ctrl+C.
  while (std::getline(lines, line)) {
    nlohmann::json j;
    EXPECT_NO_THROW(j = nlohmann::json::parse(line)) << line;
    events.push_back(j);
  }
  return events;
}

TEST(JsonContract, EveryDocumentHasItsDocumentedKeys) {
  // The page's tables become one section per document name; an empty result means the page was not
  // read.
  const Contract contract = ReadContract(VARO_JSON_CONTRACT);
  ASSERT_FALSE(contract.empty()) << VARO_JSON_CONTRACT;
  Rig rig;
  // Separate simulators for update, serial and regs, one that starts in its bootloader for detect,
  // and one for the station slot.
  SimProcess updated(kGood), numbered(kGood), waiting({"--start-in-bootloader"}), slot(kGood);
  struct Run {
    std::string document;
    std::vector<std::string> args;
  };
  const std::string missing = rig.dir.Path() + "/none.frm";
  // Each command is run in shapes that succeed and shapes that fail before opening anything, so
  // both document forms meet the same table.
  const Run runs[] = {
      {"update", {"update", "--package", rig.package, "--port", updated.PortPath(), "--record", rig.record}},
      {"update", {"update", "--package", missing, "--port", updated.PortPath()}},
      {"update", {"update", "--package", rig.package, "--port", "/dev/varo-none", "--record", rig.record}},
      {"detect", {"detect", "--package", rig.package, "--port", updated.PortPath(), "--port", waiting.PortPath()}},
      {"detect", {"detect", "--package", missing, "--port", updated.PortPath()}},
      {"serial",
       {"serial", "--port", numbered.PortPath(), "--set", "42", "--log-dir", rig.dir.Path(), "--create-log",
        "--record", rig.record}},
      {"serial", {"serial", "--port", numbered.PortPath(), "--next", "--log-dir", rig.dir.Path() + "/nowhere"}},
      {"serial", {"serial", "--port", "", "--set", "5"}},
      {"serial", {"serial", "--port", numbered.PortPath(), "--next", "--log-dir", rig.dir.Path(), "--debug"}},
      {"regs", {"regs", "--port", numbered.PortPath(), "--write", "2=77", "--read", "0", "2"}},
      {"regs", {"regs", "--port", "/dev/varo-none"}},
      {"inspect", {"inspect", rig.package}},
      {"inspect", {"inspect"}},
      {"inspect", {"inspect", missing}},
      {"ports", {"ports"}},
      {"record", {"record", "--record", rig.record}},
      {"record --serials", {"record", "--serials", "--record", rig.record}},
      {"record --summary", {"record", "--summary", "--record", rig.record}},
  };
  std::set<std::string> seen;
  for (const auto& r : runs) {
    std::string line;
    for (const auto& a : r.args) line += a + " ";
    SCOPED_TRACE(line);
    ASSERT_TRUE(contract.count(r.document)) << r.document;
    std::vector<std::string> args = r.args;
    args.push_back("--json");
    const auto result = test::RunVaro(args, {rig.env, std::nullopt});
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(result.out)) << result.out;
    // Object documents must carry schema 1, and exit_code, when present, must equal the process's
    // exit code. Array documents are checked by rows alone.
    if (j.is_object()) {
      EXPECT_EQ(j["schema"], 1);
      if (j.contains("exit_code")) {
        EXPECT_EQ(j["exit_code"], result.exitCode);
      }
    }
    std::vector<std::string> faults;
    Checker(contract.at(r.document), faults).Document(j);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    seen.insert(r.document);
  }
  const auto events = StationEvents({"station", "--package", rig.package, "--slot", "A=" + slot.PortPath(), "--record",
                                     rig.record, "--json"},
                                    rig.env, "\"state\":\"pass\"");
  for (const auto& e : events) {
    SCOPED_TRACE(e.dump());
    // Station lines map to sections named "station <event>". A line without "event" becomes
    // "station ?" and fails the assertion below.
    const std::string document = "station " + e.value("event", std::string("?"));
    ASSERT_TRUE(contract.count(document)) << document;
    std::vector<std::string> faults;
    Checker(contract.at(document), faults).Document(e);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    seen.insert(document);
  }
  // Every section of the page is a document some run printed.
  for (const auto& [document, keys] : contract) {
    // "station message" is exempt because none of these runs prints one.
    if (document != "station message") {
      EXPECT_TRUE(seen.count(document)) << "never printed: " << document;
    }
  }
}

// A name that is not UTF-8 is shown as \xNN in a valid document, by every command.
TEST(JsonContract, NamesThatAreNotUtf8ShowEscaped) {
  Rig rig;
  const std::string bad = rig.dir.Path() + "/\xff\xfe";
  // The bytes FF FE are expected in the output as the text \xFF\xFE, with upper-case hex.
  const std::string shown = rig.dir.Path() + "/\\xFF\\xFE";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{"update", "--port", bad, "--record", rig.record}, 1},
      {{"update", "--package", bad + ".frm", "--port", "/dev/null"}, 1},
      {{"detect", "--port", bad}, 2},
      {{"detect", "--package", bad + ".frm", "--port", "/dev/null"}, 1},
      {{"serial", "--port", bad, "--set", "5", "--log-dir", rig.dir.Path(), "--create-log"}, 1},
      {{"regs", "--port", bad}, 1},
      {{"inspect", bad}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const auto r = test::RunVaro(args, {rig.env, std::nullopt});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << r.out;
    // Dumping `shown` doubles each backslash, as the document's own dump does. The surrounding
    // quotes are stripped so the text can be found inside a longer string.
    const std::string quoted = nlohmann::json(shown).dump();
    EXPECT_NE(j.dump().find(quoted.substr(1, quoted.size() - 2)), std::string::npos) << j.dump(2);
  }
  // The station: a slot named and placed with bytes that are not UTF-8.
  SimProcess sim(kGood);
  const auto events = StationEvents(
      {"station", "--package", rig.package, "--slot", "\xff\xfe=" + sim.PortPath(), "--record", rig.record, "--json"},
      rig.env, "\"state\":\"pass\"");
  ASSERT_FALSE(events.empty());
  // The first line names the slot escaped, and the last is the totals with one pass.
  EXPECT_EQ(events.front()["slot"], "\\xFF\\xFE");
  EXPECT_EQ(events.back()["event"], "totals");
  EXPECT_EQ(events.back()["pass"], 1);

  // A link with such a name appearing mid-run in the slots' folder is a slot
  // like another: updated, told, and the stream goes on.
  SimProcess first(kGood), second(kGood);
  const std::string slots = rig.dir.Path() + "/slots";
  std::filesystem::create_directory(slots);
  // The station watches a glob over this folder, which starts with only slot A.
  std::filesystem::create_symlink(first.PortPath(), slots + "/A");
  test::ChildProcess station(test::VaroCommand({"station", "--package", rig.package, "--slots", slots + "/*",
                                                "--record", rig.record, "--json"}),
                             {rig.env});
  ASSERT_TRUE(station.WaitFor("\"state\":\"pass\"", 60s)) << station.Output();
  std::filesystem::create_symlink(second.PortPath(), slots + "/B\xe9");
  // A second pass line proves that the slot named with byte E9, added while the station runs, was
  // picked up and updated.
  const bool secondPassed = station.WaitForCount("\"state\":\"pass\"", 2, 60s);
  station.Signal(SIGINT);
  // Stopping with Ctrl+C after passes ends with exit code 0.
  EXPECT_EQ(station.Finish(30s), 0) << station.Output();
  ASSERT_TRUE(secondPassed) << station.Output();
  // In the raw output the slot reads B\\xE9, because JSON escapes the backslash of \xE9.
  EXPECT_NE(station.Output().find("\"slot\":\"B\\\\xE9\",\"state\":\"pass\""), std::string::npos) << station.Output();
  EXPECT_NE(station.Output().find("\"event\":\"totals\""), std::string::npos) << station.Output();
  // The second simulator itself reports a successful update.
  EXPECT_EQ(second.FinalState()["outcome"], "success");
}

}  // namespace
}  // namespace varo

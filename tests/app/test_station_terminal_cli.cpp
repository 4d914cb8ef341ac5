// `varo station`'s terminal view: slot lines that keep to one row each and to
// the screen, texts without the device's control characters, no 100 % for a
// failed transfer; and plain lines where no full terminal is.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "cli/station_lines.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"
#include "varo_process.h"

namespace varo::test {
namespace {

using namespace std::chrono_literals;
using cli::LiveLines;
using cli::SlotLine;

constexpr auto kPatience = 60s;

// Every case is about slot "A"; error and progress default to empty and 0, so each case sets only
// the fields it tests.
SlotStatus Status(SlotState state, const std::string& error = {}, double progress = 0) {
  SlotStatus s;
  s.slot = "A";
  s.state = state;
  s.error = error;
  s.progress = progress;
  return s;
}

TEST(StationTerminal, SlotLineShowsOneCleanLine) {
  struct Case {
    const char* name;
    SlotStatus status;
    std::string line;
  };
  // CR LF and ESC bytes are dropped while the text around them stays; bytes after a CR LF join
  // with one space. Progress 1.0 fills all 30 marks yet reads 99%, so a finished bar never says
  // 100%; 0.5 gives 15 marks and 15 spaces.
  const Case cases[] = {
      {"device CR LF in a failure", Status(SlotState::kFail, "Frame 3 ACK time out \r\n"),
       "A  FAIL Frame 3 ACK time out - remove device"},
      {"bytes after the CR LF", Status(SlotState::kFail, "Frame 30 ACK invalid\r\n%"),
       "A  FAIL Frame 30 ACK invalid % - remove device"},
      {"an escape from the device", Status(SlotState::kEmpty, "\x1b[2Jgone"), "A  empty ([2Jgone)"},
      // A failing session ends its progress at 1 as well.
      {"progress at the end", Status(SlotState::kUpdating, "", 1.0),
       "A  updating [##############################] 99%"},
      {"progress half way", Status(SlotState::kUpdating, "", 0.5), "A  updating [###############               ] 50%"},
      {"a unit that does not answer", Status(SlotState::kNoAnswer, "check the cable"), "A  no answer (check the cable)"},
      {"the log held by another", Status(SlotState::kWaitingForLog), "A  waiting for the serial log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SlotLine(c.status, 1), c.line);
  }
}

// While rows wait for the record file, the block says so below the slots.
TEST(StationTerminal, BlockSaysWhenTheRecordIsBehind) {
  const std::vector<SlotStatus> slots = {Status(SlotState::kPass), Status(SlotState::kEmpty)};
  struct Case {
    int behind;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, {"A  PASS no serial - remove device", "A  empty"}},
      {2, {"A  PASS no serial - remove device", "A  empty", "record behind: 2 row(s) not yet in the record file"}},
  };
  // With behind at 0 the block is only the slot lines; a positive count adds one summary line
  // under them.
  for (const auto& c : cases) EXPECT_EQ(cli::BlockLines(slots, c.behind), c.lines) << c.behind;
}

// What the block writes to stderr for these lines on a terminal of this size.
std::string Drawn(const std::vector<std::string>& lines, cli::TerminalSize size) {
  std::ostringstream captured;
  // LiveLines draws on std::cerr, so its buffer is swapped for a string stream here and restored
  // once the block is gone.
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  {
    // The block has a scope of its own so that it is destroyed first, and whatever it writes on
    // the way out is captured, before std::cerr gets its buffer back.
    LiveLines block([size] { return size; });
    block.Show(lines);
  }
  std::cerr.rdbuf(old);
  return captured.str();
}

TEST(StationTerminal, BlockKeepsToOneRowPerLineAndToTheScreen) {
  const std::string wide(100, 'x');
  const std::string cyrillic = "ошибка ошибка";  // two bytes a letter
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    cli::TerminalSize size;
    std::vector<std::string> rows;
  };
  // Width 41 keeps 40 letters. Width 7 keeps the 6 letters of the first word, which are 12 bytes.
  // With 4 rows, 5 lines become 2 lines and "... 3 more", one row short of the screen. Size 0
  // means no cutting.
  const Case cases[] = {
      {"fits", {"a", "b"}, {80, 24}, {"a", "b"}},
      {"cut to the width less one", {wide}, {41, 24}, {std::string(40, 'x')}},
      {"cut by letters, not bytes", {cyrillic}, {7, 24}, {"ошибка"}},
      {"more lines than rows", {"1", "2", "3", "4", "5"}, {80, 4}, {"1", "2", "... 3 more"}},
      {"size unknown", {wide}, {0, 0}, {wide}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    // Each row is a carriage return, an erase to end of line, the text, then a newline.
    for (const auto& r : c.rows) expected += "\r\033[K" + r + "\n";
    EXPECT_EQ(Drawn(c.lines, c.size), expected);
  }
}

// A station with one slot and a device at it that refuses every block.
class RefusingStation {
 public:
  explicit RefusingStation(ChildProcess::Options options) {
    TLoaderConfig c = SimDeviceConfig();
    c.DeviceIdentStr = "VARO-DEMO";
    c.LoaderLogin = "VARO-BOOT";
    const std::string package = WritePackageFile(dir_.Path() + "/fw.frm", c, "terminal test", TDataBuf(3000, 0x5A));
    options.ownProcessGroup = true;
    station_ = std::make_unique<ChildProcess>(
        VaroCommand({"station", "--package", package, "--slot", "S=" + dir_.Path() + "/slot-S", "--record",
                     dir_.Path() + "/record.sqlite"}),
        options);
    // The simulator is linked at the slot's path and refuses the first 1000 blocks with a NAK.
    sim_ = std::make_unique<SimProcess>(
        std::vector<std::string>{"--reset-key", "AA 55 01", "--nak-first", "1000", "--link", dir_.Path() + "/slot-S"});
  }
  // Waits for the FAIL, then Ctrl+C; everything the station wrote.
  std::string FailThenStop() {
    // On a timeout the station's output so far is printed with the failure.
    EXPECT_TRUE(station_->WaitFor("FAIL", kPatience)) << station_->Output();
    station_->Signal(SIGINT);
    // SIGINT should end the station with a non-negative status within the same patience.
    EXPECT_GE(station_->Finish(kPatience), 0) << station_->Output();
    return station_->Output();
  }

 private:
  // Declared first, the directory is made before the station and simulator and removed after both,
  // since members are destroyed in reverse order.
  TempDir dir_;
  std::unique_ptr<ChildProcess> station_;
  std::unique_ptr<SimProcess> sim_;
};

TEST(StationTerminal, UnderAPseudoTerminalSlotLinesAreRedrawnInPlace) {
  ChildProcess::Options options;
  options.env = {"TERM=xterm"};
  options.terminalColumns = 50;
  options.terminalRows = 10;
  RefusingStation station(options);
  const std::string out = station.FailThenStop();
  EXPECT_NE(out.find("\033[K"), std::string::npos) << "no live lines drawn";
  EXPECT_EQ(out.find("\r\n"), std::string::npos) << "a text carried CR LF";
  EXPECT_EQ(out.find("100%"), std::string::npos) << "a failed transfer showed 100 %";
  // Every live row keeps within the terminal's width, less one.
  const std::regex row("\r\033\\[K([^\n]*)\n");
  int rows = 0;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it, ++rows) {
    const std::string text = (*it)[1];
    std::size_t letters = 0;
    // Counts only bytes that are not UTF-8 continuation bytes (10xxxxxx). For example "ош" is 4
    // bytes but 2 letters.
    for (const char ch : text) letters += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    // 49 is the 50 columns less one.
    EXPECT_LE(letters, 49u) << text;
  }
  // At least one row must match, or the width check above proved nothing.
  EXPECT_GT(rows, 0);
}

TEST(StationTerminal, NotAFullTerminalGetsPlainLines) {
  struct Case {
    const char* name;
    std::string term;
    int columns;  // 0: a plain pipe
  };
  // "TERM" without "=" is the no-TERM case; columns 0 means a plain pipe with no terminal size.
  const Case cases[] = {{"a pipe", "TERM=xterm", 0}, {"TERM=dumb", "TERM=dumb", 50}, {"no TERM", "TERM", 50}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChildProcess::Options options;
    options.env = {c.term};
    options.mergeStderr = true;
    options.terminalColumns = c.columns;
    // Rows follow columns: 10 on a pseudo-terminal, 0 for the pipe.
    options.terminalRows = c.columns > 0 ? 10 : 0;
    RefusingStation station(options);
    const std::string out = station.FailThenStop();
    // Stderr is merged into the output here, so no escape may appear anywhere in it.
    EXPECT_EQ(out.find('\033'), std::string::npos) << out;
    // The plain line names slot S and the first refused frame.
    EXPECT_NE(out.find("S  FAIL write error Frame 1 - remove device"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace varo::test

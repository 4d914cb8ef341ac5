/*
 * Checks how LoadParams turns slash options into a CommandLineParams, joining bare package names
 * to a current folder under POSIX and Windows path styles, and checks the help text's exact lines.
 * The tables give each case its arguments and the fields it expects, so one loop runs the whole
 * table. A second overload that fills an existing params object is checked for what it resets, and
 * HelpText is split on CR LF to check its line count and chosen lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace varo {
namespace {

// Bare names given to /F are joined to this folder: "fw.frm" becomes "/work/fw.frm".
const std::string kCwd = "/work";

// Empty strings and false by default, so a case names only the fields it expects to be set.
struct Expect {
  std::string file{}, port{}, serialFile{}, serialPath{};
  bool autoClose = false, close = false, start = false, lastPort = false, search = false, serial = false,
       info = false;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  Expect e;
};

TEST(LoadParams, Cases) {
  // The table expects a repeated option, an unknown one or an empty parameter to set parShowInfo;
  // a repeat or an empty parameter also clears the flags set so far, while texts and /SERIAL stay.
  // The second /F of "/F a /F b" is such a repeat, so the file stays "/work/a". An option's
  // argument is taken whole, blanks and slashes included, and /F with no argument gives the folder
  // with a trailing slash.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"every flag", {"/START", "/AUTOCLOSE", "/CLOSE", "/LASTPORT", "/SEARCH", "/SERIAL"},
       {.autoClose = true, .close = true, .start = true, .lastPort = true, .search = true, .serial = true}},
      {"/START twice", {"/START", "/START"}, {.info = true}},
      {"repeat clears earlier flags", {"/CLOSE", "/SEARCH", "/LASTPORT", "/AUTOCLOSE", "/START", "/SEARCH"},
       {.info = true}},
      {"unknown then /START", {"/BOGUS", "/START"}, {.start = true, .info = true}},
      {"/? with /START", {"/?", "/START"}, {.start = true, .info = true}},
      {"/HELP", {"/HELP"}, {.info = true}},
      {"/? and /HELP are separate entries", {"/?", "/HELP", "/CLOSE"}, {.close = true, .info = true}},
      {"/? twice clears flags", {"/CLOSE", "/?", "/?"}, {.info = true}},
      {"an empty parameter", {"/CLOSE", ""}, {.info = true}},
      {"unknown keeps texts and /SERIAL", {"/SERIAL", "/P", "tty0", "/START", "/X"},
       {.port = "tty0", .serial = true, .info = true}},
      {"bare name gets the current directory", {"/F", "fw.frm"}, {.file = "/work/fw.frm"}},
      {"a name with a folder stays", {"/F", "sub/fw.frm"}, {.file = "sub/fw.frm"}},
      {"an absolute name stays", {"/f", "/tmp/x.frm"}, {.file = "/tmp/x.frm"}},
      {"/F last", {"/START", "/F"}, {.file = "/work/", .start = true}},
      {"/P last", {"/P"}, {}},
      {"argument taken whole", {"/P", " /START ", "/SF", "Log File.serial", "/SP", "/var/Log"},
       {.port = " /START ", .serialFile = "Log File.serial", .serialPath = "/var/Log"}},
      {"argument that looks like an option", {"/p", "/CLOSE"}, {.port = "/CLOSE"}},
      {"case of words does not matter, of arguments it does",
       {"/lastport", "/Start", "/p", "ttyUSB0", "/sEaRcH"},
       {.port = "ttyUSB0", .start = true, .lastPort = true, .search = true}},
      {"blanks around words", {"  /close\t", " /f ", "a.frm"}, {.file = "/work/a.frm", .close = true}},
      {"exact match only", {"/STARTX", "/S", "START", "/ START"}, {.info = true}},
      {"a repeated /F skips no argument", {"/F", "a", "/F", "b"}, {.file = "/work/a", .info = true}},
      {"/SF and /SP", {"/SF", "s.serial", "/SP", "dir"}, {.serialFile = "s.serial", .serialPath = "dir"}},
  };
  for (const auto& c : cases) {
    // The loop asserts every field, so a case that sets a field by mistake fails as well.
    const auto p = LoadParams(c.args, kCwd, PathStyle::kPosix);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.parFileName, c.e.file);
    EXPECT_EQ(p.parPortName, c.e.port);
    EXPECT_EQ(p.parSerialFile, c.e.serialFile);
    EXPECT_EQ(p.parSerialPath, c.e.serialPath);
    EXPECT_EQ(p.parAutoClose, c.e.autoClose);
    EXPECT_EQ(p.parClose, c.e.close);
    EXPECT_EQ(p.parAutoStart, c.e.start);
    EXPECT_EQ(p.parUseLastPort, c.e.lastPort);
    EXPECT_EQ(p.parSearch, c.e.search);
    EXPECT_EQ(p.parTrySerial, c.e.serial);
    EXPECT_EQ(p.parShowInfo, c.e.info);
  }
}

// The overload that fills a given params object resets every text and flag except parTrySerial,
// which stays true even though /SERIAL is not among the arguments.
TEST(LoadParams, ClearsEverythingButTrySerial) {
  CommandLineParams p;
  p.parFileName = p.parPortName = p.parSerialFile = p.parSerialPath = "old";
  p.parAutoClose = p.parClose = p.parAutoStart = p.parUseLastPort = p.parSearch = p.parShowInfo = true;
  p.parTrySerial = true;
  LoadParams({"/SEARCH"}, kCwd, p, PathStyle::kPosix);
  EXPECT_TRUE(p.parFileName.empty() && p.parPortName.empty() && p.parSerialFile.empty() &&
              p.parSerialPath.empty());
  EXPECT_FALSE(p.parAutoClose || p.parClose || p.parAutoStart || p.parUseLastPort || p.parShowInfo);
  EXPECT_TRUE(p.parSearch);
  EXPECT_TRUE(p.parTrySerial);
}

// "/F" as a Windows script writes it: a bare name (no backslash, no colon) is
// taken from the current folder, anything else is the caller's own.
TEST(LoadParams, WindowsPackageNames) {
  // A bare name is joined to "C:\work" with a backslash; a name holding a backslash or a colon (a
  // drive-relative "D:fw.frm", a UNC path) is left as given.
  const struct {
    const char* given;
    const char* expected;
  } cases[] = {
      {"fw.frm", "C:\\work\\fw.frm"},
      {"sub\\fw.frm", "sub\\fw.frm"},
      {"C:\\fw\\unit.frm", "C:\\fw\\unit.frm"},
      {"D:fw.frm", "D:fw.frm"},
      {"\\\\server\\share\\fw.frm", "\\\\server\\share\\fw.frm"},
      // A slash is no folder part for the rule; Windows opens the result all the same.
      {"sub/fw.frm", "C:\\work\\sub/fw.frm"},
      {"", "C:\\work\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(LoadParams({"/F", c.given}, "C:\\work", PathStyle::kWindows).parFileName, c.expected);
  }
  // /F as the last word, with no argument, gives the folder and its separator, as an empty name
  // does.
  EXPECT_EQ(LoadParams({"/START", "/F"}, "C:\\work", PathStyle::kWindows).parFileName, "C:\\work\\");
}

// The help text is checked line by line, each line ending in CR LF.
TEST(HelpText, ThirteenLinesWithCrLf) {
  const std::string& t = HelpText();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t at; (at = t.find("\r\n", start)) != std::string::npos; start = at + 2)
    lines.push_back(t.substr(start, at - start));
  // The loop stops after the last CR LF found; start reaches the size only if nothing follows it.
  EXPECT_EQ(start, t.size()) << "the last line ends in CR LF too";
  ASSERT_EQ(lines.size(), 13u);
  // No CR or LF left alone inside a line.
  for (const auto& l : lines) EXPECT_EQ(l.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(lines[0], "Comand line parameters:");
  EXPECT_EQ(lines[1],
            "Loader.exe [/?] [/f filename] [/p Portname] [/LastPort] [/start] [/AutoClose] [/Close] [/Search]");
  EXPECT_EQ(lines[2], "       [/?] [/help]  - for help");
  EXPECT_EQ(lines[8], "       [/AutoClose]  - close if data transfer success");
  // /SF names the log file, /SP its folder (the file name then comes from the
  // device), as the options act and the man page says.
  EXPECT_EQ(lines[11], "       [/sf FileName]- serial log file");
  EXPECT_EQ(lines[12], "       [/sp Folder]  - folder of serial log file (file name from the device)");
  // The caption is its own constant, apart from the text's first line.
  EXPECT_STREQ(kHelpCaption, "Command line parameters");
}

}  // namespace
}  // namespace varo

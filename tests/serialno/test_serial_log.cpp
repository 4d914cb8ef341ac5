// The serial log file: reading its numbers, display texts, the line format,
// where the file is, and appending to it.
#include <gtest/gtest.h>

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "serialno/serial_log.h"
#include "serialno/serial_settings.h"
#include "temp_dir.h"

namespace varo::serialno {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SerialLog, Reading) {
  struct Case {
    const char* name;
    std::string text;
    SerialLogSummary expected;
  };
  const Case cases[] = {
      {"5, 9, 7", "00005 01.01.26 a\r\n00009 02.01.26 b\r\n00007 03.01.26 c\r\n",
       {9, " 02.01.26 b", 7, " 03.01.26 c"}},
      {"only 65535 and -1", "65535 x\r\n-1 y\r\n", {-1, "", -1, ""}},
      {"two equal maxima", "3 first\r\n3 second\r\n", {3, " first", 3, " second"}},
      {"blank line in the middle", "4 a\r\n\r\n   \r\n6 b\r\n", {6, " b", 6, " b"}},
      {"blank lines at the end", "4 a\r\n6 b\r\n\r\n\r\n", {6, " b", 0, ""}},
      {"no line end after the last", "4 a\r\n6 b", {6, " b", 6, " b"}},
      {"signs, hex and trailing letters", "+3 p\r\n$10 h\r\n0x11 x\r\n12abc t\r\n", {17, " x", 12, " t"}},
      {"tabs before the number", "\t 8\tx\r\n", {8, "\tx", 8, "\tx"}},
      {"range ends", "0 zero\r\n65534 top\r\n65535 none\r\n", {65534, " top", 65534, " top"}},
      {"no digits counts for nothing", "abc d\r\n2 two\r\nxyz\r\n", {2, " two", 2, " two"}},
      {"LF only", "1 a\n2 b\n", {2, " b", 2, " b"}},
      {"empty file", "", {-1, "", -1, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadSerialLogText(c.text), c.expected);
  }
}

TEST(SerialLog, DisplayTextsAndLines) {
  EXPECT_EQ(FormatSerial(42), "00042");
  EXPECT_EQ(FormatSerial(0), "00000");
  EXPECT_EQ(FormatSerial(123456), "123456");
  EXPECT_EQ(SerialDisplayLine(9, " 02.01.26 b"), "No 00009:  02.01.26 b");
  EXPECT_EQ(SerialDisplayLine(-1, "x"), "<>");
  EXPECT_EQ(SerialLogLine(42, "15.12.26", "a\tb\r"), "00042 15.12.26 a b ");
  EXPECT_EQ(SerialLogLine(7, "d", ""), "00007 d ");
}

TEST(SerialLog, FileNameStaysInItsFolder) {
  struct Case {
    const char* name;
    std::string file, path, ident, def;
    std::string expected, pathAfter;
    bool fromDefault;
  };
  const Case cases[] = {
      {"file option as it is", "/x/y.log", "/dir", "ID", "/def/", "/x/y.log", "/dir", false},
      {"folder option gets its separator", "", "/dir", "  VARO-DEMO ", "/def/", "/dir/VARO-DEMO.serial", "/dir/",
       false},
      {"default folder", "", "", "VARO-DEMO", "/def/", "/def/VARO-DEMO.serial", "", true},
      {"no identification", "", "", "  ", "/def/", "", "", true},
      {"climbing out", "", "/dir/", "../../etc/passwd", "/def/", "/dir/....etcpasswd.serial", "/dir/", false},
      {"only dots", "", "", "..", "/def/", "", "", true},
      {"forbidden characters", "", "", "a:b*c?d\"e<f>g|h\\i\x01", "/def/", "/def/abcdefghi.serial", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    bool fromDefault = !c.fromDefault;
    EXPECT_EQ(SerialLogFileName(c.file, path, c.ident, c.def, fromDefault), c.expected);
    EXPECT_EQ(path, c.pathAfter);
    EXPECT_EQ(fromDefault, c.fromDefault);
    if (!c.expected.empty() && c.file.empty()) {
      const std::string folder = c.path.empty() ? c.def : c.pathAfter;
      EXPECT_EQ(fs::path(c.expected).parent_path().string() + "/", folder);
    }
  }
}

TEST(SerialLog, AppendsWholeLinesWithCrLf) {
  TempDir dir;
  const std::string log = dir.Path() + "/a.serial";
  std::string error;
  EXPECT_FALSE(AppendSerialLogLine(log, "00001 d x", false, error));  // no file: not made up
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  ASSERT_TRUE(CreateSerialLog(log, error)) << error;
  ASSERT_TRUE(AppendSerialLogLine(log, "00001 d x", false, error)) << error;
  {
    SerialLogLock lock(log);
    ASSERT_TRUE(lock.Locked()) << lock.Error();
    ASSERT_TRUE(AppendSerialLogLine(log, "00002 d y", true, error)) << error;
  }
  EXPECT_EQ(Slurp(log), "00001 d x\r\n00002 d y\r\n");
  EXPECT_FALSE(AppendSerialLogLine("", "x", false, error));
}

TEST(SerialLog, DefaultFolderSetting) {
  TempDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.Path()));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir.Path()));
  SetDefSerialPath("");
  const std::string programFolder = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(GetDefSerialPath(), programFolder);
  SetDefSerialPath("/srv/serials/");
  EXPECT_EQ(GetDefSerialPath(), "/srv/serials/");
  SetDefSerialPath("/srv/other");
  EXPECT_EQ(GetDefSerialPath(), "/srv/other/");
  // Kept where the program keeps its settings, under its own names.
  EXPECT_TRUE(fs::exists(dir.Path() + "/Korvane/VaroFirmWare.conf"));
  SetDefSerialPath("");
  EXPECT_EQ(GetDefSerialPath(), programFolder);
}

}  // namespace
}  // namespace varo::serialno

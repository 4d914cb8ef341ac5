// The serial log file: reading its numbers, display texts, the line format,
// where the file is, and appending to it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/machine_folder.h"
#include "serialno/serial_log.h"
#include "serialno/serial_settings.h"
#include "temp_dir.h"

namespace varo::serialno {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Reads the whole file in binary mode, so the CR LF pairs written to the log are compared byte for
// byte.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The summary's four fields are the highest number with the text after it, then the last line's
// number with its text; the text keeps its leading space.
TEST(SerialLog, Reading) {
  struct Case {
    const char* name;
    std::string text;
    SerialLogSummary expected;
  };
  // Worked example for the hex row: "0x11" reads as 17, the largest, so it is the maximum; the
  // last line "12abc t" gives 12, and the letters glued to the digits are dropped from the text. A
  // value of 65535 or -1 counts as no number, and trailing blank lines make the last number 0 with
  // empty text.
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
      {"byte-order mark", "\xEF\xBB\xBF" "7 a\r\n", {7, " a", 7, " a"}},
  };
  // The parser works on text alone, so no file is needed; each case compares all four fields of
  // the summary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadSerialLogText(c.text), c.expected);
  }
}

TEST(SerialLog, WhichNumbersTheLogHolds) {
  // The byte-order mark must be skipped for the first line's 1 to be read at all.
  const SerialLogSummary s = ReadSerialLogText("\xEF\xBB\xBF" "1 a\r\n65535 b\r\n65534 c\r\n3 d\r\n\r\n");
  EXPECT_TRUE(s.Holds(1));
  EXPECT_TRUE(s.Holds(3));
  EXPECT_TRUE(s.Holds(65534));
  EXPECT_FALSE(s.Holds(65535));
  EXPECT_FALSE(s.Holds(2));
  EXPECT_FALSE(s.Holds(0));  // the blank lines at the end count as a line with 0, but hold no number
  EXPECT_EQ(s.Last, 0);
}

// Numbers are padded to five digits and wider ones are left as they are; -1 is shown as "<>". A
// log line turns tabs and CRs in the info text into spaces, so "a\tb\r" becomes "a b " and the
// entry stays on one line.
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
  // A file option is used as given. Otherwise the name is the folder plus the trimmed
  // identification plus ".serial", and the folder gets a trailing separator written back into
  // path. Slashes and forbidden characters are removed, so "../../etc/passwd" becomes
  // "....etcpasswd". An identification of only spaces or dots gives an empty name.
  const Case cases[] = {
      {"file option as it is", "/x/y.log", "/dir", "ID", "/def/", "/x/y.log", "/dir", false},
      {"folder option gets its separator", "", "/dir", "  VARO-DEMO ", "/def/", "/dir/VARO-DEMO.serial", "/dir/",
       false},
      {"default folder", "", "", "VARO-DEMO", "/def/", "/def/VARO-DEMO.serial", "", true},
      {"Windows folder keeps its backslash", "", "C:\\serials\\", "VARO", "/def/", "C:\\serials\\VARO.serial",
       "C:\\serials\\", false},
      {"no identification", "", "", "  ", "/def/", "", "", true},
      {"climbing out", "", "/dir/", "../../etc/passwd", "/def/", "/dir/....etcpasswd.serial", "/dir/", false},
      {"only dots", "", "", "..", "/def/", "", "", true},
      {"forbidden characters", "", "", "a:b*c?d\"e<f>g|h\\i\x01", "/def/", "/def/abcdefghi.serial", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = c.path;
    // Starts as the opposite of the expected value, so the test sees the call set the flag in both
    // directions.
    bool fromDefault = !c.fromDefault;
    EXPECT_EQ(SerialLogFileName(c.file, path, c.ident, c.def, fromDefault), c.expected);
    EXPECT_EQ(path, c.pathAfter);
    EXPECT_EQ(fromDefault, c.fromDefault);
    // When the folder ends with '/', the built name must lie directly in that folder and not climb
    // out of it.
    const std::string folder = c.path.empty() ? c.def : c.pathAfter;
    if (!c.expected.empty() && c.file.empty() && folder.back() == '/') {
      EXPECT_EQ(fs::path(c.expected).parent_path().string() + "/", folder);
    }
  }
}

TEST(SerialLog, AppendsWholeLinesWithCrLf) {
  TempDir dir;
  const std::string log = dir.Path() + "/a.serial";
  std::string error;
  // A missing file is not created here, and the error carries the system's reason.
  EXPECT_FALSE(AppendSerialLogLine(log, "00001 d x", false, error));  // no file: not made up
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  ASSERT_TRUE(CreateSerialLog(log, error)) << error;
  ASSERT_TRUE(AppendSerialLogLine(log, "00001 d x", false, error)) << error;
  {
    SerialLogLock lock(log);
    ASSERT_TRUE(lock.Locked()) << lock.Error();
    // The flag is passed as true while a SerialLogLock on the same file is held by this scope.
    ASSERT_TRUE(AppendSerialLogLine(log, "00002 d y", true, error)) << error;
  }
  EXPECT_EQ(Slurp(log), "00001 d x\r\n00002 d y\r\n");
  // An empty path is refused.
  EXPECT_FALSE(AppendSerialLogLine("", "x", false, error));
}

// A last line without a line end is ended before the new line, so the new
// number is not glued to it where no reader finds it.
TEST(SerialLog, AppendEndsAnUnterminatedLastLine) {
  TempDir dir;
  const std::string log = dir.Path() + "/a.serial";
  struct Case {
    const char* name;
    std::string before, after;
  };
  const Case cases[] = {
      {"no line end", "00005 x", "00005 x\r\n00006 d y\r\n"},
      {"a lone CR", "00005 x\r", "00005 x\r\n00006 d y\r\n"},
      {"LF only", "00005 x\n", "00005 x\n00006 d y\r\n"},
      {"empty", "", "00006 d y\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << c.before;
    // Opens the log and holds its lock for the whole case, so the trial, the append and the read
    // all go through one handle.
    LockedSerialLog locked(log);
    ASSERT_TRUE(locked.Ok()) << locked.Error();
    ASSERT_TRUE(locked.TryAppend("00006 d y")) << locked.Error();
    EXPECT_EQ(Slurp(log), c.before);  // a trial leaves nothing
    // A line end is added first only when the file does not already end in LF: "00005 x" gets CR
    // LF and a lone CR gets its LF. An LF-only ending or an empty file gets nothing added before
    // the new line.
    ASSERT_TRUE(locked.Append("00006 d y")) << locked.Error();
    EXPECT_EQ(Slurp(log), c.after);
    SerialLogSummary s;
    // Rereads through the same lock; the new line must be found as the last number, 6.
    ASSERT_TRUE(locked.Read(s)) << locked.Error();
    EXPECT_EQ(s.Last, 6);
  }
}

// A write cut short (disk full, quota, file-size limit) leaves no fragment:
// the file is cut back to its size before the append.
TEST(SerialLog, ShortWriteLeavesTheLogAsItWas) {
  TempDir dir;
  const std::string log = dir.Path() + "/a.serial";
  const std::string before = "00005 x\r\n";
  // Both the trial and the real append must leave no partial bytes behind.
  for (const bool trial : {false, true}) {
    SCOPED_TRACE(trial ? "trial" : "append");
    std::ofstream(log, std::ios::binary | std::ios::trunc) << before;
    // The file-size limit is set in a forked child, so it binds only that process and not the test
    // runner.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead
      // of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      // Four bytes of room is fewer than the 11 bytes of "00006 d y\r\n", so the write is cut
      // short.
      const rlimit limit{before.size() + 4, before.size() + 4};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      LockedSerialLog locked(log);
      const bool ok = trial ? locked.TryAppend("00006 d y") : locked.Append("00006 d y");
      // Exit 0 means the append succeeded, 1 means it failed and named the size limit, 2 means it
      // failed for another reason, and 3 means the limit could not be set.
      _exit(ok ? 0 : locked.Error().find("File too large") != std::string::npos ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);  // failed, and said why
    EXPECT_EQ(Slurp(log), before);
  }
}

TEST(SerialLog, LockedLogRefusesWhatCannotBeWritten) {
  TempDir dir;
  const std::string folder = dir.Path() + "/folder.serial";
  fs::create_directory(folder);
  const struct {
    const char* name;
    std::string path;
    const char* error;
  } cases[] = {
      {"missing", dir.Path() + "/none.serial", "No such file"},
      {"a folder", folder, "Is a directory"},
      {"no name", "", "no serial log file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor itself detects an unusable path: Ok() is false and Error() says why.
    LockedSerialLog locked(c.path);
    EXPECT_FALSE(locked.Ok());
    EXPECT_NE(locked.Error().find(c.error), std::string::npos) << locked.Error();
  }
}

// Installed, the program's folder is /usr/bin: the machine-wide folder takes
// its place once the package has made it.
TEST(SerialLog, DefaultFolderWithoutASetting) {
  TempDir dir;
  const std::string machine = dir.Path() + "/machine/";
  const std::string program = dir.Path() + "/bin/";
  fs::create_directory(program);
  struct Case {
    const char* name;
    bool machineThere;
    std::string machine, program, expected;
  };
  const Case cases[] = {
      {"installed: the machine folder", true, machine, program, machine},
      {"build tree or portable copy: its own folder", false, machine, program, program},
      {"own folder not writable: the machine folder, for the error to name", false, machine, "/proc/", machine},
      {"own folder gone: the machine folder", false, machine, dir.Path() + "/gone/", machine},
      {"no machine folder known: the own folder", false, "", "/proc/", "/proc/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the machine folder, so only machineThere decides whether it exists.
    fs::remove_all(machine);
    if (c.machineThere) fs::create_directory(machine);
    // "/proc/" stands for a program folder that cannot be written to.
    EXPECT_EQ(DefaultSerialFolder(c.machine, c.program), c.expected);
  }
  EXPECT_TRUE(FolderWritable(program));
  EXPECT_FALSE(FolderWritable("/proc/"));
  EXPECT_FALSE(FolderWritable(program + "missing/"));
  // FolderWritable checks by writing into the folder, so it must remove whatever it wrote there.
  EXPECT_TRUE(fs::is_empty(program)) << "the write test leaves nothing behind";
}

TEST(SerialLog, DefaultFolderSetting) {
  TempDir dir;
  // Both settings formats are pointed at the temporary folder, so the test never reads or changes
  // the user's real settings.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(dir.Path()));
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir.Path()));
  // An empty setting means no setting, so the default folder is used.
  SetDefSerialPath("");
  // The build tree's own folder, unless this machine has the package's folder.
  const std::string programFolder = fs::is_directory(MachineSerialFolder())
                                        ? MachineSerialFolder()
                                        : fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(GetDefSerialPath(), programFolder);
  SetDefSerialPath("/srv/serials/");
  EXPECT_EQ(GetDefSerialPath(), "/srv/serials/");
  // A folder without a trailing separator is stored with one added.
  SetDefSerialPath("/srv/other");
  EXPECT_EQ(GetDefSerialPath(), "/srv/other/");
  // Kept where the program keeps its settings, under its own names.
  EXPECT_TRUE(fs::exists(dir.Path() + "/Korvane/VaroFirmWare.conf"));
  SetDefSerialPath("");
  EXPECT_EQ(GetDefSerialPath(), programFolder);
}

}  // namespace
}  // namespace varo::serialno

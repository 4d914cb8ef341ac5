// Only serial ttys are opened: every other node a name can lead to is refused
// by its type and device number, before any opening, with what it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "serial/ComPort31.h"
#include "serial/platform/serial_tty_linux.h"
#include "serial/serial_port.h"
#include "temp_dir.h"

namespace varo::serial {
namespace {

using test::PtyPair;
using test::TempDir;

struct Case {
  std::string name;
  std::string path;
  bool serial;
  int code;          // 0 for a serial tty
  std::string what;  // the start of what a refused path is said to be
};

std::vector<Case> Cases(const PtyPair& pty, const TempDir& dir) {
  const std::string d = dir.Path();
  std::ofstream(d + "/file") << "not a port";
  std::filesystem::create_directory(d + "/folder");
  mkfifo((d + "/fifo").c_str(), 0600);
  std::filesystem::create_symlink(pty.SlavePath(), d + "/link-to-pty");
  std::filesystem::create_symlink("/dev/null", d + "/link-to-null");
  std::filesystem::create_symlink(d + "/gone", d + "/dangling");
  std::vector<Case> cases = {
      {"pty slave", pty.SlavePath(), true, 0, ""},
      {"link to a pty slave", d + "/link-to-pty", true, 0, ""},
      {"null", "/dev/null", false, ENOTTY, "a character device (1:3"},
      {"zero", "/dev/zero", false, ENOTTY, "a character device (1:5"},
      {"full", "/dev/full", false, ENOTTY, "a character device (1:7"},
      {"link to null", d + "/link-to-null", false, ENOTTY, "a character device (1:3"},
      {"controlling terminal", "/dev/tty", false, ENOTTY, "a console or terminal device (5:0)"},
      {"pty master multiplexer", "/dev/ptmx", false, ENOTTY, "a console or terminal device (5:2)"},
      {"regular file", d + "/file", false, ENOTTY, "a regular file"},
      {"folder", d + "/folder", false, ENOTTY, "a folder"},
      {"named pipe", d + "/fifo", false, ENOTTY, "a named pipe"},
      {"missing", d + "/missing", false, ENOENT, ""},
      {"dangling link", d + "/dangling", false, ENOENT, ""},
  };
  // Devices that act on being opened, where this machine has them.
  for (const char* acting : {"/dev/watchdog", "/dev/watchdog0", "/dev/cpu_dma_latency"}) {
    if (std::filesystem::exists(acting)) cases.push_back({acting, acting, false, ENOTTY, "a character device (10:"});
  }
  return cases;
}

TEST(SerialTty, EveryKindOfNodeTold) {
  PtyPair pty;
  TempDir dir;
  for (const Case& c : Cases(pty, dir)) {
    SCOPED_TRACE(c.name);
    const detail::TtyExamination t = detail::ExamineTty(c.path);
    EXPECT_EQ(t.serial, c.serial);
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(t.what.substr(0, c.what.size()), c.what) << t.what;

    SerialPort port;
    EXPECT_EQ(port.Open(c.path), c.serial) << SystemErrorText(port.LastError());
    if (!c.serial) {
      EXPECT_EQ(port.LastError(), c.code);
    }
  }
}

TEST(SerialTty, OpeningErrorNamesThePathAndWhatItIs) {
  PtyPair pty;
  TempDir dir;
  for (const Case& c : Cases(pty, dir)) {
    if (c.serial || c.code != ENOTTY) continue;
    SCOPED_TRACE(c.name);
    tComParam param = DefaultDeviceComParam;
    param.Name = c.path;
    tRSTerminal term(param, false);
    EXPECT_FALSE(term.Initialized());
    const std::string said = c.path + " is " + c.what;
    EXPECT_NE(term.ErrorMSG().find(said), std::string::npos) << term.ErrorMSG();
    EXPECT_NE(term.ErrorMSG().find(", not a serial port; it was not opened."), std::string::npos) << term.ErrorMSG();
  }
}

// Whether anyone opened the watched paths since the last call.
class OpenWatch {
 public:
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { close(fd_); }
  bool Add(const std::string& path) { return inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0; }
  bool Opened() {
    alignas(inotify_event) char buf[4096];
    bool opened = false;
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) opened = true;
    return opened;
  }

 private:
  int fd_;
};

TEST(SerialTty, RefusedNodesAreNeverOpened) {
  TempDir dir;
  const std::string file = dir.Path() + "/file", fifo = dir.Path() + "/fifo";
  std::ofstream(file) << "not a port";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {file, fifo}) {
    SCOPED_TRACE(path);
    OpenWatch watch;
    ASSERT_TRUE(watch.Add(path));
    SerialPort port;
    EXPECT_FALSE(port.Open(path));
    EXPECT_FALSE(watch.Opened()) << "the port was opened before it was known to be no tty";
    // The watch sees an opening: the check above could fail.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(watch.Opened());
  }
}

}  // namespace
}  // namespace varo::serial

// Advice for ports that will not open: the texts for each kind of failure, and
// the holder of a busy port found in /proc.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "serial/ComPort31.h"
#include "serial/open_diagnosis.h"
#include "temp_dir.h"

namespace varo::serial {
namespace {

using test::PtyPair;
using test::TempDir;

// Checks the advice added to a failed port open. A table of hand-built OpenFailureFacts, made by
// the small builders below, is run through OpenFailureAdvice, and each case's text is checked for
// phrases that must appear in order and phrases that must not. The other tests use real objects: a
// forked child that holds a pty slave open and locked under a chosen process name, a file given a
// group this process is not in, and paths that are missing or are not ttys. They check that
// FindPortHolders, GatherOpenFailureFacts and tRSTerminal's ErrorMSG report them, with the
// terminal's own text first and the advice after a newline.
OpenFailureFacts Facts(const std::string& path) {
  OpenFailureFacts f;
  f.path = path;
  return f;
}

// The four values fill access in the order the struct declares them: group name, permission bits,
// whether this process has the group, and whether the user has it.
OpenFailureFacts Access(std::string group, unsigned mode, bool process_in_group, bool user_in_group) {
  OpenFailureFacts f = Facts("/dev/ttyUSB0");
  f.access = {std::move(group), mode, process_in_group, user_in_group};
  return f;
}

// With usb set, the ids 0x0403 and 0x6001 appear in the ModemManager advice as idVendor "0403" and
// idProduct "6001". Without usb, the table expects a rule matching every tty and no idVendor.
OpenFailureFacts Held(std::vector<PortHolder> holders, bool usb = false) {
  OpenFailureFacts f = Facts("/dev/ttyUSB0");
  f.holders = std::move(holders);
  if (usb) {
    f.vid = 0x0403;
    f.pid = 0x6001;
  }
  return f;
}

// The kind is quoted into the advice, so "a regular file" gives "/tmp/x is a regular file, not a
// serial port".
OpenFailureFacts NoTty(std::string path, std::string kind) {
  OpenFailureFacts f = Facts(std::move(path));
  f.node_kind = std::move(kind);
  return f;
}

// Each present port is printed on its own line after "Ports present now:", indented by two spaces.
// An empty list gives "No serial port is present now." instead.
OpenFailureFacts Missing(std::string path, std::vector<std::string> present) {
  OpenFailureFacts f = Facts(std::move(path));
  f.present_ports = std::move(present);
  return f;
}

// EPERM and EWOULDBLOCK must read like EACCES and EBUSY, so both appear as codes of their own in
// the table.
TEST(OpenFailureAdvice, TextsByErrorCode) {
  struct Case {
    const char* name;
    int code;
    OpenFailureFacts facts;
    std::vector<std::string> says;     // each must appear, in this order
    std::vector<std::string> never;    // none may appear
  };
  const Case cases[] = {
      {"not in the group", EACCES, Access("dialout", 0660, false, false),
       {"/dev/ttyUSB0 belongs to group \"dialout\"", "sudo usermod -aG dialout $USER", "log out and in again"},
       {"newgrp"}},
      {"EPERM reads the same", EPERM, Access("uucp", 0660, false, false),
       {"group \"uucp\"", "sudo usermod -aG uucp $USER"}, {}},
      {"joined since logging in", EACCES, Access("dialout", 0660, false, true),
       {"joined it after logging in", "log out and in again", "newgrp dialout"}, {"usermod"}},
      {"owner only: joining the group would not help", EACCES, Access("root", 0600, false, false),
       {"/dev/ttyUSB0 is open to its owner only (permissions 0600, group \"root\")", "udev rule",
        "MODE=\"0660\""},
       {"usermod", "newgrp"}},
      {"group may only read", EACCES, Access("dialout", 0640, true, true), {"open to its owner only"}, {"usermod"}},
      {"in the group, mode allows", EACCES, Access("dialout", 0660, true, true), {"security policy"}, {"usermod"}},
      {"node cannot be examined", EACCES, Access("", 0, false, false),
       {"This user may not open /dev/ttyUSB0", "read and write access"}, {"group"}},
      {"held by ModemManager of a known adapter", EBUSY, Held({{812, "ModemManager"}}, true),
       {"/dev/ttyUSB0 is held open by ModemManager (pid 812).", "sudo systemctl disable --now ModemManager",
        "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
        "/etc/udev/rules.d/", "replug"},
       {"brltty", "Close it there"}},
      {"held by ModemManager, adapter unknown", EBUSY, Held({{812, "ModemManager"}}),
       {"SUBSYSTEM==\"tty\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""}, {"idVendor"}},
      {"held by brltty", EBUSY, Held({{90, "brltty"}}),
       {"held open by brltty (pid 90).", "sudo apt remove brltty", "brltty-udev.service", "replug"},
       {"ModemManager probes"}},
      {"held by two others", EBUSY, Held({{7, "minicom"}, {9, "screen"}}),
       {"held open by minicom (pid 7), screen (pid 9). Close it there"}, {"ModemManager probes", "brltty takes"}},
      {"holder not visible", EBUSY, Held({}), {"in use by another program", "only by root", "ModemManager and brltty"},
       {"pid"}},
      {"EWOULDBLOCK counts as busy", EWOULDBLOCK, Held({{7, "minicom"}}), {"held open by minicom (pid 7)"}, {}},
      {"missing, ports present", ENOENT, Missing("/dev/ttyUSB3", {"/dev/ttyUSB0 (FT232R, 0403:6001)", "/dev/ttyS0"}),
       {"/dev/ttyUSB3 does not exist", "Ports present now:\n  /dev/ttyUSB0 (FT232R, 0403:6001)\n  /dev/ttyS0"},
       {"No serial port"}},
      {"missing, nothing present", ENOENT, Missing("/dev/ttyUSB3", {}),
       {"/dev/ttyUSB3 does not exist", "No serial port is present now."}, {"Ports present"}},
      {"device gone", ENODEV, Missing("/dev/ttyACM0", {"/dev/ttyS0"}), {"/dev/ttyACM0 has no device behind it",
                                                                         "\n  /dev/ttyS0"}, {"does not exist"}},
      {"no name", ENOENT, Missing("", {}), {"No port was named.", "No serial port is present now."}, {}},
      {"no serial port", ENOTTY, NoTty("/tmp/x", "a regular file"),
       {"/tmp/x is a regular file, not a serial port; it was not opened."}, {"does not exist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = OpenFailureAdvice(c.code, c.facts);
    // The search start moves past each match, so the phrases in says must appear in order and must
    // not overlap. A missing phrase leaves the start where it was, so the phrases after it are
    // still checked.
    std::size_t at = 0;
    for (const std::string& s : c.says) {
      const std::size_t found = text.find(s, at);
      EXPECT_NE(found, std::string::npos) << "wanted [" << s << "] in:\n" << text;
      if (found != std::string::npos) at = found + s.size();
    }
    // Forbidden phrases are searched for in the whole text, not just after the last match.
    for (const std::string& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s << " in:\n" << text;
  }
  // Failures a person cannot mend get nothing added.
  for (int code : {0, EIO, EINVAL}) EXPECT_EQ(OpenFailureAdvice(code, Held({{7, "minicom"}})), "") << code;
}

// A child process that holds a port open and locked, under a name of our
// choice, until it is told to go.
class PortHoldingChild {
 public:
  // Two close-on-exec pipes connect parent and child. The child reports on ready whether it opened
  // and locked the port, then blocks reading stop. When the parent closes stop's write end, that
  // read returns end of file and the child exits.
  PortHoldingChild(const std::string& path, const char* name) {
    int ready[2], stop[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      // This sets the name shown as the process's comm in /proc, which is what the holder search
      // reports. The kernel keeps at most 15 characters of it.
      prctl(PR_SET_NAME, name);
      const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
      // LOCK_NB makes a lock held elsewhere fail at once with '0' rather than hang the
      // constructor.
      const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      char c = 0;
      (void)!::read(stop[0], &c, 1);  // returns when the parent closes its end
      _exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    stop_ = stop[1];
    char ok = 0;
    // If the child dies before writing, the read returns 0 and holding_ stays false, so the test's
    // assertion fails instead of blocking.
    holding_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  // Closing stop_ wakes the child, and waitpid reaps it. The test declares the child after the
  // pty, so the port is released before the pty is destroyed.
  ~PortHoldingChild() {
    ::close(stop_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  pid_t Pid() const { return pid_; }
  bool Holding() const { return holding_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool holding_ = false;
};

// The symlink has a by-id style name. The holder must be found under it as well as under the slave
// path, and the terminal's messages must use the name it was given.
TEST(OpenFailureDiagnosis, BusyPortNamesTheProcessThatHoldsIt) {
  PtyPair pty;
  TempDir dir;
  const std::string link = dir.Path() + "/usb-Varo_Adapter-if00-port0";
  std::filesystem::create_symlink(pty.SlavePath(), link);
  PortHoldingChild child(pty.SlavePath(), "ModemManager");
  ASSERT_TRUE(child.Holding());

  // Found under either name of the device.
  for (const std::string& name : {pty.SlavePath(), link}) {
    const auto holders = FindPortHolders(name);
    EXPECT_NE(std::find(holders.begin(), holders.end(), PortHolder{child.Pid(), "ModemManager"}), holders.end())
        << name;
  }

  tRSTerminal term(link, false);
  ASSERT_FALSE(term.Initialized());
  EXPECT_EQ(term.IOErrorCode(), static_cast<std::uint32_t>(EBUSY));
  // The terminal's own text first, unchanged; the advice after it.
  const std::string own = "Error at opening COM port " + link + "\r16:Device or resource busy";
  ASSERT_EQ(term.ErrorMSG().rfind(own + "\n", 0), 0u) << term.ErrorMSG();
  // The +1 skips the newline between the terminal's text and the advice.
  const std::string advice = term.ErrorMSG().substr(own.size() + 1);
  EXPECT_NE(advice.find(link + " is held open by "), std::string::npos) << advice;
  EXPECT_NE(advice.find("ModemManager (pid " + std::to_string(child.Pid()) + ")"), std::string::npos) << advice;
  EXPECT_NE(advice.find("ENV{ID_MM_DEVICE_IGNORE}=\"1\""), std::string::npos) << advice;
}

// The test skips when no suitable group exists or this process already has it, because then
// process_in_group would be true and the "belongs to group" text would not be expected.
TEST(OpenFailureDiagnosis, PermissionFactsComeFromTheNode) {
  // A node of a group this process is not in, readable by its owner only.
  const group* g = getgrnam("dialout");
  if (g == nullptr) g = getgrnam("nogroup");
  if (g == nullptr) GTEST_SKIP() << "neither dialout nor nogroup exists";
  // getgroups with a count of 0 returns how many supplementary groups there are, which sizes the
  // buffer for the second call.
  std::vector<gid_t> mine(static_cast<std::size_t>(getgroups(0, nullptr)));
  getgroups(static_cast<int>(mine.size()), mine.data());
  // The effective group is checked on its own because the supplementary list need not contain it.
  if (g->gr_gid == getegid() || std::find(mine.begin(), mine.end(), g->gr_gid) != mine.end())
    GTEST_SKIP() << "this process is in " << g->gr_name;
  const std::string groupName = g->gr_name;
  const gid_t gid = g->gr_gid;
  TempDir dir;
  const std::string node = dir.Path() + "/ttyUSB9";
  { std::ofstream(node) << ""; }
  ASSERT_EQ(chown(node.c_str(), geteuid(), gid), 0);
  ASSERT_EQ(chmod(node.c_str(), 0660), 0);

  const OpenFailureFacts facts = GatherOpenFailureFacts(node, EACCES);
  EXPECT_EQ(facts.access.group, groupName);
  EXPECT_EQ(facts.access.mode, 0660u);
  EXPECT_FALSE(facts.access.process_in_group);
  const std::string advice = DiagnoseOpenFailure(node, EACCES);
  EXPECT_EQ(advice.rfind(node + " belongs to group \"" + groupName + "\"", 0), 0u) << advice;
  // Nothing else is looked up for a refused permission.
  EXPECT_TRUE(facts.holders.empty());
  EXPECT_TRUE(facts.present_ports.empty());
}

TEST(OpenFailureDiagnosis, MissingPortListsThePortsThere) {
  tRSTerminal term("/dev/varo-no-such-port", false);
  // 2 is ENOENT. The advice after the newline must match DiagnoseOpenFailure exactly, so the
  // terminal adds nothing of its own.
  const std::string own = "Error at opening COM port /dev/varo-no-such-port\r2:No such file or directory";
  ASSERT_EQ(term.ErrorMSG().rfind(own + "\n", 0), 0u) << term.ErrorMSG();
  const std::string advice = term.ErrorMSG().substr(own.size() + 1);
  EXPECT_EQ(advice.rfind("/dev/varo-no-such-port does not exist", 0), 0u) << advice;
  EXPECT_EQ(advice, DiagnoseOpenFailure("/dev/varo-no-such-port", ENOENT));
  // A port that is no tty at all is told what it is.
  tRSTerminal notTty("/dev/null", false);
  EXPECT_EQ(notTty.ErrorMSG(), "Error at opening COM port /dev/null\r25:" + SystemErrorText(ENOTTY) + "\n" +
                                   DiagnoseOpenFailure("/dev/null", ENOTTY));
  // 25 above is ENOTTY. /dev/null is the character device 1:3, and the advice names it by those
  // numbers.
  EXPECT_EQ(DiagnoseOpenFailure("/dev/null", ENOTTY).rfind("/dev/null is a character device (1:3", 0), 0u);
}

}  // namespace
}  // namespace varo::serial

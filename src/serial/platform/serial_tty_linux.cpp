// A serial tty told from every other node by its type and device number: the
// kernel's tty class in sysfs, and a table of the serial majors where sysfs has
// no entry for it.
#include "serial/platform/serial_tty_linux.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace varo::serial::detail {

namespace {

// Unix98 pseudo-terminal slaves (/dev/pts/N) have no sysfs entry.
constexpr unsigned kPtySlaveFirst = 136;
constexpr unsigned kPtySlaveLast = 143;
// /dev/tty, /dev/console, /dev/ptmx; major 4 below minor 64: virtual consoles.
constexpr unsigned kTtyAux = 5;
constexpr unsigned kTtyMajor = 4;
constexpr unsigned kFirstSerialMinor = 64;
// Serial majors known without sysfs: ttyS, ttyACM, ttyUSB, ttyAMA and kin.
constexpr unsigned kSerialMajors[] = {kTtyMajor, 166, 188, 204};

std::string NodeKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "no device";
}

// The kernel's class of a character device ("tty", "mem", "misc"), "" when sysfs does not say.
std::string DeviceClass(unsigned major_number, unsigned minor_number) {
  std::error_code ec;
  const auto link = std::filesystem::read_symlink(
      "/sys/dev/char/" + std::to_string(major_number) + ":" + std::to_string(minor_number) + "/subsystem", ec);
  return ec ? std::string() : link.filename().string();
}

bool SerialMajor(unsigned major_number, unsigned minor_number) {
  for (unsigned m : kSerialMajors) {
    if (m == major_number) return major_number != kTtyMajor || minor_number >= kFirstSerialMinor;
  }
  return false;
}

}  // namespace

TtyExamination ExamineTty(const std::string& path) {
  TtyExamination t;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    t.code = errno;
    return t;
  }
  t.code = ENOTTY;
  if (!S_ISCHR(st.st_mode)) {
    t.what = NodeKind(st.st_mode);
    return t;
  }
  const unsigned maj = major(st.st_rdev), min = minor(st.st_rdev);
  const std::string number = std::to_string(maj) + ":" + std::to_string(min);
  const std::string cls = DeviceClass(maj, min);
  bool serial = false;
  if (maj >= kPtySlaveFirst && maj <= kPtySlaveLast) {
    serial = true;
  } else if (maj == kTtyAux || (maj == kTtyMajor && min < kFirstSerialMinor)) {
    t.what = "a console or terminal device (" + number + ")";
  } else if (cls.empty()) {
    serial = SerialMajor(maj, min);
  } else {
    serial = cls == "tty";
  }
  if (serial) {
    t = TtyExamination{true, 0, {}, st.st_rdev};
  } else if (t.what.empty()) {
    t.what = "a character device (" + number + (cls.empty() ? "" : ", class " + cls) + ")";
  }
  return t;
}

}  // namespace varo::serial::detail

// A slot pattern makes slots of serial ports only, however wide it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "station/slot_ports.h"
#include "pty_pair.h"
#include "temp_dir.h"

namespace varo {
namespace {

TEST(SlotPattern, MatchesSerialPortsOnly) {
  test::PtyPair pty;
  test::TempDir dir;
  const std::string d = dir.Path();
  std::filesystem::create_symlink(pty.SlavePath(), d + "/port-pty");
  std::filesystem::create_symlink("/dev/null", d + "/port-null");
  std::filesystem::create_symlink("/dev/zero", d + "/port-zero");
  std::filesystem::create_symlink("/dev/tty", d + "/port-tty");
  std::filesystem::create_symlink(d + "/gone", d + "/port-dangling");
  std::ofstream(d + "/port-file") << "x";
  ASSERT_EQ(mkfifo((d + "/port-fifo").c_str(), 0600), 0);
  EXPECT_EQ(SlotPattern(d + "/port-*").Present(), std::vector<std::string>{d + "/port-pty"});
  // The same pattern over /dev: its serial ports are all that match.
  for (const std::string& port : SlotPattern("/dev/*").Present()) {
    EXPECT_TRUE(port.rfind("/dev/tty", 0) == 0) << port;
    EXPECT_NE(port, "/dev/tty");
  }
}

}  // namespace
}  // namespace varo

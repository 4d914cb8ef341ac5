// Names of one port: the spellings a user, a script and the system use, and
// the names that lead to one device node.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_pair.h"
#include "serial/same_port.h"
#include "temp_dir.h"

namespace varo::serial {
namespace {

TEST(SamePort, NormalSpelling) {
  const std::pair<std::string, std::string> cases[] = {
      {"\\\\.\\COM12", "COM12"}, {"\\\\?\\com12", "COM12"}, {" com3\t", "COM3"},     {"COM", "COM"},
      {"COMX1", "COMX1"},        {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"ttyusb0", "ttyusb0"}, {"  ", ""},
      {"com3:", "COM3"},         {"\\\\.\\COM12:", "COM12"},   {"COM:", "COM:"},       {"ttyS0:", "ttyS0:"},
  };
  for (const auto& [name, normal] : cases) EXPECT_EQ(NormalPortName(name), normal) << name;
}

TEST(SamePort, NamesOfOneDevice) {
  test::TempDir dir;
  test::PtyPair pty, other;
  const std::string link = dir.Path() + "/usb-Varo_Adapter-if00-port0";
  std::filesystem::create_symlink(pty.SlavePath(), link);
  const std::string chain = dir.Path() + "/chain";
  std::filesystem::create_symlink(link, chain);
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {pty.SlavePath(), pty.SlavePath(), true},
      {pty.SlavePath(), link, true},
      {chain, pty.SlavePath(), true},
      {pty.SlavePath(), other.SlavePath(), false},
      {link, other.SlavePath(), false},
      {dir.Path() + "/missing", dir.Path() + "/missing2", false},
      {"", pty.SlavePath(), false},
      {"COM3", "\\\\.\\com3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(SamePort(c.a, c.b), c.same);
    EXPECT_EQ(SamePort(c.b, c.a), c.same);
  }
}

TEST(SamePort, DistinctPortsKeepsTheFirstNameOfEachDevice) {
  test::TempDir dir;
  test::PtyPair a, b;
  const std::string link = dir.Path() + "/by-id-a";
  std::filesystem::create_symlink(a.SlavePath(), link);
  std::vector<DuplicatePort> dropped;
  const auto kept = DistinctPorts({link, b.SlavePath(), a.SlavePath(), b.SlavePath(), link}, &dropped);
  EXPECT_EQ(kept, (std::vector<std::string>{link, b.SlavePath()}));
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_EQ(dropped[0].name, a.SlavePath());
  EXPECT_EQ(dropped[0].same_as, link);
  EXPECT_EQ(dropped[1].same_as, b.SlavePath());
  EXPECT_EQ(dropped[2].same_as, link);
}

}  // namespace
}  // namespace varo::serial

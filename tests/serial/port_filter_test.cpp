// Port filters: reading the text, and picking ports from a fixed list of records.
#include <gtest/gtest.h>

#include "serial/port_filter.h"

namespace varo::serial {
namespace {

PortIdentity Usb(std::string path, std::uint16_t vid, std::uint16_t pid, std::string serial) {
  PortIdentity p;
  p.path = std::move(path);
  p.transport = "usb";
  p.vid = vid;
  p.pid = pid;
  p.serial_number = std::move(serial);
  return p;
}

PortIdentity Native(std::string path) {
  PortIdentity p;
  p.path = std::move(path);
  p.transport = "native";
  return p;
}

TEST(PortFilterText, ReadsKeysAndRefusesWhatItCannotRead) {
  struct Good {
    const char* text;
    PortFilter filter;
  };
  const Good good[] = {
      {"vid=0403,pid=6001", {0x0403, 0x6001, std::nullopt}},
      {"vid=0x0403,pid=6001,serial=A50285BI", {0x0403, 0x6001, "A50285BI"}},
      {"pid=ea60", {std::nullopt, 0xEA60, std::nullopt}},
      {"serial=0001", {std::nullopt, std::nullopt, "0001"}},
      {"vid=403", {0x0403, std::nullopt, std::nullopt}},
      {"serial=a=b", {std::nullopt, std::nullopt, "a=b"}},  // only the first '=' splits
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(ParsePortFilter(g.text), g.filter);
  }
  EXPECT_EQ(PortFilterText(ParsePortFilter("vid=0X403,serial=X1,pid=6001")), "vid=0403,pid=6001,serial=X1");

  const char* bad[] = {"",          "vid",           "vid=",        "vid=04030", "vid=xyz", "vid=0403,",
                       "vid=1,vid=2", "product=FT232R", "serial=",    ",pid=6001", "vid=-1",  "VID=0403"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParsePortFilter(text), PortFilterError);
  }
}

TEST(PortFilterMatch, PicksEveryPortWhoseAdapterHasAllTheValues) {
  const std::vector<PortIdentity> ports = {
      Native("/dev/ttyS0"),
      Usb("/dev/ttyUSB0", 0x0403, 0x6001, "A50285BI"),
      Usb("/dev/ttyUSB1", 0x0403, 0x6015, "DN05XYZ"),
      Usb("/dev/ttyUSB2", 0x0403, 0x6001, "A7004Q1"),
      Usb("/dev/ttyACM0", 0x2341, 0x0043, ""),
  };
  struct Case {
    const char* filter;
    std::vector<std::string> picked;
  };
  const Case cases[] = {
      {"vid=0403,pid=6001", {"/dev/ttyUSB0", "/dev/ttyUSB2"}},
      {"vid=0403", {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}},
      {"vid=0403,pid=6001,serial=A7004Q1", {"/dev/ttyUSB2"}},
      {"serial=a7004q1", {}},  // serial numbers compare exactly
      {"vid=0403,pid=6001,serial=DN05XYZ", {}},
      {"pid=0043", {"/dev/ttyACM0"}},
      {"vid=1a86,pid=7523", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(MatchingPorts(ParsePortFilter(c.filter), ports), c.picked);
  }
  // The filter written for a port picks it, and no other with the same ids.
  EXPECT_EQ(PortFilterText(FilterFor(ports[3])), "vid=0403,pid=6001,serial=A7004Q1");
  EXPECT_EQ(MatchingPorts(FilterFor(ports[3]), ports), std::vector<std::string>{"/dev/ttyUSB2"});
  EXPECT_EQ(PortFilterText(FilterFor(ports[4])), "vid=2341,pid=0043");
  // A port without USB identity matches no filter, not even one that asks
  // only for an empty serial.
  EXPECT_FALSE(PortMatches(PortFilter{}, ports[0]));
  EXPECT_TRUE(PortMatches(PortFilter{}, ports[4]));
}

}  // namespace
}  // namespace varo::serial

// Filling the port lists, and the system's own list.
#include <gtest/gtest.h>

#include <filesystem>

#include "serial/ComSetupFrm.h"

namespace varo::serial {
namespace {

using Strings = std::vector<std::string>;

// Only the name and description are set; the USB fields stay empty, which the UsbId test relies on
// for its empty result.
PortInfo Port(const char* name, const char* description) {
  PortInfo p;
  p.name = name;
  p.description = description;
  return p;
}

// Each case checks that both output lists come back replaced, not appended to, and aligned by
// index: entry i of the description list belongs to entry i of the port list.
TEST(EnumComPortsFill, ListsStayAligned) {
  const std::vector<PortInfo> ports = {Port("COM3", "\\Device\\Serial2"), Port("COM1", "\\Device\\Serial0"),
                                       Port("COM10", "USB A"), Port("com2", "USB B")};
  struct Case {
    const char* what;
    std::vector<PortInfo> ports;
    bool sorted;
    Strings list;
    Strings names;
  };
  // The sorted case shows the order ignores letter case and compares text, not numbers: COM1,
  // COM10, com2, COM3.
  const Case cases[] = {
      {"system order", ports, false, {"COM3", "COM1", "COM10", "com2"},
       {"\\Device\\Serial2", "\\Device\\Serial0", "USB A", "USB B"}},
      {"sorted list", ports, true, {"COM1", "COM10", "com2", "COM3"},
       {"\\Device\\Serial0", "USB A", "USB B", "\\Device\\Serial2"}},
      {"no port", {}, false, {}, {}},
      {"no port, sorted", {}, true, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Strings list = {"old"};
    Strings names = {"old", "older"};
    FillComPortLists(c.ports, &list, &names, c.sorted);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(names, c.names);
    Strings alone = {"old"};
    // A null description list is allowed; the port list is filled exactly as before.
    FillComPortLists(c.ports, &alone, nullptr, c.sorted);
    EXPECT_EQ(alone, c.list);
  }
}

TEST(EnumComPortsFill, WithoutAListNothingChanges) {
  Strings names = {"kept"};
  // With no port list to fill, the description list is left untouched as well.
  FillComPortLists({Port("COM1", "x")}, nullptr, &names);
  EXPECT_EQ(names, Strings{"kept"});
  EnumComPorts(nullptr, &names);
  EXPECT_EQ(names, Strings{"kept"});
}

TEST(EnumComPortsSystem, NamesAreDevicesToOpen) {
  const auto ports = ListPortInfo();
  Strings list = {"stale"};
  Strings names = {"stale"};
  // Both lists start with a stale entry, so the checks see them rebuilt from the live system in
  // the same order as ListPortInfo.
  EnumComPorts(&list, &names);
  ASSERT_EQ(list.size(), names.size());
  EXPECT_EQ(list.size(), ports.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(std::filesystem::exists(list[i])) << list[i];
    EXPECT_EQ(list[i], ports[i].name);
    EXPECT_EQ(names[i], ports[i].description);
    // A port has USB id text exactly when it has a vendor id.
    EXPECT_EQ(UsbIdText(ports[i]).empty(), !ports[i].usbVid.has_value()) << list[i];
  }
}

TEST(UsbId, HexPairOrNothing) {
  PortInfo p = Port("/dev/ttyUSB0", "FT232R USB UART");
  EXPECT_EQ(UsbIdText(p), "");
  p.usbVid = 0x0403;
  p.usbPid = 0x6001;
  EXPECT_EQ(UsbIdText(p), "0403:6001");
}

}  // namespace
}  // namespace varo::serial

// A station slot's numbering opens its port through the slot's link factory:
// scripted devices on a virtual clock, the log in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "package/package_loading.h"
#include "scripted_registers.h"
#include "serialno/serial_log.h"
#include "station/slot_device_work.h"
#include "station/station_config.h"
#include "temp_dir.h"

namespace varo {
namespace {

// Reads the whole file in binary mode so the log's "\r\n" line ends compare byte for byte with the
// expected text.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SlotNumbering, TheSerialRunOpensThePortThroughTheSlotsLinkFactory) {
  struct Case {
    const char* name;
    std::uint16_t held;
    bool ok;
    std::optional<int> serial;
    bool kept;
    std::vector<int> writes;
    int deviceAfter;
    std::string logAfter;
  };
  const std::string first = "00000 first\r\n";
  // The first case expects a fresh log line numbered 00001 after the seeded 00000 line; the second
  // expects the log left unchanged.
  const Case cases[] = {
      {"a new unit takes the log's next", 65535, true, 1, false, {1, 0, 1}, 1,
       first + "00001 " + serialno::TodayShortDate() + " slot A\r\n"},
      {"a numbered unit keeps its number", 17, true, 17, true, {18, 17}, 17, first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string log = dir.Path() + "/VARO-DEMO.serial";
    // The log is written before the slot work starts, so numbering finds an existing log to append
    // to.
    std::ofstream(log, std::ios::binary) << first;
    LoadedPackage pkg;
    // The ident matches the log's file name, VARO-DEMO.serial, in the test's temporary folder.
    pkg.DeviceIdentStr = "VARO-DEMO";
    pkg.DetectPortSpeed = 9600;
    StationConfig config;
    config.package = std::make_shared<const LoadedPackage>(pkg);
    config.serial.next = true;
    config.serial.log_dir = dir.Path();
    config.serial.info = "slot A";
    std::vector<std::string> lines;
    SlotDeviceWork work("A", config, nullptr, [&](const std::string&, const std::string& text) { lines.push_back(text); });
    const test::ScriptedDevice device = test::NumberedDevice(c.held);
    // The factory maps the port name "scripted-A" to the scripted device, so Number opens that
    // name without a real serial port.
    work.SetLinkFactory(test::ScriptedDevices({{"scripted-A", device}}));
    const SlotStepResult result = work.Number("scripted-A", {}, {});
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(result.serial, c.serial);
    EXPECT_EQ(result.kept, c.kept);
    // The expected serial writes, in the order the scripted device received them.
    EXPECT_EQ(device.memory->SerialWrites(), c.writes);
    EXPECT_EQ(device.memory->Serial(), c.deviceAfter);
    EXPECT_EQ(FileText(log), c.logAfter);
  }
}

}  // namespace
}  // namespace varo

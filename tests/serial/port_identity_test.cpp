// Port identities: the by-id name found for a device, sysfs filling what the
// port list lacks, and the latency timer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "pty_pair.h"
#include "serial/port_identity.h"
#include "temp_dir.h"

namespace varo::serial {
namespace {

namespace fs = std::filesystem;
using test::PtyPair;
using test::TempDir;

void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A sysfs-like tree for one tty: the USB device two levels above the port
// device, as the kernel lays out a USB serial adapter.
struct FakeSystem {
  TempDir dir;
  IdentitySources sources;
  FakeSystem(const std::string& kernelName, const std::string& target) {
    const fs::path root = dir.Path();
    sources.sys_class_tty = root / "class/tty";
    sources.by_id_dir = root / "by-id";
    const fs::path usb = root / "devices/usb1/1-2";
    const fs::path port = usb / "1-2:1.0" / "ttyUSB7";
    WriteFile(usb / "idVendor", "0403\n");
    WriteFile(usb / "idProduct", "6001\n");
    WriteFile(usb / "serial", "A50285BI\n");
    WriteFile(usb / "manufacturer", "FTDI\n");
    WriteFile(usb / "product", "FT232R USB UART\n");
    WriteFile(port / "latency_timer", "16\n");
    fs::create_directories(root / "bus/usb-serial/drivers/ftdi_sio");
    fs::create_directory_symlink(root / "bus/usb-serial/drivers/ftdi_sio", port / "driver");
    fs::create_directories(sources.sys_class_tty / kernelName);
    fs::create_directory_symlink(port, sources.sys_class_tty / kernelName / "device");
    fs::create_directories(sources.by_id_dir);
    fs::create_symlink(target, sources.by_id_dir / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink("/dev/null", sources.by_id_dir / "usb-Other_Device-if00-port0");
  }
};

TEST(PortIdentity, ByIdNameAndSysfsFillWhatTheListLacks) {
  PtyPair pty;
  const std::string kernelName = fs::path(pty.SlavePath()).filename().string();
  FakeSystem sys(kernelName, pty.SlavePath());

  PortInfo bare;
  bare.name = pty.SlavePath();
  bare.description = "a port";
  bare.transport = "unknown";
  const auto ids = IdentifyPorts({bare}, sys.sources);
  ASSERT_EQ(ids.size(), 1u);
  const PortIdentity& id = ids[0];
  EXPECT_EQ(id.path, pty.SlavePath());
  EXPECT_EQ(id.kernel_name, kernelName);
  EXPECT_EQ(id.by_id, (sys.sources.by_id_dir / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string());
  EXPECT_EQ(id.description, "a port");
  EXPECT_EQ(id.transport, "usb");
  EXPECT_EQ(UsbIdText(id), "0403:6001");
  EXPECT_EQ(id.serial_number, "A50285BI");
  EXPECT_EQ(id.manufacturer, "FTDI");
  EXPECT_EQ(id.product, "FT232R USB UART");
  EXPECT_EQ(id.latency_timer_ms, 16);
  EXPECT_EQ(id.driver, "ftdi_sio");

  // What the list says wins; sysfs is read only for what it lacks.
  PortInfo listed = bare;
  listed.transport = "usb";
  listed.usbVid = 0x0403;
  listed.usbPid = 0x6015;
  listed.usbSerial = "DN05";
  listed.usbManufacturer = "Maker";
  const PortIdentity fromList = IdentifyPorts({listed}, sys.sources)[0];
  EXPECT_EQ(UsbIdText(fromList), "0403:6015");
  EXPECT_EQ(fromList.serial_number, "DN05");
  EXPECT_EQ(fromList.manufacturer, "Maker");
  EXPECT_EQ(fromList.product, "");

  // The port is found under its by-id name, and under a bare kernel name.
  ASSERT_TRUE(FindPortIdentity(ids, id.by_id).has_value());
  EXPECT_EQ(FindPortIdentity(ids, id.by_id)->path, pty.SlavePath());
  EXPECT_FALSE(FindPortIdentity(ids, "/dev/null").has_value());
  EXPECT_FALSE(FindPortIdentity(ids, "/dev/varo-no-such-port").has_value());
}

TEST(PortIdentity, PortWithoutSysfsOrByIdKeepsTheListsWord) {
  PtyPair pty;
  TempDir empty;
  PortInfo info;
  info.name = pty.SlavePath();
  info.description = "plain";
  info.transport = "native";
  const PortIdentity id = IdentifyPorts({info}, {empty.Path() + "/none", empty.Path() + "/none"})[0];
  EXPECT_EQ(id.by_id, "");
  EXPECT_EQ(id.transport, "native");
  EXPECT_FALSE(id.vid.has_value());
  EXPECT_FALSE(id.latency_timer_ms.has_value());
  EXPECT_EQ(id.driver, "");
  EXPECT_EQ(UsbIdText(id), "");
}

}  // namespace
}  // namespace varo::serial

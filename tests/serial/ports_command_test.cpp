// `varo ports`: what the printer makes of a fixed list, as text and as JSON,
// and the program itself on whatever this machine has.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/commands.h"
#include "serial/port_identity.h"

namespace varo::serial {
namespace {

// Only path and description are filled; every other field keeps its default, which the printers
// show as a dash or leave out.
PortIdentity Port(const char* path, const char* description) {
  PortIdentity p;
  p.path = path;
  p.description = description;
  return p;
}

// One port with just a description, one USB adapter with every field set, and one native port with
// an empty description, so the table shows a dash in that column too.
std::vector<PortIdentity> FixedList() {
  PortIdentity usb = Port("/dev/ttyUSB0", "FT232R USB UART");
  usb.kernel_name = "ttyUSB0";
  usb.by_id = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  usb.transport = "usb";
  usb.vid = 0x0403;
  usb.pid = 0x6001;
  usb.manufacturer = "FTDI";
  usb.product = "FT232R USB UART";
  usb.serial_number = "A50285BI";
  usb.latency_timer_ms = 1;
  usb.driver = "ftdi_sio";
  PortIdentity bare = Port("/dev/ttyS0", "");
  bare.transport = "native";
  return {Port("/dev/ttyS1", "16550A UART"), usb, bare};
}

// Runs the printer into a string so whole outputs can be compared exactly.
std::string Print(const std::vector<PortIdentity>& ports, bool json) {
  std::ostringstream out;
  cli::PrintPorts(ports, json, out);
  return out.str();
}

// Each column is as wide as its longest value plus two spaces: "/dev/ttyUSB0" is 12 characters, so
// PORT is 14 wide. The last column is not padded, an empty or unset value prints as a dash, and
// the latency gets a " ms" unit.
TEST(PortsPrinter, Table) {
  EXPECT_EQ(Print(FixedList(), false),
            "PORT          DESCRIPTION      USB ID     SERIAL    MANUFACTURER  PRODUCT          LATENCY  BY-ID\n"
            "/dev/ttyS1    16550A UART      -          -         -             -                -        -\n"
            "/dev/ttyUSB0  FT232R USB UART  0403:6001  A50285BI  FTDI          FT232R USB UART  1 ms     "
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0\n"
            "/dev/ttyS0    -                -          -         -             -                -        -\n");
  // An empty list prints one line of text, not a header.
  EXPECT_EQ(Print({}, false), "no serial ports\n");
}

TEST(PortsPrinter, Json) {
  const auto list = nlohmann::json::parse(Print(FixedList(), true));
  ASSERT_TRUE(list.is_array());
  ASSERT_EQ(list.size(), 3u);
  // The whole object is compared, so a port with no USB ids, latency or driver gets exactly these
  // six keys; empty strings are still written, and each entry carries the schema number.
  EXPECT_EQ(list[0], (nlohmann::json{{"name", "/dev/ttyS1"},
                                     {"kernel_name", ""},
                                     {"by_id", ""},
                                     {"description", "16550A UART"},
                                     {"transport", ""},
                                     {"schema", 1}}));
  EXPECT_EQ(list[1]["usb"], (nlohmann::json{{"id", "0403:6001"},
                                            {"vid", 0x0403},
                                            {"pid", 0x6001},
                                            {"manufacturer", "FTDI"},
                                            {"product", "FT232R USB UART"},
                                            {"serial", "A50285BI"}}));
  EXPECT_EQ(list[1]["transport"], "usb");
  EXPECT_EQ(list[1]["kernel_name"], "ttyUSB0");
  EXPECT_EQ(list[1]["by_id"], "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(list[1]["latency_timer_ms"], 1);
  EXPECT_EQ(list[1]["driver"], "ftdi_sio");
  // A native port leaves the optional keys out altogether.
  EXPECT_FALSE(list[2].contains("driver"));
  EXPECT_FALSE(list[2].contains("usb"));
  EXPECT_FALSE(list[2].contains("latency_timer_ms"));
  // With no ports the JSON form is an empty array, unlike the text form.
  EXPECT_EQ(nlohmann::json::parse(Print({}, true)), nlohmann::json::array());
}

// The program answers on any machine, ports or none, with exit code 0.
TEST(PortsCommand, RunsAndPrintsAList) {
  const char* dir = std::getenv("VARO_BIN_DIR");
  ASSERT_NE(dir, nullptr) << "VARO_BIN_DIR not set";
  // The single quotes keep a directory with spaces as one shell word, and stderr is dropped so
  // only the JSON reaches the pipe.
  FILE* p = popen(("'" + std::string(dir) + "/varo' ports --json 2>/dev/null").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Parsing without exceptions turns bad output into a discarded value, so the next check fails
  // and shows the text instead of throwing.
  const auto list = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(list.is_array()) << text;
  for (const auto& port : list) EXPECT_TRUE(port["name"].is_string()) << port;
}

}  // namespace
}  // namespace varo::serial

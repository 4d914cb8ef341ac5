// The Windows serial layer: port paths, opening errors and their advice, the
// registry's port map, and (when the wine tests hand it a COM port that leads
// to an echoing pty, VARO_TEST_COM) the port's reads, writes and cancel.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "serial/ComSetupFrm.h"
#include "serial/open_diagnosis.h"
#include "serial/platform/port_list_windows.h"
#include "serial/platform/usb_instance_id_windows.h"
#include "serial/port_identity.h"
#include "serial/same_port.h"
#include "serial/serial_port.h"

namespace varo::serial {
namespace {

using std::chrono::milliseconds;

TEST(WindowsPortPath, PlainNamesUpToCom9AndTheDeviceNamespaceBeyond) {
  const struct {
    std::string name, path;
  } cases[] = {
      {"COM3", "COM3"},
      {"COM12", "\\\\.\\COM12"},
      {"com12", "\\\\.\\com12"},
      // A name with its colon left is longer than four: through the namespace, where it fails.
      {"COM3:", "\\\\.\\COM3:"},
      {"\\\\.\\COM12", "\\\\.\\COM12"},
      {"\\\\?\\COM5", "\\\\?\\COM5"},
      {"LPT1", "LPT1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PortDevicePath(c.name), c.path) << c.name;
}

TEST(WindowsSerialPort, OpeningFailuresKeepTheSystemsCode) {
  const struct {
    std::string path;
    int code;  // 0: any failure
  } cases[] = {
      {"", ERROR_FILE_NOT_FOUND},
      {"\\\\.\\COM97", ERROR_FILE_NOT_FOUND},
      {"C:\\windows\\win.ini", 0},  // a file is no serial port
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    SerialPort port;
    EXPECT_FALSE(port.Open(c.path));
    EXPECT_FALSE(port.IsOpen());
    if (c.code != 0) {
      EXPECT_EQ(port.LastError(), c.code);
    }
    EXPECT_NE(port.LastError(), 0);
    const std::string text = SystemErrorText(port.LastError());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
  }
}

TEST(WindowsSerialPort, AClosedPortRefusesEveryCall) {
  SerialPort port;
  std::uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_EQ(port.Read(b, sizeof b, milliseconds(10)), -1);
  EXPECT_EQ(port.LastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(port.Write(b, sizeof b, milliseconds(10)), -1);
  EXPECT_FALSE(port.ApplyLineSettings(BinaryLine(9600)));
  EXPECT_FALSE(port.ReadLineSettings().has_value());
  EXPECT_FALSE(port.SetDTR(true));
  EXPECT_FALSE(port.ModemStatus().has_value());
  EXPECT_FALSE(port.Purge());
  EXPECT_FALSE(port.Drain());
  port.Cancel();
  EXPECT_TRUE(port.Cancelled());
  port.ClearCancel();
  EXPECT_FALSE(port.Cancelled());
}

// A port map of the test's own under HKEY_CURRENT_USER, removed afterwards.
class PortMapKey : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\VaroTest\\SerialComm" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  void Put(const wchar_t* name, const wchar_t* data) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                             static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  std::vector<PortInfo> Read() { return ReadPortMap(HKEY_CURRENT_USER, path_.c_str()); }
  HKEY key_ = nullptr;
  std::wstring path_;
};

TEST_F(PortMapKey, PortsInTheRegistrysOrderWithTheirDeviceNames) {
  EXPECT_TRUE(Read().empty());
  Put(L"\\Device\\Serial0", L"COM3");
  Put(L"\\Device\\Serial1", L"COM1");
  Put(L"\\Device\\VCP0", L"COM12");
  const auto ports = Read();
  ASSERT_EQ(ports.size(), 3u);
  const char* names[] = {"COM3", "COM1", "COM12"};
  const char* devices[] = {"\\Device\\Serial0", "\\Device\\Serial1", "\\Device\\VCP0"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ports[i].name, names[i]);
    EXPECT_EQ(ports[i].description, devices[i]);
    EXPECT_FALSE(ports[i].usbVid.has_value());
  }
  // A list that keeps itself sorted takes each device name with its port.
  std::vector<std::string> list, devicesOut;
  FillComPortLists(ports, &list, &devicesOut, true);
  EXPECT_EQ(list, (std::vector<std::string>{"COM1", "COM12", "COM3"}));
  EXPECT_EQ(devicesOut, (std::vector<std::string>{"\\Device\\Serial1", "\\Device\\VCP0", "\\Device\\Serial0"}));
}

// Odd values a driver may leave in the map: the refresh that reads it every
// second must go on, with the ports read before them.
TEST_F(PortMapKey, OddValuesKeepThePortsBeforeThem) {
  struct Case {
    const char* name;
    DWORD type;
    std::wstring data;  // bytes as given, a NUL inside included
    std::vector<std::string> ports;
    bool error;
  };
  const DWORD number = 4;
  const std::wstring dword(reinterpret_cast<const wchar_t*>(&number), sizeof number / sizeof(wchar_t));
  const Case cases[] = {
      {"a number: reading stops there", REG_DWORD, dword, {"COM3"}, true},
      {"a list of strings: reading stops there", REG_MULTI_SZ, std::wstring(L"COM7\0COM8\0\0", 12), {"COM3"}, true},
      {"a NUL inside: passed over", REG_SZ, std::wstring(L"COM7\0X\0", 8), {"COM3", "COM9"}, false},
      {"empty: passed over", REG_SZ, std::wstring(L"\0", 1), {"COM3", "COM9"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const wchar_t* value : {L"\\Device\\Serial1", L"\\Device\\Serial2", L"\\Device\\Serial3"})
      RegDeleteValueW(key_, value);  // made again in their names' order, which wine lists them in
    Put(L"\\Device\\Serial1", L"COM3");
    ASSERT_EQ(RegSetValueExW(key_, L"\\Device\\Serial2", 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                             static_cast<DWORD>(c.data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    Put(L"\\Device\\Serial3", L"COM9");
    std::string error;
    std::vector<std::string> names;
    for (const auto& p : ReadPortMap(HKEY_CURRENT_USER, path_.c_str(), &error)) names.push_back(p.name);
    EXPECT_EQ(names, c.ports);
    EXPECT_EQ(error.find("\\Device\\Serial2") != std::string::npos, c.error) << error;
  }
}

TEST(WindowsPortIdentity, NamesWithOrWithoutPrefixAndColonFindTheirPort) {
  PortInfo com3, com12;
  com3.name = "COM3";
  com3.description = "\\Device\\Serial0";
  com12.name = "COM12";
  com12.description = "\\Device\\VCP0";
  const auto ports = IdentifyPorts({com3, com12}, IdentitySources{});
  EXPECT_EQ(ports[1].kernel_name, "\\Device\\VCP0");
  EXPECT_TRUE(ports[1].by_id.empty());
  const struct {
    std::string name;
    const char* found;
  } cases[] = {{"com3", "COM3"}, {"\\\\.\\COM12", "COM12"}, {"COM12:", "COM12"}, {"COM4", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    const auto p = FindPortIdentity(ports, c.name);
    if (c.found == nullptr) {
      EXPECT_FALSE(p.has_value()) << c.name;
    } else {
      ASSERT_TRUE(p.has_value()) << c.name;
      EXPECT_EQ(p->path, c.found);
    }
  }
}

TEST(WindowsUsbInstanceId, IdsAndSerialsOfAdaptersAndNothingElse) {
  const struct {
    std::string id;
    std::optional<UsbInstanceId> want;
  } cases[] = {
      {"USB\\VID_0403&PID_6001\\A600XYZ", UsbInstanceId{0x0403, 0x6001, "A600XYZ"}},
      {"usb\\vid_10c4&pid_ea60\\0001", UsbInstanceId{0x10C4, 0xEA60, "0001"}},
      {"USB\\VID_2341&PID_0043&MI_00\\6&2B3C&0&0000", UsbInstanceId{0x2341, 0x0043, ""}},
      {"USB\\VID_067B&PID_2303\\5&1A2B3C&0&2", UsbInstanceId{0x067B, 0x2303, ""}},
      {"FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000", UsbInstanceId{0x0403, 0x6001, "A600XYZ"}},
      {"ACPI\\PNP0501\\1", std::nullopt},
      {"USB\\VID_04X3&PID_6001\\A", std::nullopt},
      {"USB\\VID_0403", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseUsbInstanceId(c.id), c.want) << c.id;
}

// Wine's ports are no devices of the Ports class: the map's names alone.
TEST(WindowsPortIdentity, ThePresentPortsListWithoutInventedDetails) {
  for (const PortIdentity& p : ListPortIdentities()) {
    EXPECT_FALSE(p.path.empty());
    if (!p.vid) {
      EXPECT_TRUE(p.serial_number.empty()) << p.path;
      EXPECT_NE(p.transport, "usb") << p.path;
    }
  }
}

TEST(WindowsOpenAdvice, HeldPortsAndMissingPortsInWindowsTerms) {
  OpenFailureFacts held;
  held.path = "\\\\.\\COM12";
  EXPECT_EQ(OpenFailureAdvice(ERROR_ACCESS_DENIED, held).rfind("COM12 is open in another program", 0), 0u);
  OpenFailureFacts missing;
  missing.path = "COM7";
  EXPECT_EQ(OpenFailureAdvice(ERROR_FILE_NOT_FOUND, missing).find("COM7 does not exist"), 0u);
  EXPECT_NE(OpenFailureAdvice(ERROR_FILE_NOT_FOUND, missing).find("No serial port is present now."), std::string::npos);
  missing.present_ports = {"COM3 (\\Device\\Serial0)"};
  EXPECT_NE(OpenFailureAdvice(ERROR_FILE_NOT_FOUND, missing).find(" Ports present now:\n  COM3 (\\Device\\Serial0)"),
            std::string::npos);
  EXPECT_EQ(OpenFailureAdvice(ERROR_INVALID_PARAMETER, missing), "");
  // The advice follows the opening error text on a line of its own.
  EXPECT_EQ(OpenFailureSuffix("\\\\.\\COM97", ERROR_FILE_NOT_FOUND).rfind("\nCOM97 does not exist", 0), 0u);
}

// The cases below need a COM port that leads to a peer echoing every byte.
class EchoPort : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("VARO_TEST_COM");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no echoing COM port (VARO_TEST_COM)";
    ASSERT_TRUE(port_.Open(PortDevicePath(name))) << SystemErrorText(port_.LastError());
    ASSERT_TRUE(port_.ApplyLineSettings(BinaryLine(115200))) << SystemErrorText(port_.LastError());
    ASSERT_TRUE(port_.Purge());
  }
  // Reads until n bytes came or a read brought nothing within `silence`.
  std::vector<std::uint8_t> Collect(std::size_t n, milliseconds silence = milliseconds(2000)) {
    std::vector<std::uint8_t> got(n + 64);
    std::size_t have = 0;
    while (have < n) {
      const long r = port_.Read(got.data() + have, got.size() - have, silence);
      EXPECT_GE(r, 0) << SystemErrorText(port_.LastError());
      if (r <= 0) break;
      have += static_cast<std::size_t>(r);
    }
    got.resize(have);
    return got;
  }
  SerialPort port_;
};

TEST_F(EchoPort, BytesGoOutAndComeBackAndSilenceIsNoError) {
  std::vector<std::uint8_t> data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(port_.Write(data.data(), data.size(), milliseconds(1000)), static_cast<long>(data.size()));
  EXPECT_TRUE(port_.Drain()) << SystemErrorText(port_.LastError());
  EXPECT_EQ(Collect(data.size()), data);
  std::uint8_t b = 0;
  EXPECT_EQ(port_.Read(&b, 1, milliseconds(50)), 0) << SystemErrorText(port_.LastError());
  EXPECT_EQ(port_.Read(&b, 1, milliseconds(0)), 0);
}

// A speed is run exactly or refused, never swapped for another in silence.
TEST_F(EchoPort, LineSettingsReadBackAndSpeedsAreExactOrRefused) {
  for (const std::uint32_t speed : {9600u, 115200u, 250000u, 1000000u}) {
    const bool taken = port_.ApplyLineSettings(BinaryLine(speed));
    if (!taken) {
      EXPECT_EQ(port_.LastError(), ERROR_INVALID_PARAMETER) << speed;
      continue;
    }
    const auto s = port_.ReadLineSettings();
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->baudRate, speed);
    EXPECT_EQ(s->byteSize, 8);
    EXPECT_EQ(s->flags & 1u, 1u);
  }
  EXPECT_TRUE(port_.ApplyLineSettings(BinaryLine(115200)));
  EXPECT_FALSE(port_.ApplyLineSettings(BinaryLine(0)));
  EXPECT_EQ(port_.LastError(), ERROR_INVALID_PARAMETER);
}

// Modem lines a driver refuses (a pty under wine) are the caller's to judge:
// the call says so, the port goes on working.
TEST_F(EchoPort, ModemLineFailuresLeaveThePortWorking) {
  for (const bool on : {true, false}) {
    if (!port_.SetDTR(on)) {
      EXPECT_NE(port_.LastError(), 0);
    }
    if (!port_.SetRTS(on)) {
      EXPECT_NE(port_.LastError(), 0);
    }
  }
  (void)port_.ModemStatus();
  const std::uint8_t ping[] = {0x7E, 0x01, 0x7E};
  ASSERT_EQ(port_.Write(ping, sizeof ping, milliseconds(500)), 3);
  EXPECT_EQ(Collect(3), std::vector<std::uint8_t>(ping, ping + 3));
}

// Comparing names asks the system's names, never the port: with the port held
// here (Windows opens a COM port for one handle only) its names still compare,
// and the port goes on working.
TEST_F(EchoPort, NamesOfAHeldPortCompareWithoutOpeningIt) {
  const std::string name = std::getenv("VARO_TEST_COM");
  std::string lower = name;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {name + ":", "\\\\.\\" + name, true},
      {lower + ":", name, true},
      {name + ":", "COM97", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SamePort(c.a, c.b), c.same) << c.a << " / " << c.b;
  const std::uint8_t ping[] = {0x7E, 0x02, 0x7E};
  ASSERT_EQ(port_.Write(ping, sizeof ping, milliseconds(500)), 3);
  EXPECT_EQ(Collect(3), std::vector<std::uint8_t>(ping, ping + 3));
}

// A read that would wait for ten minutes ends at the cancel from another
// thread; were the cancel lost, the test's time limit would fail it.
TEST_F(EchoPort, CancelFromAnotherThreadEndsTheWait) {
  long result = -2;
  std::thread reader([&] {
    std::uint8_t b[8];
    result = port_.Read(b, sizeof b, std::chrono::minutes(10));
  });
  port_.Cancel();
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(port_.Cancelled());
  // Cancelled, a read never waits.
  std::uint8_t b = 0;
  EXPECT_EQ(port_.Read(&b, 1, std::chrono::minutes(10)), 0);
  port_.ClearCancel();
  EXPECT_FALSE(port_.Cancelled());
  ASSERT_TRUE(port_.Purge());
  const std::uint8_t again[] = {1, 2};
  ASSERT_EQ(port_.Write(again, 2, milliseconds(500)), 2);
  EXPECT_EQ(Collect(2), std::vector<std::uint8_t>(again, again + 2));
}

}  // namespace
}  // namespace varo::serial

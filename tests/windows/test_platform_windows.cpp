// What only the Windows build has: the ANSI code page, settings in the
// registry, the program's folder from its module, the serial log's lock.
#include <windows.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/ports_at_once_setting.h"
#include "package/ansi_text.h"
#include "platform/display.h"
#include "platform/machine_folder.h"
#include "platform/program_path.h"
#include "platform/utf8_path.h"
#include "serialno/serial_log.h"
#include "serialno/serial_settings.h"
#include "temp_dir.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The registry as the program's settings left it, read with the system's own call.
std::wstring RegistryText(const wchar_t* key, const wchar_t* value) {
  wchar_t data[512];
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return data;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test's environment runs wine in a Russian locale (ACP 1251): the code
// page the devices' texts are written in.
TEST(AnsiCodePage, ConvertsThroughTheSystemsCodePage) {
  ASSERT_EQ(GetACP(), 1251u);
  struct Case {
    const char* ansi;
    const char* utf8;
  } const cases[] = {
      {"", ""},
      {"VARO-DEMO 1.0", "VARO-DEMO 1.0"},
      {"\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},  // "Привет"
      {"\xA8\xB8 \xB9", "\xD0\x81\xD1\x91 \xE2\x84\x96"},                                // "Ёё №"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8) << c.ansi;
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
  }
  // Embedded zero bytes pass both ways.
  EXPECT_EQ(AnsiToUtf8(std::string("a\0\xE0", 3)), std::string("a\0\xD0\xB0", 4));
  // What the code page lacks becomes its default character.
  EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC\xE4\xB8\xAD"), "\x88?");  // the euro is 0x88 in 1251; a CJK sign is not there
}

// QSettings' native format on Windows is the registry: the values land under
// HKCU\Software\<organisation>\<application> where the system's tools see them.
TEST(Settings, LiveInTheUsersRegistry) {
  serialno::SetDefSerialPath("C:\\serials\\");
  EXPECT_EQ(RegistryText(L"Software\\Korvane\\VaroFirmWare", L"DefSerialPath"), L"C:\\serials\\");
  EXPECT_EQ(serialno::GetDefSerialPath(), "C:\\serials\\");
  serialno::SetDefSerialPath("D:\\logs");
  EXPECT_EQ(serialno::GetDefSerialPath(), "D:\\logs\\");  // the separator a Windows folder ends in
  serialno::SetDefSerialPath("");
  // Unset: the station's folder under ProgramData once it exists (the setup
  // program makes it), else the program's own folder, which a test can write.
  const std::string station = MachineSerialFolder();
  const std::string programData = Utf8FromPath(fs::path(_wgetenv(L"ProgramData")));
  EXPECT_EQ(station, programData + "\\Korvane\\VaroFirmWare\\Serial\\");
  std::error_code ec;
  fs::remove_all(PathFromUtf8(station), ec);
  EXPECT_EQ(serialno::GetDefSerialPath(), ProgramFolder());
  ASSERT_TRUE(fs::create_directories(PathFromUtf8(station)));
  EXPECT_EQ(serialno::GetDefSerialPath(), station);
  fs::remove_all(PathFromUtf8(station), ec);

  SetPortsAtOnce(true);
  EXPECT_TRUE(GetPortsAtOnce());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Korvane\\VaroLoader", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  SetPortsAtOnce(false);
  EXPECT_FALSE(GetPortsAtOnce());
}

// A window station no one sees (a service's, a task's run while nobody is
// logged on) has no display: Loader.exe then runs its boxes on the error stream.
TEST(Display, OnlyTheVisibleWindowStationHasOne) {
  HWINSTA desk = GetProcessWindowStation();
  ASSERT_NE(desk, nullptr);
  EXPECT_TRUE(HasDisplay());
  HWINSTA hidden = CreateWindowStationW(L"VaroTestHidden", 0, WINSTA_ALL_ACCESS, nullptr);
  ASSERT_NE(hidden, nullptr) << GetLastError();
  ASSERT_TRUE(SetProcessWindowStation(hidden)) << GetLastError();
  EXPECT_FALSE(HasDisplay());
  ASSERT_TRUE(SetProcessWindowStation(desk));
  CloseWindowStation(hidden);
  EXPECT_TRUE(HasDisplay());
}

TEST(ProgramFolder, IsTheFolderOfTheRunningProgram) {
  const fs::path exe = ProgramPath();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::is_regular_file(exe)) << exe.string();
  EXPECT_EQ(ProgramFileName(), "win_platform_tests.exe");
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_EQ(fs::path(folder) / ProgramFileName(), exe);
}

TEST(SerialLogFile, AppendsWholeLinesUnderTheLock) {
  TempDir dir;
  const std::string log = dir.Path() + "\\a.serial";
  std::string error;
  EXPECT_FALSE(serialno::AppendSerialLogLine(log, "00001 d x", false, error));  // no file: not made up
  EXPECT_NE(error.find(log), std::string::npos) << error;
  ASSERT_TRUE(serialno::CreateSerialLog(log, error)) << error;
  ASSERT_TRUE(serialno::CreateSerialLog(log, error)) << error;  // an existing log is kept
  ASSERT_TRUE(serialno::AppendSerialLogLine(log, "00001 d x", false, error)) << error;
  {
    // The holder of the lock appends through a handle of its own: the lock
    // must not keep it (or readers) from the file's bytes.
    serialno::SerialLogLock lock(log);
    ASSERT_TRUE(lock.Locked()) << lock.Error();
    ASSERT_TRUE(serialno::AppendSerialLogLine(log, "00002 d \xD0\xAF", true, error)) << error;
    EXPECT_EQ(Slurp(log), "00001 d x\r\n00002 d \xDF\r\n");  // CR LF as written, text in the ANSI code page
  }
  EXPECT_EQ(serialno::ReadSerialLogText(Slurp(log)).Max, 2);
}

TEST(SerialLogFile, ASecondHolderWaitsForTheFirst) {
  TempDir dir;
  const std::string log = dir.Path() + "\\b.serial";
  std::string error;
  ASSERT_TRUE(serialno::CreateSerialLog(log, error)) << error;
  std::string otherError;
  bool otherOk = false;
  std::thread other;
  {
    serialno::SerialLogLock lock(log);
    ASSERT_TRUE(lock.Locked()) << lock.Error();
    // The other writer blocks in its lock until this one lets go, so its line
    // comes second however the threads are scheduled.
    other = std::thread([&] {
      serialno::SerialLogLock second(log);
      otherOk = second.Locked() && serialno::AppendSerialLogLine(log, "00002 second", true, otherError);
    });
    ASSERT_TRUE(serialno::AppendSerialLogLine(log, "00001 first", true, error)) << error;
  }
  other.join();
  EXPECT_TRUE(otherOk) << otherError;
  EXPECT_EQ(Slurp(log), "00001 first\r\n00002 second\r\n");
}

// A holder that does not let go within the patience: the second gives up
// with the reason instead of waiting on.
TEST(SerialLogFile, ASecondHolderGivesUpAfterItsPatience) {
  TempDir dir;
  const std::string log = dir.Path() + "\\c.serial";
  std::string error;
  ASSERT_TRUE(serialno::CreateSerialLog(log, error)) << error;
  const serialno::SerialLogLock first(log);
  ASSERT_TRUE(first.Locked()) << first.Error();
  const serialno::SerialLogLock second(log, std::chrono::milliseconds(0));
  EXPECT_FALSE(second.Locked());
  EXPECT_NE(second.Error().find(log + " is in use by another program"), std::string::npos) << second.Error();
}

}  // namespace
}  // namespace varo

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

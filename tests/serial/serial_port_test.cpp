// The termios port against a real pseudo-terminal.
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "pty_pair.h"
#include "serial/platform/termios_settings.h"
#include "serial/serial_port.h"

namespace varo::serial {
namespace {

using namespace std::chrono_literals;
using test::PtyPair;

termios SlaveTermios(const PtyPair& pty) {
  const int fd = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (fd >= 0) {
    tcgetattr(fd, &tio);
    ::close(fd);
  }
  return tio;
}

TEST(PortDevicePath, BareNameGetsDevFolder) {
  EXPECT_EQ(PortDevicePath("ttyUSB0"), "/dev/ttyUSB0");
  EXPECT_EQ(PortDevicePath("/dev/pts/3"), "/dev/pts/3");
  EXPECT_EQ(PortDevicePath("pts/3"), "pts/3");
  EXPECT_EQ(PortDevicePath(""), "");
}

TEST(SerialPortPosix, OpenPutsTheLineInRawMode) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath())) << SystemErrorText(port.LastError());
  const termios tio = SlaveTermios(pty);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  // Raw: a CR and a NUL go through untouched in both directions.
  const std::uint8_t out[] = {'\r', 0, '\n', 0x7F};
  ASSERT_EQ(port.Write(out, sizeof out, 200ms), 4);
  EXPECT_EQ(pty.Read(4, 2s), std::vector<std::uint8_t>(out, out + 4));
  pty.Write(std::vector<std::uint8_t>{'\r', 3, 0});
  std::uint8_t in[8];
  std::size_t got = 0;
  for (int i = 0; i < 20 && got < 3; ++i) {
    const long n = port.Read(in + got, sizeof in - got, 100ms);
    ASSERT_GE(n, 0);
    got += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(in[0], '\r');
  EXPECT_EQ(in[1], 3);
  EXPECT_EQ(in[2], 0);
}

struct SettingsCase {
  LineSettings settings;
  tcflag_t cflag;  // size, parity, stop and flow bits expected
  tcflag_t iflag;  // parity check and software flow bits expected
};

// A pty forces 8 bits and no parity whatever is asked, so the mapping itself
// is checked on a termios record.
TEST(TermiosSettings, EncodeAndDecodeEveryCode) {
  const SettingsCase cases[] = {
      {{9600, 1, 8, kParityNone, kStopBitsOne}, CS8, 0},
      {{9600, 1, 7, kParityEven, kStopBitsTwo}, CS7 | PARENB | CSTOPB, 0},
      {{9600, 1, 6, kParityOdd, kStopBitsOne}, CS6 | PARENB | PARODD, 0},
      {{9600, 1, 8, kParityMark, kStopBitsOne}, CS8 | PARENB | PARODD | CMSPAR, 0},
      {{9600, 1, 5, kParitySpace, kStopBitsOneAndHalf}, CS5 | PARENB | CMSPAR | CSTOPB, 0},
      {{9600, 0x0003, 8, kParityEven, kStopBitsOne}, CS8 | PARENB, INPCK},
      {{9600, 0x0005, 8, kParityNone, kStopBitsOne}, CS8 | CRTSCTS, 0},
      {{9600, 0x2001, 8, kParityNone, kStopBitsOne}, CS8 | CRTSCTS, 0},
      {{9600, 0x0301, 8, kParityNone, kStopBitsOne}, CS8, IXON | IXOFF},
  };
  const tcflag_t cmask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.settings.byteSize) << "/" << int(c.settings.parity) << "/"
                                    << int(c.settings.stopBits) << " flags " << c.settings.flags);
    termios tio{};
    tio.c_cflag = CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CREAD | CLOCAL;
    tio.c_iflag = INPCK | IXON | IXOFF | IXANY | PARMRK;
    ASSERT_TRUE(detail::EncodeLineSettings(c.settings, tio));
    EXPECT_EQ(tio.c_cflag & cmask, c.cflag);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_iflag, c.iflag);
    LineSettings back;
    detail::DecodeLineSettings(tio, back);
    EXPECT_EQ(back.byteSize, c.settings.byteSize);
    EXPECT_EQ(back.parity, c.settings.parity);
    EXPECT_EQ(back.stopBits == kStopBitsOne, c.settings.stopBits == kStopBitsOne);
  }
  const LineSettings bad[] = {{9600, 1, 9, 0, 0}, {9600, 1, 4, 0, 0}, {9600, 1, 8, 5, 0}, {9600, 1, 8, 0, 3}};
  for (const auto& b : bad) {
    termios tio{};
    tio.c_cflag = CS7;
    EXPECT_FALSE(detail::EncodeLineSettings(b, tio));
    EXPECT_EQ(tio.c_cflag, tcflag_t(CS7));
  }
}

// Each setting is read back from the tty as another program sees it and
// through the port. A pty forces 8 bits without parity whatever is asked; the
// rest of such a setting must still reach the line (the reset command of an
// update goes out at the device's speed and parity, then the line switches).
TEST(SerialPortPosix, LineSettingsReadBack) {
  // The kernel's code for "speed given as a number" (BOTHER), absent from glibc's header.
  constexpr speed_t kCustomSpeed = 0010000;
  struct Case {
    LineSettings settings;
    speed_t code;  // what a classic termios reader sees
  };
  const Case cases[] = {
      {{9600, 1, 8, kParityNone, kStopBitsOne}, B9600},
      {{115200, 1, 8, kParityNone, kStopBitsTwo}, B115200},
      {{250000, 1, 8, kParityNone, kStopBitsOne}, kCustomSpeed},
      {{31250, 1, 8, kParityNone, kStopBitsTwo}, kCustomSpeed},
      {{9600, 1, 8, kParityEven, kStopBitsOne}, B9600},
      {{19200, 1, 8, kParityOdd, kStopBitsTwo}, B19200},
      {{4800, 1, 7, kParityMark, kStopBitsOne}, B4800},
      {{2400, 1, 8, kParitySpace, kStopBitsOne}, B2400},
  };
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.settings.baudRate << " parity " << int(c.settings.parity));
    ASSERT_TRUE(port.ApplyLineSettings(c.settings)) << SystemErrorText(port.LastError());
    const termios tio = SlaveTermios(pty);
    EXPECT_EQ(cfgetospeed(&tio), c.code);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.settings.stopBits == kStopBitsTwo);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);  // still raw
    const auto back = port.ReadLineSettings();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->baudRate, c.settings.baudRate);
    EXPECT_EQ(back->stopBits == kStopBitsTwo, c.settings.stopBits == kStopBitsTwo);
  }
}

TEST(SerialPortPosix, SpeedAloneAndRefusedSettings) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  ASSERT_TRUE(port.SetBaudRate(57600));
  EXPECT_EQ(port.ReadLineSettings()->baudRate, 57600u);
  const termios tio = SlaveTermios(pty);
  EXPECT_EQ(cfgetospeed(&tio), B57600);
  EXPECT_FALSE(port.SetBaudRate(0));
  EXPECT_EQ(port.ReadLineSettings()->baudRate, 57600u);
  LineSettings bad;
  bad.byteSize = 9;
  EXPECT_FALSE(port.ApplyLineSettings(bad));
  EXPECT_EQ(port.LastError(), EINVAL);
  LineSettings zero = BinaryLine(0);
  EXPECT_FALSE(port.ApplyLineSettings(zero));  // speed 0 would hang the line up
  EXPECT_EQ(port.ReadLineSettings()->baudRate, 57600u);
}

TEST(SerialPortPosix, ReadReturnsWhatIsThereAndZeroOnSilence) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  std::uint8_t buf[64];
  EXPECT_EQ(port.Read(buf, sizeof buf, 20ms), 0);
  pty.Write(std::string("abc"));
  std::size_t got = 0;
  for (int i = 0; i < 20 && got < 3; ++i) got += static_cast<std::size_t>(port.Read(buf + got, sizeof buf - got, 100ms));
  EXPECT_EQ(std::string(buf, buf + got), "abc");
}

TEST(SerialPortPosix, SecondOpeningOfABusyPortFails) {
  PtyPair pty;
  SerialPort first;
  ASSERT_TRUE(first.Open(pty.SlavePath()));
  SerialPort second;
  EXPECT_FALSE(second.Open(pty.SlavePath()));
  EXPECT_EQ(second.LastError(), EBUSY);
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_TRUE(second.Open(pty.SlavePath())) << SystemErrorText(second.LastError());
}

TEST(SerialPortPosix, OpeningFailuresCarryTheSystemCode) {
  SerialPort port;
  EXPECT_FALSE(port.Open(""));
  EXPECT_EQ(port.LastError(), ENOENT);
  EXPECT_FALSE(port.Open("/dev/no-such-port-here"));
  EXPECT_EQ(port.LastError(), ENOENT);
  EXPECT_FALSE(port.Open("/dev/null"));
  EXPECT_EQ(port.LastError(), ENOTTY);
}

TEST(SerialPortPosix, ModemLinesOnAPtyAreUnsupportedNotBroken) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  EXPECT_FALSE(port.SetDTR(true));
  EXPECT_FALSE(port.SetRTS(false));
  EXPECT_FALSE(port.ModemStatus().has_value());
  EXPECT_EQ(port.LastError(), ENOTTY);
  // The port itself still works.
  const std::uint8_t b = 0x55;
  EXPECT_EQ(port.Write(&b, 1, 100ms), 1);
  EXPECT_EQ(pty.Read(1, 2s), std::vector<std::uint8_t>{0x55});
}

TEST(SerialPortPosix, HangUpIsAnIoError) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  pty.CloseMaster();
  std::uint8_t buf[8];
  EXPECT_EQ(port.Read(buf, sizeof buf, 1000ms), -1);
  EXPECT_EQ(port.LastError(), EIO);
  const std::uint8_t b = 1;
  EXPECT_EQ(port.Write(&b, 1, 100ms), -1);
  EXPECT_NE(port.LastError(), 0);
}

TEST(SerialPortPosix, CancelReleasesABlockedReadAndSticks) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  std::promise<void> started;
  auto reader = std::async(std::launch::async, [&] {
    std::uint8_t buf[8];
    started.set_value();
    return port.Read(buf, sizeof buf, 60s);
  });
  // Cancel may come just before the read waits or while it waits: either
  // way the read returns at once.
  ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
  port.Cancel();
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  EXPECT_TRUE(port.Cancelled());
  // Still cancelled: a later read does not wait for its time-out.
  auto again = std::async(std::launch::async, [&] {
    std::uint8_t buf[8];
    return port.Read(buf, sizeof buf, 60s);
  });
  ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(again.get(), 0);
  port.ClearCancel();
  EXPECT_FALSE(port.Cancelled());
  pty.Write(std::string("x"));
  std::uint8_t buf[8];
  EXPECT_EQ(port.Read(buf, sizeof buf, 2s), 1);
}

TEST(SerialPortPosix, CancelReleasesAWriteBlockedOnAFullLine) {
  PtyPair pty;  // nobody reads the far end: the queue fills up
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  const std::vector<std::uint8_t> big(1 << 20, 0x55);
  auto writer = std::async(std::launch::async, [&] { return port.Write(big.data(), big.size(), 60s); });
  // Bytes on the master side: the write is under way (and soon stuck on the full queue).
  pollfd p{pty.MasterFd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "the write never began";
  port.Cancel();
  ASSERT_EQ(writer.wait_for(5s), std::future_status::ready);
  const long written = writer.get();
  EXPECT_GT(written, 0);
  EXPECT_LT(written, static_cast<long>(big.size()));
  EXPECT_EQ(port.LastError(), 0);
  // A write on a full line with a time-out gives back the count so far, no error.
  port.ClearCancel();
  EXPECT_LT(port.Write(big.data(), big.size(), 20ms), static_cast<long>(big.size()));
  EXPECT_EQ(port.LastError(), 0);
}

TEST(SerialPortPosix, ConcurrentReaderAndWriter) {
  PtyPair pty;
  SerialPort port;
  ASSERT_TRUE(port.Open(pty.SlavePath()));
  std::thread echo([&] {
    const auto bytes = pty.Read(1000, 5s);
    pty.Write(bytes);
  });
  std::vector<std::uint8_t> sent(1000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  auto writer = std::async(std::launch::async, [&] { return port.Write(sent.data(), sent.size(), 5s); });
  std::vector<std::uint8_t> got;
  std::uint8_t buf[256];
  while (got.size() < sent.size()) {
    const long n = port.Read(buf, sizeof buf, 5s);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(writer.get(), 1000);
  echo.join();
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace varo::serial

// The serial terminal against real pseudo-terminals: termios, byte-exact
// frames, hang-up and the cancel of a blocked call. Its time budgets are
// checked on the scripted link in rs_terminal_timing_test.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "pty_pair.h"
#include "serial/ComPort31.h"
#include "serial/open_diagnosis.h"
#include "serial/serial_port.h"

namespace varo::serial {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using test::PtyPair;

// Reads the line settings through a separate descriptor on the slave; O_NONBLOCK keeps the open
// from waiting and O_NOCTTY keeps the pty from becoming the test's controlling terminal. If the
// open fails, the zeroed record comes back, so the speed checks fail rather than crash.
termios SlaveTermios(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tio{};
  if (fd >= 0) {
    tcgetattr(fd, &tio);
    ::close(fd);
  }
  return tio;
}

speed_t SlaveSpeed(const std::string& path) {
  const termios tio = SlaveTermios(path);
  return cfgetospeed(&tio);
}

// Starts from the device default record (COM0 at 115200, as the defaults test pins) and changes
// only the port name and speed.
tComParam ParamFor(const std::string& name, std::uint32_t baud = 115200) {
  tComParam p = DefaultDeviceComParam;
  p.Name = name;
  p.DCB.baudRate = baud;
  return p;
}

// Counts the port reads (and what each delivered) through the terminal's hook.
class CountingTerminal : public tRSTerminal {
 public:
  using tRSTerminal::tRSTerminal;
  // One entry per reported port read, in order, holding how many bytes that read delivered.
  std::vector<std::uint32_t> reads;
  std::atomic<std::uint32_t> bytesRead{0};

 protected:
  // The terminal calls this with the bytes of each port read; only the counts are kept.
  void DataReceived(const std::uint8_t*, std::uint32_t count) override {
    reads.push_back(count);
    bytesRead += count;
  }
};

// A serial port that tells when a read begins, so a test can cancel a read
// that is under way instead of guessing with a sleep.
class WatchedPort final : public ByteLink {
 public:
  // Waits until read number `index` or a later one begins after at least
  // `bytes` bytes were delivered.
  bool WaitForReadAfter(std::size_t index, std::size_t bytes, std::chrono::milliseconds timeout) {
    // Both conditions must hold: more than `index` reads have begun, and the newest began after
    // `bytes` were delivered. With index 3 and bytes before+5, a fourth read that started before
    // the five bytes arrived does not count; one started afterward does, showing the terminal took
    // those bytes and is reading again.
    std::unique_lock lock(mutex_);
    return began_.wait_for(lock, timeout, [&] { return starts_.size() > index && starts_.back() >= bytes; });
  }
  std::size_t ReadsBegun() {
    std::lock_guard lock(mutex_);
    return starts_.size();
  }
  std::size_t Delivered() {
    std::lock_guard lock(mutex_);
    return delivered_;
  }

  // The start is recorded before the port read and waiters are woken then, so a test sees a read
  // that is about to block. The delivered count rises only after the read returns, so a read's own
  // bytes never count toward its own start.
  long Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) override {
    {
      std::lock_guard lock(mutex_);
      starts_.push_back(delivered_);
    }
    began_.notify_all();
    const long n = port_.Read(buffer, maxBytes, timeout);
    if (n > 0) {
      std::lock_guard lock(mutex_);
      delivered_ += static_cast<std::size_t>(n);
    }
    return n;
  }
  bool Open(const std::string& path) override { return port_.Open(path); }
  void Close() override { port_.Close(); }
  bool IsOpen() const override { return port_.IsOpen(); }
  bool ApplyLineSettings(const LineSettings& s) override { return port_.ApplyLineSettings(s); }
  std::optional<LineSettings> ReadLineSettings() const override { return port_.ReadLineSettings(); }
  bool SetBaudRate(std::uint32_t baud) override { return port_.SetBaudRate(baud); }
  long Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) override {
    return port_.Write(data, count, timeout);
  }
  bool Drain() override { return port_.Drain(); }
  bool Purge() override { return port_.Purge(); }
  bool SetDTR(bool on) override { return port_.SetDTR(on); }
  bool SetRTS(bool on) override { return port_.SetRTS(on); }
  std::optional<std::uint32_t> ModemStatus() const override { return port_.ModemStatus(); }
  void Cancel() override { port_.Cancel(); }
  void ClearCancel() override { port_.ClearCancel(); }
  bool Cancelled() const override { return port_.Cancelled(); }
  int LastError() const override { return port_.LastError(); }
  LinkClock& Clock() override { return port_.Clock(); }

 private:
  // Every override except Read forwards to this port unchanged.
  SerialPort port_;
  std::mutex mutex_;
  std::condition_variable began_;
  std::vector<std::size_t> starts_;  // bytes delivered before each read began
  std::size_t delivered_ = 0;
};

class RsTerminalTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: the pty must exist before term takes its slave path,
  // and watched before term takes ownership of it. Destruction runs in reverse, so term closes its
  // port and deletes watched while the pty is still open.
  PtyPair pty;
  // The plain pointer stays usable only while term lives; tests use it to wait for reads.
  WatchedPort* watched = new WatchedPort;  // owned by term
  CountingTerminal term{std::unique_ptr<ByteLink>(watched), ParamFor(pty.SlavePath()), false};

  // Every fixture test needs an opened port; the message explains a failed open.
  void SetUp() override { ASSERT_TRUE(term.Initialized()) << term.ErrorMSG(); }

  struct FrameResult {
    bool ok;
    std::int32_t received;
    std::uint8_t sum;
    Bytes buffer;
  };
  FrameResult ReceiveFrame(std::int32_t maxLen, std::int32_t timeOutMs) {
    FrameResult r{};
    r.buffer.assign(static_cast<std::size_t>(std::max(maxLen, 1)), 0xEE);
    r.ok = term.WriteReadFrame(nullptr, 0, r.buffer.data(), maxLen, timeOutMs, r.sum, r.received);
    return r;
  }
};

// --- opening

TEST(RsTerminalOpen, NamesAreNormalisedAndFailuresExplained) {
  PtyPair pty;
  const std::string slave = pty.SlavePath();
  struct Case {
    std::string given;
    std::string normalised;
    int error;  // 0: opens
  };
  // A name is trimmed of surrounding whitespace and then of a single trailing colon, and letter
  // case is kept. The error is the errno of the failed open, 0 meaning the port opened.
  const Case cases[] = {
      {"  " + slave + ":  ", slave, 0},
      {"\t" + slave, slave, 0},
      {slave + "::", slave + ":", ENOENT},  // one colon only goes
      {"ttyNoSuchPortHere", "ttyNoSuchPortHere", ENOENT},
      {"TTYnoSuch:", "TTYnoSuch", ENOENT},  // case kept
      {"null", "null", ENOTTY},            // bare name opens /dev/null, which is no port
      {"", "", ENOENT},
      {"   ", "", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("name [" + c.given + "]");
    tRSTerminal term(c.given, false);
    EXPECT_EQ(term.ComParam().Name, c.normalised);
    EXPECT_EQ(term.Initialized(), c.error == 0);
    EXPECT_EQ(term.IOErrorCode(), static_cast<std::uint32_t>(c.error));
    if (c.error == 0) {
      EXPECT_EQ(term.ErrorMSG(), "");
    } else {
      // The message is the fixed prefix, the normalised name, a CR, the errno number, a colon, the
      // system's text for it, and a suffix that depends on the device path and the errno.
      EXPECT_EQ(term.ErrorMSG(), "Error at opening COM port " + c.normalised + "\r" + std::to_string(c.error) +
                                     ":" + SystemErrorText(c.error) +
                                     OpenFailureSuffix(PortDevicePath(c.normalised), c.error));
      EXPECT_EQ(term.IOErrorCodeStr(), SystemErrorText(c.error));
    }
  }
}

// Opening by name alone takes DefaultComParam (9600), a 256-byte read length whose buffer is 16
// bytes larger, 100/200 ms timeouts, logging off and no cancel.
TEST(RsTerminalOpen, ConstructionByNameTakesTheDefaultRecord) {
  PtyPair pty;
  tRSTerminal term(pty.SlavePath(), false);
  tComParam expected = DefaultComParam;
  expected.Name = pty.SlavePath();
  EXPECT_EQ(term.ComParam(), expected);
  // The speed is read back from the slave, so the record really reached the driver.
  EXPECT_EQ(SlaveSpeed(pty.SlavePath()), B9600);
  EXPECT_EQ(term.MaxReadBufferLength(), 256);
  EXPECT_EQ(term.ReadBufferSize(), 272u);
  EXPECT_EQ(term.ReadTimeOut(), 100);
  EXPECT_EQ(term.WriteTimeOut(), 200);
  EXPECT_FALSE(term.LogMode);
  EXPECT_FALSE(term.CanceledState());
}

class RecordingPresenter : public ErrorPresenter {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  void ShowError(const std::string& caption, const std::string& text) override { shown.emplace_back(caption, text); }
};

TEST(RsTerminalOpen, SecondOpeningOfABusyPortFailsAndIsShown) {
  PtyPair pty;
  tRSTerminal first(ParamFor(pty.SlavePath()), false);
  ASSERT_TRUE(first.Initialized());
  RecordingPresenter presenter;
  // The presenter hook is global and points at a local object, so it is cleared before that object
  // goes out of scope.
  SetErrorPresenter(&presenter);
  // The last constructor argument decides whether a failure is shown: second passes true and
  // reaches the presenter, quiet passes false and does not.
  tRSTerminal second(ParamFor(pty.SlavePath()), true);
  tRSTerminal quiet(ParamFor(pty.SlavePath()), false);
  SetErrorPresenter(nullptr);
  EXPECT_FALSE(second.Initialized());
  // The second opening of the same slave fails with EBUSY, so the first opening holds the port
  // exclusively.
  EXPECT_EQ(second.IOErrorCode(), static_cast<std::uint32_t>(EBUSY));
  const std::string text = "Error at opening COM port " + pty.SlavePath() + "\r16:Device or resource busy" +
                           OpenFailureSuffix(pty.SlavePath(), EBUSY);
  EXPECT_EQ(second.ErrorMSG(), text);
  ASSERT_EQ(presenter.shown.size(), 1u);  // the quiet one shows nothing
  // The caption names the program that failed: this test's own.
  EXPECT_EQ(presenter.shown[0].first, "Error (" + std::filesystem::read_symlink("/proc/self/exe").filename().string() + ")");
  EXPECT_EQ(presenter.shown[0].second, text);
  // The first terminal still owns a working line.
  const std::uint8_t b = 0x42;
  // A write-only exchange returns 0 read bytes, and the byte arrives at the master.
  EXPECT_EQ(first.WriteRead(&b, 1, nullptr, 0, 100), 0);
  EXPECT_EQ(pty.Read(1, 2s), Bytes{0x42});
}

TEST(RsTerminalOpen, CreateHandlerReopensWithOtherParameters) {
  PtyPair a;
  PtyPair b;
  tRSTerminal term(ParamFor(a.SlavePath()), false);
  ASSERT_TRUE(term.Initialized());
  // A failed reopen leaves the terminal uninitialised; the next successful one clears the error
  // message and applies its own speed.
  term.CreateHandler(ParamFor("no-such-port"), false);
  EXPECT_FALSE(term.Initialized());
  term.CreateHandler(ParamFor(b.SlavePath(), 57600), false);
  EXPECT_TRUE(term.Initialized());
  EXPECT_EQ(term.ErrorMSG(), "");
  EXPECT_EQ(SlaveSpeed(b.SlavePath()), B57600);
  // The first port was given back: it can be opened again.
  tRSTerminal other(ParamFor(a.SlavePath()), false);
  EXPECT_TRUE(other.Initialized()) << other.ErrorMSG();
}

// --- settings

TEST_F(RsTerminalTest, LineIsRawAndAtTheRecordsSpeed) {
  const termios tio = SlaveTermios(pty.SlavePath());
  // Raw mode: no line editing, echo, signals, input translation or software flow control, and no
  // output processing.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IXON | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  // CR, LF, NUL and DEL pass both ways unchanged.
  const Bytes raw = {'\r', '\n', 0, 0x7F, 0x03, 0x11};
  EXPECT_EQ(term.WriteRead(raw.data(), 6, nullptr, 0, 100), 0);
  EXPECT_EQ(pty.Read(6, 2s), raw);
  pty.Write(raw);
  Bytes got(6);
  EXPECT_EQ(term.WriteRead(nullptr, 0, got.data(), 6, 500), 6);
  EXPECT_EQ(got, raw);
}

TEST_F(RsTerminalTest, SettingFormsReachTheDriver) {
  // Two stop bits reach the driver as CSTOPB and are stored in the record along with the speed.
  EXPECT_TRUE(term.SetComSetting(19200, 8, kParityNone, kStopBitsTwo, 3, 1));
  termios tio = SlaveTermios(pty.SlavePath());
  EXPECT_EQ(cfgetospeed(&tio), B19200);
  EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
  EXPECT_EQ(term.ComParam().DCB.baudRate, 19200u);
  EXPECT_EQ(term.ComParam().DCB.stopBits, kStopBitsTwo);
  // A pty has no modem lines: the asked states are not taken.
  EXPECT_FALSE(term.ComDTR());
  EXPECT_FALSE(term.ComRTS());

  // Speed only: the record keeps its value.
  term.SetComSpeed(38400);
  // SetComSpeed changes the line but not the stored record, so ComParam still shows 19200.
  EXPECT_EQ(SlaveSpeed(pty.SlavePath()), B38400);
  EXPECT_EQ(term.ComParam().DCB.baudRate, 19200u);

  LineSettings dcb = term.ComParam().DCB;
  dcb.baudRate = 4800;
  dcb.stopBits = kStopBitsOne;
  EXPECT_TRUE(term.SetComSetting(dcb));
  EXPECT_EQ(SlaveSpeed(pty.SlavePath()), B4800);
  dcb.byteSize = 9;
  EXPECT_FALSE(term.SetComSetting(dcb));
  // The 9-bit byte size is refused, yet the record keeps it and the port stays open.
  EXPECT_EQ(term.ComParam().DCB.byteSize, 9);  // stored even when refused
  EXPECT_TRUE(term.Initialized());
}

// SetComParam applies the settings only when the record names the port already open. A name with
// an added colon counts as another port: it is stored, but the line keeps 2400.
TEST_F(RsTerminalTest, SetComParamAppliesOnlyToTheSameOpenPort) {
  tComParam same = term.ComParam();
  same.DCB.baudRate = 2400;
  EXPECT_TRUE(term.SetComParam(same));
  EXPECT_EQ(SlaveSpeed(pty.SlavePath()), B2400);

  tComParam renamed = same;
  renamed.Name = same.Name + ":";
  renamed.DCB.baudRate = 1200;
  EXPECT_FALSE(term.SetComParam(renamed));
  EXPECT_EQ(term.ComParam(), renamed);  // stored anyway
  EXPECT_EQ(SlaveSpeed(pty.SlavePath()), B2400);

  // A terminal that never opened also refuses, yet stores the record.
  tRSTerminal closed("", false);
  tComParam p = ParamFor("");
  EXPECT_FALSE(closed.SetComParam(p));
  EXPECT_EQ(closed.ComParam(), p);
}

// Both timeouts are rounded up to a multiple of the clock granularity: with 16, 30 becomes 32, 100
// becomes 112 and 1 becomes 16, while 0 stays 0. A granularity of 0 or 1, or one that divides the
// value, leaves it unchanged. A closed terminal stores the same values but returns false.
TEST(RsTerminalTimeOut, RoundedUpToTheClockGranularity) {
  struct Case {
    std::uint32_t granularity, read, write;
    std::int32_t storedRead, storedWrite;
  };
  const Case cases[] = {
      {16, 30, 60, 32, 64}, {16, 100, 200, 112, 208}, {16, 32, 64, 32, 64}, {16, 0, 1, 0, 16},
      {10, 30, 60, 30, 60}, {10, 1000, 500, 1000, 500}, {1, 30, 61, 30, 61},  {0, 7, 9, 7, 9},
  };
  PtyPair pty;
  tRSTerminal open(ParamFor(pty.SlavePath()), false);
  tRSTerminal closed("", false);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.granularity << ": " << c.read << "/" << c.write);
    for (tRSTerminal* t : {&open, &closed}) {
      t->SetClockGranularity(c.granularity);
      EXPECT_EQ(t->SetTimeOut(c.read, c.write), t == &open);
      EXPECT_EQ(t->ReadTimeOut(), c.storedRead);
      EXPECT_EQ(t->WriteTimeOut(), c.storedWrite);
    }
  }
}

// The buffer size is the kept length plus 16: 1 gives 17, 8 gives 24, 256 gives 272.
TEST(RsTerminalBuffer, LengthBelowOneBecomesOne) {
  struct Case {
    std::int32_t asked, kept;
    std::size_t size;
  };
  const Case cases[] = {{0, 1, 17}, {-5, 1, 17}, {1, 1, 17}, {8, 8, 24}, {256, 256, 272}};
  tRSTerminal term("", false);
  for (const auto& c : cases) {
    term.SetMaxReadBufferLength(c.asked);
    EXPECT_EQ(term.MaxReadBufferLength(), c.kept) << c.asked;
    EXPECT_EQ(term.ReadBufferSize(), c.size) << c.asked;
  }
}

TEST_F(RsTerminalTest, EachPortReadAsksForTheBufferLength) {
  // A length of 0 is kept as 1, so four bytes take four port reads of one byte each.
  term.SetMaxReadBufferLength(0);
  pty.Write(std::string("abcd"));
  Bytes got(4);
  EXPECT_EQ(term.WriteRead(nullptr, 0, got.data(), 4, 500), 4);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcd");
  EXPECT_EQ(term.reads, (std::vector<std::uint32_t>{1, 1, 1, 1}));
}

TEST_F(RsTerminalTest, ShrinkingTheBufferKeepsBytesNotYetHandedOut) {
  Bytes line(100);
  for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i);
  // Shrink while the terminal holds most of them.
  pty.Write(line);
  std::uint8_t first = 0xFF;
  ASSERT_EQ(term.WriteRead(nullptr, 0, &first, 1, 500), 1);
  EXPECT_EQ(first, 0);
  // Whatever the first port read delivered beyond the one byte handed out still sits in the
  // terminal.
  const std::uint32_t held = term.reads.at(0) - 1;
  // The new length gives a 17-byte buffer, yet all 99 remaining bytes still come out in order.
  term.SetMaxReadBufferLength(1);
  Bytes rest(99);
  EXPECT_EQ(term.WriteRead(nullptr, 0, rest.data(), 99, 500), 99);
  EXPECT_EQ(rest, Bytes(line.begin() + 1, line.end()));
  EXPECT_GT(held, 17u);  // more than the shrunk buffer could have held
  // Once they are gone the buffer takes its new size.
  term.SetTimeOut(20, 100);
  EXPECT_EQ(term.WriteRead(nullptr, 0, &first, 1, 10), 0);
  EXPECT_EQ(term.ReadBufferSize(), 17u);
}

// --- frames

TEST_F(RsTerminalTest, FramesGoOutByteForByte) {
  struct Case {
    Bytes data;
    bool sent;
    Bytes wire;  // empty: computed from the rule below
  };
  const Bytes plain507(507, 0x01);
  const Bytes plain508(508, 0x01);
  const Bytes flags254(254, 0x7E);
  const Bytes flags255(255, 0x7E);
  // Builds the expected wire form: an opening 0x7E, the data (each byte as 0x7D then the byte XOR
  // 0x40 when escaped is set), the check byte and a closing 0x7E.
  auto framed = [](const Bytes& data, std::uint8_t check, bool escaped) {
    Bytes w{0x7E};
    for (std::uint8_t b : data) {
      if (escaped) {
        w.push_back(0x7D);
        w.push_back(static_cast<std::uint8_t>(b ^ 0x40));
      } else {
        w.push_back(b);
      }
    }
    w.push_back(check);
    w.push_back(0x7E);
    return w;
  };
  // The check byte is the negated byte sum: for 0x01,0x7E the sum is 0x7F, so the check is 0x81. A
  // data byte 0x7E or 0x7D goes out as 0x7D then the byte XOR 0x40, and so does a check byte equal
  // to one: 0x83 has check 0x7D, sent as 0x7D 0x3D.
  const Case cases[] = {
      {{0x01, 0x7E}, true, {0x7E, 0x01, 0x7D, 0x3E, 0x81, 0x7E}},
      {{0x83}, true, {0x7E, 0x83, 0x7D, 0x3D, 0x7E}},
      {{0x7D, 0x00}, true, {0x7E, 0x7D, 0x3D, 0x00, 0x83, 0x7E}},
      {plain507, true, framed(plain507, static_cast<std::uint8_t>(-507), false)},
      {plain508, false, {}},
      {flags254, true, framed(flags254, static_cast<std::uint8_t>(-(254 * 0x7E)), true)},
      {flags255, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.data.size() << " bytes");
    std::uint8_t sum = 0;
    std::int32_t received = -1;
    const bool ok = term.WriteReadFrame(c.data.data(), static_cast<std::int32_t>(c.data.size()), nullptr, 0, 100,
                                        sum, received);
    EXPECT_EQ(ok, c.sent);
    // A write-only frame reports 0 received bytes and leaves sum at 255, whether it was sent or
    // refused.
    EXPECT_EQ(received, 0);
    EXPECT_EQ(sum, 255);
    // A refused frame gets a shorter quiet wait, since nothing should arrive.
    const Bytes wire = pty.ReadUntilQuiet(c.sent ? 200ms : 50ms);
    EXPECT_EQ(wire, c.wire);
  }
}

// The peer answers only if the request is exactly the escaped frame, so a wrong encoding shows as
// a missing reply; the received count of 1 is the data byte 0x83 alone, without its escaped check.
TEST_F(RsTerminalTest, RequestAndReplyThroughAPeer) {
  std::thread peer([&] {
    const Bytes request = pty.Read(6, 5s);
    if (request == Bytes{0x7E, 0x01, 0x7D, 0x3E, 0x81, 0x7E}) pty.Write(Bytes{0x7E, 0x83, 0x7D, 0x3D, 0x7E});
  });
  const Bytes data{0x01, 0x7E};
  std::uint8_t sum = 0;
  std::int32_t received = 0;
  EXPECT_TRUE(term.WriteReadFrame(data.data(), 2, nullptr, 0, 100, sum, received));
  Bytes reply(16);
  EXPECT_TRUE(term.WriteReadFrame(nullptr, 0, reply.data(), 16, 2000, sum, received));
  peer.join();
  EXPECT_EQ(received, 1);
  EXPECT_EQ(reply[0], 0x83);
}

// --- raw transfers

TEST_F(RsTerminalTest, WriteReadSimpleReturnsWhatCameWithinTheReadTimeOut) {
  term.SetTimeOut(50, 100);
  // Purging first keeps bytes left over from setup out of the counts.
  term.Purge();
  Bytes got(100, 0);
  // The call returns whatever arrived up to the asked length: 0 on silence, 5 for "hello", and
  // only 2 of "xyz" when 2 are asked.
  EXPECT_EQ(term.WriteReadSimple(nullptr, 0, got.data(), 100, 3000), 0);  // silence
  pty.Write(std::string("hello"));
  EXPECT_EQ(term.WriteReadSimple(nullptr, 0, got.data(), 100, 3000), 5);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 5), "hello");
  const std::uint8_t ping = '?';
  pty.Write(std::string("xyz"));
  EXPECT_EQ(term.WriteReadSimple(&ping, 1, got.data(), 2, 3000), 2);  // no more than asked
  EXPECT_EQ(pty.Read(1, 2s), Bytes{'?'});
  EXPECT_EQ(term.IOErrorCode(), 0u);
}

// A login line that arrives in two pieces: the second is written only once the
// terminal has taken the first off the line, so a listen that returned with
// the first chunk would miss it.
TEST_F(RsTerminalTest, WriteReadSimpleCollectsALineThatComesInPieces) {
  term.SetTimeOut(20000, 100);  // far longer than the test; RDLen ends the call
  term.Purge();
  const std::string first = "VARO-", second = "BOOT\r\n";
  Bytes got(150, 0);
  const auto total = static_cast<std::int32_t>(first.size() + second.size());
  // Reads begun and bytes delivered are taken before the listen starts, so the wait below looks
  // only at reads from this call.
  const std::size_t reads = watched->ReadsBegun();
  const std::size_t before = watched->Delivered();
  auto listen = std::async(std::launch::async, [&] { return term.WriteReadSimple(nullptr, 0, got.data(), total, 3000); });
  pty.Write(first);
  // The second piece is written only after a later read began with the first piece already
  // delivered. If that never happens, the cancel ends the blocked call before the test returns and
  // the future's destructor waits on it.
  if (!watched->WaitForReadAfter(reads, before + first.size(), 30s)) {
    term.Cancel();
    FAIL() << "the terminal never read the first piece";
  }
  pty.Write(second);
  ASSERT_EQ(listen.wait_for(30s), std::future_status::ready);
  // RDLen is 11 (5 + 6 bytes), so the call ends as soon as both pieces are in.
  EXPECT_EQ(listen.get(), total);
  EXPECT_EQ(std::string(got.begin(), got.begin() + total), first + second);
}

TEST_F(RsTerminalTest, PurgeDropsWhatWasBuffered) {
  term.SetTimeOut(20, 100);
  pty.Write(std::string("stale"));
  std::uint8_t one = 0;
  ASSERT_EQ(term.WriteRead(nullptr, 0, &one, 1, 200), 1);  // the rest waits in the terminal's buffer
  // Purge empties the terminal's own buffer too, so the next read starts with "new".
  term.Purge();
  pty.Write(std::string("new"));
  Bytes got(3);
  EXPECT_EQ(term.WriteRead(nullptr, 0, got.data(), 3, 200), 3);
  EXPECT_EQ(std::string(got.begin(), got.end()), "new");
}

// --- expected texts

TEST_F(RsTerminalTest, WaitForStrCases) {
  struct Case {
    const char* what;
    std::string reply;
    std::vector<std::string> expected;
    bool waitReturn;
    std::int32_t index;
    std::string resString;
  };
  // With waitReturn true a text matches only inside a line ended by CR, and the result runs from
  // the match to that line end, as "ERRORyy" shows. The text earlier in the list wins even when
  // another comes first in the reply, case matters, and on failure dump holds the whole reply.
  const Case cases[] = {
      {"OK line", "AT\rOK\r", {"OK", "ERROR"}, true, 0, "OK"},
      {"second text", "AT\rxxERRORyy\r", {"OK", "ERROR"}, true, 1, "ERRORyy"},
      {"lines run together", "AT\r\nO", {"OK"}, true, -1, ""},
      {"first in list wins", "ERROR OK\r", {"OK", "ERROR"}, true, 0, "OK"},
      {"case matters", "ok\r", {"OK"}, true, -1, ""},
      {"no line end, no test", "OK", {"OK"}, true, -1, ""},
      {"without line ends", "xxOKyy", {"OK"}, false, 0, "OK"},
  };
  term.SetTimeOut(20, 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    term.Purge();
    pty.Write(c.reply);
    std::string res = "junk";
    std::string dump = "junk";
    // Each call first sends AT\r, which the checks read back from the master.
    EXPECT_EQ(term.WaitForStr("AT\r", c.expected, 60, res, dump, c.waitReturn), c.index);
    EXPECT_EQ(res, c.resString);
    EXPECT_EQ(pty.Read(3, 2s), (Bytes{'A', 'T', '\r'}));
    if (c.index < 0) {
      EXPECT_EQ(dump, c.reply);
    }
  }
  term.Purge();
  pty.Write(std::string("AT\rOK\rmore"));
  std::string res;
  std::string dump;
  EXPECT_EQ(term.WaitForStr("", {"OK", "ERROR"}, 100, res, dump, true), 0);
  EXPECT_EQ(dump, "AT\rOK\r");  // all six bytes, nothing after the match
  EXPECT_EQ(term.WaitForStr("", {"more"}, 100, res, true), -1);  // "more" never ends its line
}

TEST_F(RsTerminalTest, WaitForStrWithEmptyFirstTextSendsButDoesNotRead) {
  pty.Write(std::string("OK\r"));
  std::string res = "x";
  std::string dump = "x";
  term.reads.clear();
  // An empty first expected text makes the call send and return -1 without any port read, leaving
  // res and dump empty; an empty list does the same.
  EXPECT_EQ(term.WaitForStr("AT\r", {"", "OK"}, 1000, res, dump, true), -1);
  EXPECT_TRUE(term.reads.empty());
  EXPECT_EQ(res, "");
  EXPECT_EQ(dump, "");
  EXPECT_EQ(pty.Read(3, 2s), (Bytes{'A', 'T', '\r'}));
  EXPECT_EQ(term.WaitForStr("", {}, 1000, res, true), -1);
  EXPECT_TRUE(term.reads.empty());
  // The reply is still there for the next reader.
  EXPECT_EQ(term.WaitForStr("", {"OK"}, 1000, res, true), 0);
}

// --- cancel and errors

TEST_F(RsTerminalTest, CancelFromAnotherThreadEndsEveryTransfer) {
  // Most cases get a 60 s budget, far beyond the 5 s wait below, so those calls can end in time
  // only through the cancel.
  term.SetTimeOut(1000, 1000);
  struct Case {
    const char* what;
    std::function<std::int32_t()> run;
    std::int32_t cancelled;  // what the transfer returns when cancelled
  };
  std::uint8_t sum = 0;
  std::int32_t received = -1;
  Bytes buf(64);
  std::string res;
  // Each transfer is paired with what it returns when cancelled: false for a frame, the two bytes
  // already read for the raw call, -1 for text and 0 for the simple call.
  const Case cases[] = {
      {"frame", [&] { return std::int32_t{term.WriteReadFrame(nullptr, 0, buf.data(), 64, 60000, sum, received)}; },
       0},
      {"raw", [&] { return term.WriteRead(nullptr, 0, buf.data(), 64, 60000); }, 2},
      {"text", [&] { return term.WaitForStr("", {"OK"}, 60000, res, true); }, -1},
      {"simple", [&] { return term.WriteReadSimple(nullptr, 0, buf.data(), 64, 0); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    term.Purge();
    // The raw transfer returns the count so far: cancel once it has the bytes
    // and waits for more.
    const std::size_t before = watched->Delivered();
    const std::size_t reads = watched->ReadsBegun();
    // Only the raw case gets bytes first, and its wait needs a read begun after those two were
    // delivered, so the cancel hits it while it holds them and waits for more.
    if (c.cancelled == 2) pty.Write(Bytes{1, 2});
    auto call = std::async(std::launch::async, c.run);
    const bool reading =
        watched->WaitForReadAfter(reads, before + static_cast<std::size_t>(c.cancelled == 2 ? 2 : 0), 10s);
    // Cancelling before the assertion ends a blocked call even when the wait failed; otherwise the
    // future's destructor would sit out the whole 60 s budget.
    term.Cancel();
    ASSERT_TRUE(reading) << "the transfer never began to read";
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), c.cancelled);
    // A cancel is no I/O error: the terminal stays initialised with error code 0, and the flag
    // stays raised until CancelRestore.
    EXPECT_TRUE(term.CanceledState());
    EXPECT_EQ(term.IOErrorCode(), 0u);
    EXPECT_TRUE(term.Initialized());
    // Still raised: the next transfer does one read step and stops.
    auto again = std::async(std::launch::async, [&] { return term.WriteRead(nullptr, 0, buf.data(), 8, 60000); });
    ASSERT_EQ(again.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(again.get(), 0);
    term.CancelRestore();
    EXPECT_FALSE(term.CanceledState());
  }
  // The cancelled frame call left sum at 255 and received at 0.
  EXPECT_EQ(sum, 255);
  EXPECT_EQ(received, 0);
  // After CancelRestore the terminal works again: a frame with data 0x05 and check 0xFB, the
  // negation of 5, is received.
  pty.Write(Bytes{0x7E, 0x05, 0xFB, 0x7E});
  EXPECT_TRUE(term.WriteReadFrame(nullptr, 0, buf.data(), 64, 1000, sum, received));
}

TEST_F(RsTerminalTest, AFailedPortCallKeepsTheTerminalDownUntilReopened) {
  term.SetTimeOut(50, 100);
  // With the master closed, the next port call on the slave fails with EIO.
  pty.CloseMaster();
  std::uint8_t sum = 0;
  std::int32_t received = 0;
  Bytes buf(16);
  // The failure takes the terminal down, records EIO and also raises the cancel flag.
  EXPECT_FALSE(term.WriteReadFrame(nullptr, 0, buf.data(), 16, 5000, sum, received));
  EXPECT_EQ(term.IOErrorCode(), static_cast<std::uint32_t>(EIO));
  EXPECT_FALSE(term.Initialized());
  EXPECT_TRUE(term.CanceledState());
  EXPECT_EQ(term.IOErrorCodeStr(), SystemErrorText(EIO));
  term.CancelRestore();
  EXPECT_FALSE(term.Initialized());  // lowering the cancel flag does not clear the error
  EXPECT_EQ(term.IOErrorCode(), static_cast<std::uint32_t>(EIO));
  const Bytes data{1};
  // While down, even a write-only frame fails; only reopening helps.
  EXPECT_FALSE(term.WriteReadFrame(data.data(), 1, nullptr, 0, 100, sum, received));
  EXPECT_FALSE(term.Initialized());

  PtyPair fresh;
  // Reopening on a fresh pty and lowering the flag clear the error; the frame for data 0x01 then
  // goes out with check 0xFF, the negation of 1.
  term.CreateHandler(ParamFor(fresh.SlavePath()), false);
  term.CancelRestore();
  EXPECT_TRUE(term.Initialized());
  EXPECT_EQ(term.IOErrorCode(), 0u);
  EXPECT_TRUE(term.WriteReadFrame(data.data(), 1, nullptr, 0, 100, sum, received));
  EXPECT_EQ(fresh.Read(4, 2s), (Bytes{0x7E, 0x01, 0xFF, 0x7E}));
}

// A pty has no modem lines: asked DTR and RTS read back false, every status bit is 0, and none of
// this counts as an I/O error or a cancel.
TEST_F(RsTerminalTest, ModemLinesOfAPtyAreNoIoError) {
  term.SetComDTR(true);
  term.SetComRTS(true);
  EXPECT_FALSE(term.ComDTR());
  EXPECT_FALSE(term.ComRTS());
  EXPECT_EQ(term.GetModemStatus(), 0u);
  EXPECT_FALSE(term.CTS_Status());
  EXPECT_FALSE(term.DSR_Status());
  EXPECT_FALSE(term.RING_Status());
  EXPECT_FALSE(term.RLSD_Status());
  EXPECT_TRUE(term.Initialized());
  EXPECT_EQ(term.IOErrorCode(), 0u);
  EXPECT_FALSE(term.CanceledState());
}

// --- transfer log

TEST_F(RsTerminalTest, TransferLogLines) {
  std::vector<std::string> lines;
  // The sink receives each finished log line; while LogMode is false nothing reaches it.
  term.SetLogSink([&](const std::string& line) { lines.push_back(line); });
  term.SetTimeOut(20, 100);
  const Bytes data{0x01, 0x7E};
  std::uint8_t sum = 0;
  std::int32_t received = 0;
  term.WriteReadFrame(data.data(), 2, nullptr, 0, 100, sum, received);
  EXPECT_TRUE(lines.empty());  // off by default

  term.LogMode = true;
  term.WriteReadFrame(data.data(), 2, nullptr, 0, 100, sum, received);
  pty.Write(Bytes{0x7E, 0x01, 0x02, 0x7E});
  Bytes buf(16);
  term.WriteReadFrame(nullptr, 0, buf.data(), 16, 100, sum, received);
  pty.Write(std::string("OK\r"));
  std::string res;
  term.WaitForStr("AT\r", {"OK"}, 100, res, true);
  // Each transfer logs a header with direction, time, size in four hex digits and, for frames, the
  // sum, then a line of its bytes: hex with trailing spaces for frames, plain text for text calls.
  // The frame write logs its six wire bytes; the frame read logs the three after the opening flag.
  const std::string time = R"(\d{1,2}:\d\d:\d\d\.\d{3})";
  const std::vector<std::string> patterns = {
      "  Wr " + time + R"( Size: \$0006 Sum \$0)", "7E 01 7D 3E 81 7E ",
      "  Rd " + time + R"( Size: \$0003 Sum \$3)", "01 02 7E ",
      "  Wr " + time + R"( Size: \$0003 )",        "AT\r",
      "  Rd " + time + R"( Size: \$0003 )",        "OK\r",
  };
  ASSERT_EQ(lines.size(), patterns.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i]))) << i << ": [" << lines[i] << "]";
  (void)pty.ReadUntilQuiet(50ms);
}

// --- dialog

class ScriptedDialog : public ComConfigDialogHandler {
 public:
  Outcome outcome = Outcome::Accepted;
  std::uint32_t chosenBaud = 0;
  std::int32_t failure = 0;
  std::string askedFor;
  // Plays the user's part: records the port it was asked about, overwrites the baud rate and the
  // error, and returns the scripted outcome.
  Outcome Execute(std::uintptr_t, const std::string& portName, LineSettings& settings, std::int32_t& error) override {
    askedFor = portName;
    settings.baudRate = chosenBaud;
    error = failure;
    return outcome;
  }
};

TEST_F(RsTerminalTest, SetupWindowAppliesOnlyAnAcceptedChoice) {
  struct Case {
    ScriptedDialog::Outcome outcome;
    std::uint32_t baud;
    std::int32_t failure;
    std::int32_t result, winError;
    speed_t speedAfter;
  };
  using O = ScriptedDialog::Outcome;
  // Only an accepted choice changes the line and returns 1: the cancelled and failed cases keep
  // the 9600 from the first case, and the failure's errno comes back in winError.
  const Case cases[] = {
      {O::Accepted, 9600, 0, 1, 0, B9600},
      {O::Cancelled, 4800, 0, 0, 0, B9600},
      {O::Failed, 2400, EACCES, 0, EACCES, B9600},
      {O::Accepted, 57600, 0, 1, 0, B57600},
  };
  ScriptedDialog dialog;
  SetComConfigDialogHandler(&dialog);
  for (const auto& c : cases) {
    dialog.outcome = c.outcome;
    dialog.chosenBaud = c.baud;
    dialog.failure = c.failure;
    std::int32_t winError = -1;
    EXPECT_EQ(term.DoSetupWindow(0, winError), c.result);
    EXPECT_EQ(winError, c.winError);
    EXPECT_EQ(dialog.askedFor, pty.SlavePath());
    EXPECT_EQ(SlaveSpeed(pty.SlavePath()), c.speedAfter);
  }
  // With no dialog handler installed, DoSetupWindow returns 0 and reports ENOTSUP.
  SetComConfigDialogHandler(nullptr);
  std::int32_t winError = 0;
  EXPECT_EQ(term.DoSetupWindow(0, winError), 0);
  EXPECT_EQ(winError, ENOTSUP);
}

TEST(ComConfigDialogTest, SettingsComeBackWhateverTheOutcome) {
  ScriptedDialog dialog;
  SetComConfigDialogHandler(&dialog);
  dialog.outcome = ScriptedDialog::Outcome::Cancelled;
  dialog.chosenBaud = 1234;
  tComParam p = DefaultComParam;
  std::int32_t err = -1;
  // The call returns false for a cancelled dialog but still copies the dialog's settings into the
  // record.
  EXPECT_FALSE(ComConfigDialog(0, p, err));
  EXPECT_EQ(err, 0);
  EXPECT_EQ(p.DCB.baudRate, 1234u);
  SetComConfigDialogHandler(nullptr);
}

// The three default records differ only in name and speed; the other line fields, the empty modem
// init string and tone number 0 are the same in all three.
TEST(ComParamDefaults, ThreeRecords) {
  struct Case {
    const tComParam* record;
    const char* name;
    std::uint32_t baud;
  };
  const Case cases[] = {{&DefaultComParam, "COM1", 9600},
                        {&DefaultDeviceComParam, "COM0", 115200},
                        {&DefaultScanComParam, "COM1", 115200}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.record->Name, c.name);
    EXPECT_EQ(c.record->DCB, (LineSettings{c.baud, 1, 8, kParityNone, kStopBitsOne}));
    EXPECT_EQ(c.record->ModeminitStr, "");
    EXPECT_EQ(c.record->ToneNumber, 0);
  }
}

}  // namespace
}  // namespace varo::serial

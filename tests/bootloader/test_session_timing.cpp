// The bootloader session's timing on a scripted link with a virtual clock:
// wait cycles, reply budgets, the reset pause, cancel and short writes, exact
// to the millisecond and without waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "bootloader/UnitHexTransl.h"
#include "fake_link.h"
#include "serial/serial_port.h"

namespace varo::bootloader {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeLink;

// The device path the session opens for the job's port (/dev/ttyFake on Linux).
const std::string kFakePath = serial::PortDevicePath("ttyFake");

const std::string kAck(1, '\x06'), kNak(1, '\x15');
constexpr std::size_t kBlock = 133;

struct Outcome {
  std::vector<std::string> messages;
  std::vector<double> progress;
  std::string error;  // empty: returned normally
  bool aborted = false;
};

FirmwareJob Job(std::size_t imageSize = 200) {
  FirmwareJob j;
  j.portName = "ttyFake";
  j.bootSpeed = 115200;
  j.bootTimeoutMs = 1000;
  j.frameTimeoutMs = 1000;
  j.wake = "W";
  j.image = TDataBuf(imageSize, 0x5A);
  j.deviceSettings = LoaderDCB(9600);
  return j;
}

// How a session without a reset command that heard no bootloader ends.
std::string NoLoader(std::int32_t bootTimeoutMs) {
  return "ttyFake no bootloader answered within " + std::to_string(bootTimeoutMs) +
         " ms at 115200 baud; the package has no reset command: switch the device's power off and on to start its "
         "bootloader";
}

Outcome RunSession(BootloaderSession& s, const FirmwareJob& job) {
  Outcome o;
  s.SetMessageHook([&](const std::string& t) { o.messages.push_back(t); });
  s.SetProgressHook([&](double v) { o.progress.push_back(v); });
  try {
    s.SendFirmware(job);
  } catch (const EAbort& e) {
    o.aborted = true;
    o.error = e.what();
  } catch (const Exception& e) {
    o.error = e.what();
  }
  s.SetMessageHook({});
  s.SetProgressHook({});
  return o;
}

// Writes that carry a block (SOH and 132 more bytes).
std::size_t BlockWrites(const FakeLink& link) {
  const auto writes = link.Writes();
  return static_cast<std::size_t>(
      std::count_if(writes.begin(), writes.end(), [](const Bytes& w) { return w.size() == kBlock && w[0] == 0x01; }));
}

std::size_t WakeWrites(const FakeLink& link) {
  const auto writes = link.Writes();
  return static_cast<std::size_t>(std::count(writes.begin(), writes.end(), Bytes{'W'}));
}

TEST(SessionTiming, WaitCyclesFollowTheBootTimeout) {
  struct Case {
    int timeoutMs;
    std::size_t cycles;
  };
  // 1000 ms: cycles at 1000, 700, 400, 100 remaining; 0 or less: one cycle.
  const Case cases[] = {{0, 1}, {-50, 1}, {300, 2}, {1000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    FakeLink link;
    BootloaderSession s(&link);
    FirmwareJob job = Job();
    job.bootTimeoutMs = c.timeoutMs;
    const Outcome o = RunSession(s, job);
    EXPECT_EQ(o.error, NoLoader(c.timeoutMs));
    EXPECT_EQ(WakeWrites(link), c.cycles);
    // A silent cycle is four reads of 100 ms plus 2 ms for each of 2 bytes.
    const auto reads = link.Reads();
    ASSERT_EQ(reads.size(), 4 * c.cycles);
    for (const auto& r : reads) {
      EXPECT_EQ(r.timeout, 104ms);
      EXPECT_EQ(r.result, 0);
    }
    EXPECT_EQ(link.Time().Elapsed(), 416ms * static_cast<long>(c.cycles));
    // The wake text opens every cycle.
    const auto writeTimes = link.WriteTimes();
    for (std::size_t i = 0; i < writeTimes.size(); ++i) EXPECT_EQ(writeTimes[i], 416ms * static_cast<long>(i));
    std::vector<double> waits;
    for (double v : o.progress)
      if (v > 1.0 && (waits.empty() || waits.back() != v)) waits.push_back(v);
    std::vector<double> expected;
    for (std::size_t i = 0; i < c.cycles; ++i)
      expected.push_back(c.timeoutMs > 0 ? kWaitProgressBase + 300.0 * static_cast<double>(i) / c.timeoutMs
                                         : kWaitProgressBase);
    ASSERT_EQ(waits.size(), expected.size());
    for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_NEAR(waits[i], expected[i], 1e-9);
    EXPECT_EQ(link.Closes(), 1);
  }
}

TEST(SessionTiming, BlankResetsTheReadyCountAcrossCycles) {
  FakeLink link;
  link.Expect("W", "CC CC").Expect("W", "C");  // the third "C" in a row comes with the second wake
  link.SetResponder([](const Bytes& w) { return w.size() == kBlock ? test::ToBytes(kAck) : Bytes{}; });
  BootloaderSession s(&link);
  const Outcome o = RunSession(s, Job(384));
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(link.Failures(), "");
  EXPECT_EQ(WakeWrites(link), 2u);
  EXPECT_EQ(BlockWrites(link), 3u);
}

TEST(SessionTiming, IdentityMatching) {
  struct Case {
    const char* name;
    std::string announce;
    std::string identity;
    std::string verdict;  // the message after "Waiting for loader..."
  };
  const Case cases[] = {
      {"silence", "", "", "Error: unknown device "},
      {"identity without C", "xxBOOT-7\r\n", "BOOT-7", "Error: unknown device BOOT-7"},
      {"identity then C", "BOOT-7\r\nCCC", "BOOT-7", "Device found: BOOT-7"},
      // The byte that breaks a partial match is not compared again.
      {"restart inside identity", "BOOBOOT-7\r\n", "BOOT-7", "Error: unknown device "},
      // A "C" neither advances nor breaks the match.
      {"C inside identity", "BOCOT-7C", "BOOT-7", "Error: unknown device BOOT-7"},
      // Bytes no code page can show still match as they are.
      {"8-bit identity", std::string("\xE9\xFF-1") + "CCC", "\xE9\xFF-1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    link.Expect("W", c.announce);
    link.SetResponder([](const Bytes& w) { return w.size() == kBlock ? test::ToBytes(kAck) : Bytes{}; });
    BootloaderSession s(&link);
    FirmwareJob job = Job();
    job.bootTimeoutMs = 300;
    job.identity = c.identity;
    const Outcome o = RunSession(s, job);
    ASSERT_GE(o.messages.size(), 2u);
    EXPECT_EQ(o.messages[0], "Waiting for loader...");
    if (!c.verdict.empty()) {
      EXPECT_EQ(o.messages[1], c.verdict);
    } else {
      EXPECT_EQ(o.messages[1].rfind("Device found: ", 0), 0u);
      EXPECT_GT(o.messages[1].size(), std::string("Device found: ").size());
    }
    const bool found = o.messages[1].rfind("Device found: ", 0) == 0;
    EXPECT_EQ(o.error, found ? "" : NoLoader(300));
    if (!found) {
      EXPECT_EQ(o.messages.back(), "Invalid command");
      EXPECT_EQ(BlockWrites(link), 0u);
    }
  }
}

TEST(SessionTiming, RepliesToABlock) {
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // to the 1st, 2nd ... transmission; then ACK
    std::string error;
    int repeats;
    std::size_t transmissions;  // of block 1
    std::chrono::milliseconds waited;  // virtual time from the first block to the end
  };
  const std::string many(41, '?');
  // The same reply to every transmission up to the limit and one more.
  const auto always = [](const std::string& r) { return std::vector<std::string>(kResends + 1, r); };
  std::vector<std::string> nakThenSilence = always("");
  nakThenSilence[0] = kNak;
  // A silent wait: 11 reads of 100 ms plus 2 ms, the budget 1000 spent in steps of 100.
  constexpr auto kSilentWait = 11 * 102ms;
  const Case cases[] = {
      {"ACK", {kAck}, "", 0, 1, 0ms},
      {"one NAK", {kNak}, "", 1, 2, 0ms},
      {"three NAKs", {kNak, kNak, kNak}, "", 3, 4, 0ms},
      {"NAKs up to the limit", std::vector<std::string>(kResends, kNak), "", kResends, kResends + 1, 0ms},
      {"NAKs past the limit", always(kNak), " write error Frame 1", kResends, kResends + 1, 0ms},
      {"eleven C", {std::string(11, 'C') + kAck}, "", 0, 1, 0ms},
      {"twelve C once", {std::string(12, 'C')}, "", 1, 2, 0ms},
      {"twelve C every time", always(std::string(12, 'C')), "Frame 1 ACK invalid\r\nC", kResends, kResends + 1, 0ms},
      // A garbled ACK: the block goes again and the device answers the repeat.
      {"garbled reply once", {"\x86"}, "", 1, 2, 0ms},
      {"other bytes every time", always("?!"), "Frame 1 ACK invalid\r\n?!", kResends, kResends + 1,
       (kResends + 1) * kSilentWait},
      // Bytes outside the table cost no budget: the ACK after them still counts.
      {"41 other bytes then ACK", {many + kAck}, "", 0, 1, 0ms},
      {"dropped ACK", {""}, "", 1, 2, 0ms},
      {"no answer ever", always(""), "Frame 1 ACK time out \r\n", kResends, kResends + 1,
       (kResends + 1) * kSilentWait},
      {"NAK then silence", {kNak, "", "", ""}, "", 4, 5, 0ms},
      {"NAK then silence to the limit", nakThenSilence, "Frame 1 ACK time out \r\n", kResends, kResends + 1,
       kResends * kSilentWait},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    link.Expect("W", "CCC");
    std::size_t transmissions = 0;
    int purgesAtLastBlock = -1;
    bool purgedBeforeEachResend = true;
    link.SetResponder([&](const Bytes& w) {
      if (w == Bytes{0x04}) return test::ToBytes("update success.");
      if (w.size() != kBlock) return Bytes{};
      // What a garbled answer left on the line is gone before the block goes again.
      if (w[1] == 1 && transmissions > 0 && link.Purges() <= purgesAtLastBlock) purgedBeforeEachResend = false;
      purgesAtLastBlock = link.Purges();
      const std::string r = w[1] == 1 && transmissions < c.replies.size() ? c.replies[transmissions] : kAck;
      if (w[1] == 1) ++transmissions;
      return test::ToBytes(r);
    });
    BootloaderSession s(&link);
    const Outcome o = RunSession(s, Job(200));
    EXPECT_TRUE(purgedBeforeEachResend);
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(std::count(o.messages.begin(), o.messages.end(), "repeat "), c.repeats);
    EXPECT_EQ(transmissions, c.transmissions);
    const auto firstBlockAt = link.WriteTimes().at(1);
    if (!c.error.empty()) {
      EXPECT_EQ(link.Time().Elapsed() - firstBlockAt, c.waited);
    }
    EXPECT_EQ(o.progress.back(), 1.0);
  }
}

TEST(SessionTiming, ResetGoesOutAtTheDeviceSettingsThenTheLoaderSettingsAfterAPause) {
  FakeLink link;
  link.Expect(Bytes{0xAA, 0x55, 0x01}).Expect("W", "CCC");
  link.SetResponder([](const Bytes& w) {
    if (w.size() == kBlock) return test::ToBytes(kAck);
    if (w == Bytes{0x04}) return test::ToBytes("update success.");
    return Bytes{};
  });
  BootloaderSession s(&link);
  FirmwareJob job = Job(128);
  job.resetCommand = {0xAA, 0x55, 0x01};
  job.deviceSettings = serial::BinaryLine(9600, serial::kParityEven);
  const Outcome o = RunSession(s, job);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(link.Failures(), "");
  EXPECT_EQ(o.messages.front(), "Reset device...");
  EXPECT_EQ(o.messages.back(), "Update success");
  const auto lines = link.LineChanges();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].settings, LoaderDCB(115200));  // on opening
  EXPECT_EQ(lines[1].settings, serial::BinaryLine(9600, serial::kParityEven));
  EXPECT_EQ(lines[2].settings, LoaderDCB(115200));
  // The loader's speed comes once the reset's three bytes are on the wire
  // (3 x 11 bits at 9600, rounded up, and 10 ms for the adapter and the far
  // end), so a loader that speaks during the settle is heard at its own speed.
  EXPECT_EQ(lines[2].at - lines[1].at, std::chrono::milliseconds(14));
  EXPECT_EQ(link.WriteTimes().at(0), lines[1].at);
  EXPECT_EQ(link.OpenedPaths(), std::vector<std::string>{kFakePath});
}

TEST(SessionTiming, EmptyResetCommandLeavesTheLineAtTheLoaderSettings) {
  FakeLink link;
  link.Expect("W", "CCC");
  link.SetResponder([](const Bytes& w) { return w.size() == kBlock ? test::ToBytes(kAck) : Bytes{}; });
  BootloaderSession s(&link);
  const Outcome o = RunSession(s, Job(300));
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(std::count(o.messages.begin(), o.messages.end(), "Reset device..."), 0);
  const auto lines = link.LineChanges();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].settings, LoaderDCB(115200));
}

TEST(SessionTiming, ClosingReportReadEndsOnSuccessOrItsTimeOut) {
  struct Case {
    std::string report;
    std::chrono::milliseconds elapse;  // before the report comes
    std::string last;
    std::chrono::milliseconds read;    // time the last closing read took
    std::size_t eots;                  // EOT sent, the first one included
  };
  const Case cases[] = {
      {"update success.", 0ms, "Update success", 0ms, 1},
      {"update success.", 100ms, "Update success", 100ms, 1},
      // The read of 64 bytes gives up after 100 ms + 64 × 2 ms; EOT goes again
      // and the report that comes meanwhile counts.
      {"update success.", 300ms, "Update success", 72ms, 2},
      // The device's own verdict is final.
      {"update fail.", 0ms, "Error!!! Update interrupted", 228ms, 1},
      // A report lost or garbled on the line: EOT up to the limit, then the end.
      {"update succ\x85ss.", 0ms, "Error!!! Update interrupted", 228ms, kResends + 1},
      {"update success.", 3000ms, "Error!!! Update interrupted", 228ms, kResends + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report + " after " + std::to_string(c.elapse.count()));
    FakeLink link;
    link.Expect("W", "CCC").Expect(Bytes{0x04}).Elapse(c.elapse).Send(c.report);
    BootloaderSession s(&link);
    const Outcome o = RunSession(s, Job(0));
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.messages.back(), c.last);
    EXPECT_EQ(link.Time().Elapsed() - link.WriteTimes().back(), c.read);
    const auto writes = link.Writes();
    EXPECT_EQ(static_cast<std::size_t>(std::count(writes.begin(), writes.end(), Bytes{0x04})), c.eots);
    EXPECT_EQ(std::count(o.messages.begin(), o.messages.end(), "repeat "), static_cast<long>(c.eots - 1));
  }
}

TEST(SessionTiming, CancelWhileWaitingForTheLoader) {
  FakeLink link;
  BootloaderSession s(&link);
  // The second cycle has begun when the person cancels.
  link.Expect("W").Expect("W").Elapse(150ms).Do([&] { s.RequestCancel(); });
  FirmwareJob job = Job();
  job.bootTimeoutMs = 5000;
  const Outcome o = RunSession(s, job);
  EXPECT_TRUE(o.aborted);
  EXPECT_EQ(o.error, "Cancel operation");
  EXPECT_EQ(WakeWrites(link), 2u);
  EXPECT_EQ(link.Time().Elapsed(), 416ms + 150ms);  // no read waited past the cancel
  EXPECT_EQ(o.progress.back(), 1.0);
  EXPECT_EQ(link.Closes(), 1);
  // The next run, with a token of its own, on the same link starts clean.
  s.SetCancelToken(NewCancelToken());
  link.Expect("W", "CCC");
  const Outcome again = RunSession(s, Job(0));
  EXPECT_EQ(again.error, "");
  EXPECT_FALSE(link.Cancelled());
}

TEST(SessionTiming, ShortWritesFail) {
  struct Case {
    const char* name;
    std::size_t image;
    std::size_t limit;
    std::string error;
  };
  const Case cases[] = {
      {"block", 200, 100, "ttyFake write error "},
      {"EOT", 0, 0, "ttyFake write error "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    link.Expect("W", "CCC").Do([&] { link.LimitNextWrite(c.limit); });
    link.SetResponder([](const Bytes& w) { return w.size() == kBlock ? test::ToBytes(kAck) : Bytes{}; });
    BootloaderSession s(&link);
    const Outcome o = RunSession(s, Job(c.image));
    EXPECT_EQ(o.error, c.error);
    EXPECT_FALSE(o.aborted);
    EXPECT_EQ(link.Writes().back().size(), c.limit);
  }
  // A resend cut short names the block.
  FakeLink link;
  link.Expect("W", "CCC");
  link.SetResponder([&](const Bytes& w) {
    if (w.size() != kBlock) return Bytes{};
    link.LimitNextWrite(7);
    return test::ToBytes(kNak);
  });
  BootloaderSession s(&link);
  EXPECT_EQ(RunSession(s, Job(200)).error, " write error Frame 1");
}

TEST(SessionTiming, LineThatDiesMidTransferIsReportedOnce) {
  FakeLink link;
  link.Expect("W", "CCC");
  int blocks = 0;
  link.SetResponder([&](const Bytes& w) {
    if (w.size() != kBlock) return Bytes{};
    if (++blocks < 3) return test::ToBytes(kAck);
    link.HangUp();  // block 3 goes out, then the line is dead
    return Bytes{};
  });
  BootloaderSession s(&link);
  const Outcome o = RunSession(s, Job(128 * 5));
  EXPECT_EQ(o.error, "Frame 3 ACK time out \r\n");
  const std::string prefix = "Ошибка при доступе к порту " + kFakePath + "\r" + std::to_string(EIO) + ": ";
  EXPECT_EQ(std::count_if(o.messages.begin(), o.messages.end(),
                          [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }),
            1);
}

TEST(SessionTiming, OpenFailureIsReported) {
  FakeLink link;
  link.FailOpen(EACCES);
  BootloaderSession s(&link);
  const Outcome o = RunSession(s, Job());
  EXPECT_EQ(o.error, "ttyFake open error");
  ASSERT_EQ(o.messages.size(), 1u);
  EXPECT_EQ(o.messages[0].rfind("Ошибка при доступе к порту " + kFakePath + "\r" + std::to_string(EACCES) + ": ", 0), 0u) << o.messages[0];
  EXPECT_EQ(o.progress, std::vector<double>{0.0});
}

}  // namespace
}  // namespace varo::bootloader

// The facts a session hands back, on success and on every way it fails, and
// its typed events, on the scripted link: blocks, resends, whether the port
// opened, whether the device may wait in its bootloader, the failure's kind.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bootloader/UnitHexTransl.h"
#include "fake_link.h"

namespace varo::bootloader {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeLink;

const std::string kAck(1, '\x06'), kNak(1, '\x15');
constexpr std::size_t kBlock = 133;

FirmwareJob Job(std::size_t imageSize) {
  FirmwareJob j;
  j.portName = "ttyFake";
  j.bootSpeed = 115200;
  j.bootTimeoutMs = 600;
  j.frameTimeoutMs = 300;
  j.wake = "W";
  j.image = TDataBuf(imageSize, 0x5A);
  j.deviceSettings = LoaderDCB(9600);
  return j;
}

// What a device does with block 2's n-th transmission; every other block is
// acknowledged.
using BlockTwo = std::function<std::string(int transmission, FakeLink& link, CancelToken& token)>;

TEST(SessionFacts, EveryEndingIsToldAsFacts) {
  struct Case {
    const char* name;
    bool loader = true;           // the loader announces itself
    bool fail_open = false;
    bool cancel_before = false;
    BlockTwo block_two;           // null: acknowledged
    std::string closing;          // after EOT
    SessionFailure failure;
    int blocks;
    int resends;
    bool port_opened;
    bool may_wait;
    std::string report;
  };
  const BlockTwo ack = nullptr;
  const Case cases[] = {
      {"good", true, false, false, ack, "\x06update success.", SessionFailure::kNone, 3, 0, true, false,
       "update success."},
      {"one NAK, then good", true, false, false, [](int n, FakeLink&, CancelToken&) { return n == 0 ? kNak : kAck; },
       "update success.", SessionFailure::kNone, 3, 1, true, false, "update success."},
      {"refused after every resend", true, false, false, [](int, FakeLink&, CancelToken&) { return kNak; }, "",
       SessionFailure::kNaks, 1, kResends, true, true, ""},
      {"block unanswered", true, false, false, [](int, FakeLink&, CancelToken&) { return std::string(); }, "",
       SessionFailure::kTimeOut, 1, kResends, true, true, ""},
      {"line dies", true, false, false,
       [](int, FakeLink& link, CancelToken&) {
         link.HangUp();
         return std::string();
       },
       "", SessionFailure::kHangUp, 1, 0, true, true, ""},
      {"block answered with junk", true, false, false, [](int, FakeLink&, CancelToken&) { return std::string("?"); },
       "", SessionFailure::kInvalidReply, 1, kResends, true, true, ""},
      {"device says it failed", true, false, false, ack, "update fail.", SessionFailure::kClosingReport, 3, 0, true,
       true, "update fail."},
      // Neither verdict: the EOT is sent again, as a block would be.
      {"device says something else", true, false, false, ack, "\x06 done?\r\n", SessionFailure::kClosingReport, 3,
       kResends, true, true, "done?"},
      {"no bootloader", false, false, false, ack, "", SessionFailure::kNoBootloader, 0, 0, true, true, ""},
      {"port does not open", true, true, false, ack, "", SessionFailure::kPortOpen, 0, 0, false, false, ""},
      {"cancelled before the session", true, false, true, ack, "", SessionFailure::kCancelled, 0, 0, false, false,
       ""},
      {"cancelled during the blocks", true, false, false,
       [](int, FakeLink&, CancelToken& token) {
         token.Cancel();
         return kAck;
       },
       "", SessionFailure::kCancelled, 1, 0, true, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLink link;
    if (c.fail_open) link.FailOpen(EACCES);
    if (c.loader) link.Expect("W", "CCC");
    const CancelHandle token = NewCancelToken();
    if (c.cancel_before) token->Cancel();
    int transmissions = 0;
    link.SetResponder([&](const Bytes& w) {
      if (w.size() == 1 && w[0] == kEOT) return test::ToBytes(c.closing);
      if (w.size() != kBlock) return Bytes{};
      if (w[1] != 2 || !c.block_two) return test::ToBytes(kAck);
      return test::ToBytes(c.block_two(transmissions++, link, *token));
    });
    BootloaderSession s(&link);
    const SessionFacts f = s.Transfer(Job(300), token);
    EXPECT_EQ(f.failure, c.failure);
    EXPECT_EQ(f.updated, c.failure == SessionFailure::kNone);
    EXPECT_EQ(f.blocks, c.blocks);
    EXPECT_EQ(f.resends, c.resends);
    EXPECT_EQ(f.port_opened, c.port_opened);
    EXPECT_EQ(f.may_wait_in_bootloader, c.may_wait);
    EXPECT_EQ(f.report, c.report);
    EXPECT_EQ(f.error.empty(), c.failure == SessionFailure::kNone);
    if (c.failure == SessionFailure::kCancelled) {
      EXPECT_EQ(f.error, "Cancel operation");
    }
    if (c.failure == SessionFailure::kClosingReport) {
      EXPECT_EQ(f.error, kUpdateInterrupted);
    }
    // A session cancelled before it began writes nothing at all.
    if (c.cancel_before) {
      EXPECT_TRUE(link.Writes().empty());
    }
  }
}

// The thrown form says the same as the facts: the old callers' exceptions.
TEST(SessionFacts, SendFirmwareThrowsWhatTheFactsSay) {
  FakeLink link;
  link.FailOpen(EACCES);
  BootloaderSession s(&link);
  EXPECT_THROW(s.SendFirmware(Job(300)), EPortOpen);
  FakeLink silent;
  BootloaderSession t(&silent);
  EXPECT_THROW(t.SendFirmware(Job(300)), ENoLoader);
  FakeLink cancelled;
  BootloaderSession u(&cancelled);
  u.RequestCancel();
  EXPECT_THROW(u.SendFirmware(Job(300)), EAbort);
  // The cancel stays with its token; a new token starts a new run.
  EXPECT_THROW(u.SendFirmware(Job(300)), EAbort);
  cancelled.Expect("W", "CCC");
  cancelled.SetResponder([](const Bytes& w) {
    if (w.size() == 1 && w[0] == kEOT) return test::ToBytes("update success.");
    return w.size() == kBlock ? test::ToBytes(kAck) : Bytes{};
  });
  u.SetCancelToken(NewCancelToken());
  EXPECT_TRUE(u.SendFirmware(Job(300)).updated);
}

// The history's lines are made from the typed events, one line per event that
// has one, in the order they came.
TEST(SessionFacts, EventsMakeTheHistoryLines) {
  FakeLink link;
  link.Expect("W", "CCC");
  int sent = 0;
  link.SetResponder([&](const Bytes& w) {
    if (w.size() == 1 && w[0] == kEOT) return test::ToBytes("update success.");
    if (w.size() != kBlock) return Bytes{};
    return test::ToBytes(++sent == 1 ? kNak : kAck);
  });
  BootloaderSession s(&link);
  std::vector<SessionEvent> events;
  std::vector<std::string> lines;
  s.SetEventHook([&](const SessionEvent& e) { events.push_back(e); });
  s.SetMessageHook([&](const std::string& t) { lines.push_back(t); });
  FirmwareJob job = Job(200);
  job.identity = "BOOT";
  const SessionFacts f = s.Transfer(job);
  ASSERT_TRUE(f.updated) << f.error;
  std::vector<std::string> made;
  int resendEvents = 0;
  for (const auto& e : events) {
    if (const auto line = HistoryText(e)) made.push_back(*line);
    if (e.kind == SessionEvent::Kind::kResend) {
      ++resendEvents;
      EXPECT_EQ(e.block, 1u);
    }
  }
  EXPECT_EQ(made, lines);
  EXPECT_EQ(resendEvents, f.resends);
  // No identity came, so the loader is found with none seen.
  EXPECT_EQ(lines, (std::vector<std::string>{"Waiting for loader...", "Device found: ", "Updating data...", "repeat ",
                                             "update success.", "Update success"}));
}

}  // namespace
}  // namespace varo::bootloader

// The serial terminal's time budgets and framed reads on a scripted link with
// a virtual clock: silences are counted in empty reads, exactly and at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "fake_link.h"
#include "serial/ComPort31.h"
#include "serial/serial_port.h"

namespace varo::serial {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::FakeLink;

// A terminal on a scripted link; the test keeps a view of the link.
struct Rig {
  explicit Rig(std::uint32_t readTimeOut) {
    auto owned = std::make_unique<FakeLink>();
    link = owned.get();
    tComParam p = DefaultDeviceComParam;
    p.Name = "ttyFake";
    term = std::make_unique<tRSTerminal>(std::move(owned), p, false);
    term->SetTimeOut(readTimeOut, 100);
  }
  struct Frame {
    bool ok;
    std::int32_t received;
    std::uint8_t sum;
    Bytes buffer;
  };
  Frame Receive(std::int32_t maxLen, std::int32_t timeOutMs) {
    Frame f{};
    f.buffer.assign(static_cast<std::size_t>(maxLen), 0xEE);
    f.ok = term->WriteReadFrame(nullptr, 0, f.buffer.data(), maxLen, timeOutMs, f.sum, f.received);
    return f;
  }
  FakeLink* link;
  std::unique_ptr<tRSTerminal> term;
};

TEST(RsTerminalTiming, OpensTheLinkByNameWithTheRecordsSettings) {
  Rig rig(30);
  EXPECT_TRUE(rig.term->Initialized()) << rig.term->ErrorMSG();
  EXPECT_EQ(rig.link->OpenedPaths(), std::vector<std::string>{PortDevicePath("ttyFake")});  // /dev/ttyFake on Linux
  ASSERT_EQ(rig.link->LineChanges().size(), 1u);
  EXPECT_EQ(rig.link->LineChanges()[0].settings, BinaryLine(115200));
}

TEST(RsTerminalTiming, SilenceIsCountedInEmptyReads) {
  struct Case {
    std::uint32_t readTo;
    std::int32_t timeOutMs;
    std::size_t emptyReads;  // TimeOutMS div read time-out + 1
  };
  const Case cases[] = {{30, 100, 4}, {20, 40, 3}, {50, 10, 1}, {16, 1000, 63}, {100, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.timeOutMs << " / " << c.readTo);
    Rig rig(c.readTo);
    const auto f = rig.Receive(16, c.timeOutMs);
    EXPECT_FALSE(f.ok);
    EXPECT_EQ(f.received, 0);
    EXPECT_EQ(f.sum, 255);
    EXPECT_EQ(rig.link->Reads().size(), c.emptyReads);
    EXPECT_EQ(rig.link->Time().Elapsed(), std::chrono::milliseconds(c.readTo * c.emptyReads));
  }
}

TEST(RsTerminalTiming, EachByteRenewsTheSilenceBudget) {
  struct Case {
    std::chrono::milliseconds gap;
    bool whole;
  };
  // Budget 200 with 20 ms reads: a receive ends after 11 empty reads, 220 ms;
  // a byte that comes by then is still taken.
  const Case cases[] = {{80ms, true}, {200ms, true}, {220ms, true}, {221ms, false}, {500ms, false}};
  const Bytes frame{0x7E, 0x01, 0x02, 0xFD, 0x7E};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gap.count());
    Rig rig(20);
    for (std::size_t i = 0; i < frame.size(); ++i) {
      if (i > 0) rig.link->Elapse(c.gap);
      rig.link->Send(Bytes{frame[i]});
    }
    const auto f = rig.Receive(16, 200);
    EXPECT_EQ(f.ok, c.whole);
    if (c.whole) {
      EXPECT_EQ(f.received, 2);
      EXPECT_EQ(Bytes(f.buffer.begin(), f.buffer.begin() + 4), (Bytes{0x01, 0x02, 0xFD, 0x7E}));
      EXPECT_EQ(rig.link->Time().Elapsed(), 4 * c.gap);  // ends with the flag, no wait after it
    } else {
      EXPECT_EQ(f.sum, 255);
      EXPECT_EQ(f.received, 0);  // only the leading flag came in time
      EXPECT_EQ(rig.link->Time().Elapsed(), 220ms);
    }
  }
}

TEST(RsTerminalTiming, FramedReadCases) {
  struct Case {
    const char* what;
    Bytes line;
    std::int32_t maxLen;
    bool ok;
    std::int32_t received;
    std::uint8_t sum;
    Bytes buffer;
  };
  Bytes twelve{0x7E};
  Bytes thirteen{0x7E};
  for (int i = 0; i < 12; ++i) twelve.push_back(0x01);
  for (int i = 0; i < 13; ++i) thirteen.push_back(0x01);
  twelve.push_back(static_cast<std::uint8_t>(-12));
  thirteen.push_back(static_cast<std::uint8_t>(-13));
  twelve.push_back(0x7E);
  thirteen.push_back(0x7E);
  const Case cases[] = {
      {"good frame", {0x7E, 0x01, 0x7D, 0x3E, 0x81, 0x7E}, 16, true, 2, 0, {0x01, 0x7E, 0x81, 0x7E}},
      {"buffer too short", {0x7E, 0x01, 0x7D, 0x3E, 0x81, 0x7E}, 5, false, 4, 0, {0x01, 0x7E, 0x81, 0x7E}},
      {"no start flag", {0x05, 0xFB, 0x7E}, 16, true, 1, 0, {0x05, 0xFB, 0x7E}},
      {"bad check byte", {0x7E, 0x01, 0x02, 0x7E}, 16, false, 1, 3, {0x01, 0x02, 0x7E}},
      {"several leading flags", {0x7E, 0x7E, 0x7E, 0x10, 0xF0, 0x7E}, 16, true, 1, 0, {0x10, 0xF0, 0x7E}},
      {"cut off by silence", {0x7E, 0x01, 0x02}, 16, false, 2, 255, {0x01, 0x02}},
      // Data, check byte and end flag take maxLen - 2 places at most.
      {"largest frame that fits", twelve, 16, true, 12, 0, Bytes(twelve.begin() + 1, twelve.end())},
      {"one byte more", thirteen, 16, false, 15, 0, Bytes(thirteen.begin() + 1, thirteen.end())},
      // An escaped check byte right before the end flag.
      {"escaped check byte", {0x7E, 0x83, 0x7D, 0x3D, 0x7E}, 16, true, 1, 0, {0x83, 0x7D, 0x7E}},
      // An escape with nothing to escape: the end flag still ends the frame.
      {"escape before the end flag", {0x7E, 0x01, 0xFF, 0x7D, 0x7E}, 16, true, 1, 0, {0x01, 0xFF, 0x7E}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig(20);
    rig.link->Send(c.line);
    const auto f = rig.Receive(c.maxLen, 60);
    EXPECT_EQ(f.ok, c.ok);
    EXPECT_EQ(f.received, c.received);
    EXPECT_EQ(f.sum, c.sum);
    EXPECT_EQ(Bytes(f.buffer.begin(), f.buffer.begin() + static_cast<long>(c.buffer.size())), c.buffer);
  }
}

TEST(RsTerminalTiming, WriteReadCollectsAcrossChunksAndStopsOnSilence) {
  Rig rig(20);
  rig.link->Expect(Bytes{0xA0, 0xA1}, Bytes{0x10, 0x11}).Elapse(30ms).Send(Bytes{0x12});
  const Bytes q{0xA0, 0xA1};
  Bytes got(8, 0);
  EXPECT_EQ(rig.term->WriteRead(q.data(), 2, got.data(), 8, 200), 3);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), (Bytes{0x10, 0x11, 0x12}));
  EXPECT_EQ(rig.link->Failures(), "");
  EXPECT_EQ(rig.link->Time().Elapsed(), 30ms + 220ms);
}

TEST(RsTerminalTiming, WaitForStrEndsOnItsBudget) {
  Rig rig(20);
  rig.link->Expect("AT\r", "AT\r").Elapse(100ms).Send("OK\r");
  std::string res, dump;
  EXPECT_EQ(rig.term->WaitForStr("AT\r", {"OK"}, 60, res, dump, true), -1);  // the reply comes too late
  EXPECT_EQ(dump, "AT\r");
  EXPECT_EQ(rig.link->Time().Elapsed(), 80ms);
  EXPECT_EQ(rig.term->WaitForStr("", {"OK"}, 60, res, dump, true), 0);
  EXPECT_EQ(res, "OK");
}

TEST(RsTerminalTiming, SimpleReadWaitsOnlyTheReadTimeOut) {
  Rig rig(50);
  Bytes got(100);
  EXPECT_EQ(rig.term->WriteReadSimple(nullptr, 0, got.data(), 100, 3000), 0);
  EXPECT_EQ(rig.link->Time().Elapsed(), 50ms);
}

}  // namespace
}  // namespace varo::serial

// The serial-port terminals on a real pseudo-terminal: the test plays the
// device on the master side and sees every byte on the wire.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "device/UnitDieselTerminalCOM.h"
#include "pty_pair.h"
#include "serial/frame_codec.h"

namespace varo::test {
namespace {

using namespace device;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

serial::tComParam Param() { return TDieselTerminalCOM::DefComInitParam(); }

template <class T = TDieselTerminalCOMSearch>
TerminalPtr<T> Open(PtyPair& pty) {
  return CreateTerminal<T>(pty.SlavePath(), Param());
}

// A search terminal that tells the test whenever its receive thread asks for
// the next frame: by then the previous result has been counted and handled.
class ProbedTerminal : public TDieselTerminalCOMSearch {
 public:
  using TDieselTerminalCOMSearch::TDieselTerminalCOMSearch;

  // Waits until pred holds and the receive that made it hold has been handled
  // to the end (the thread asked for the next frame since), at most `limit`.
  // A waiter may wake in the middle of the handling, where a counter already
  // moved but the value is not stored yet.
  template <class Pred>
  bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    if (!condition_.wait_until(lock, deadline, pred)) return false;
    const int seen = receives_;
    return condition_.wait_until(lock, deadline, [&] { return receives_ > seen; });
  }
  // The receive loop gives the exchange signal as it ends for good.
  bool WaitReceptionEnded() { return RegisterReadWriteEvent.Wait(5s); }

 protected:
  std::int32_t ReceiveFrame(std::uint8_t* aBuf, std::int32_t aMaxLen) override {
    {
      std::lock_guard lock(mutex_);
      ++receives_;
    }
    condition_.notify_all();
    return TDieselTerminalCOMSearch::ReceiveFrame(aBuf, aMaxLen);
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  int receives_ = 0;
};

class ComTerminal : public ::testing::Test {
 protected:
  PtyPair pty;
};

TEST_F(ComTerminal, DefaultsAndTable) {
  const auto p = TDieselTerminalCOM::DefComInitParam();
  EXPECT_EQ(p.Name, "COM0");
  EXPECT_EQ(p.DCB.baudRate, 115200u);
  EXPECT_EQ(p.DCB.flags, 1u);
  EXPECT_EQ(p.DCB.byteSize, 8);
  EXPECT_EQ(p.DCB.parity, serial::kParityNone);
  EXPECT_EQ(p.DCB.stopBits, serial::kStopBitsOne);
  EXPECT_EQ(p.ToneNumber, 0);
  EXPECT_TRUE(p.ModeminitStr.empty());

  auto t = Open(pty);
  ASSERT_TRUE(t->TerminalInitialized()) << t->ErrorMsg();
  EXPECT_EQ(t->PortName(), pty.SlavePath());
  EXPECT_EQ(t->ComParam.Name, pty.SlavePath());
  EXPECT_EQ(t->RegistersCount(), 35);
  EXPECT_EQ(t->VerInfoCount(), 0);
  EXPECT_TRUE(t->Registers(2).IsEmpty());
}

TEST_F(ComTerminal, ReadExchangeByteForByte) {
  struct Case {
    const char* what;
    Bytes reply;
    TRegisterValue value;
  };
  const Case cases[] = {
      {"worked example", {0x7E, 0x07, 0x02, 0x04, 0xD2, 0x04, 0x1D, 0x7E}, TRegisterValue(std::uint16_t{1234})},
      {"double start flag", {0x7E, 0x7E, 0x07, 0x02, 0x04, 0xD2, 0x04, 0x1D, 0x7E},
       TRegisterValue(std::uint16_t{1234})},
      // 0x7E in the value and a check byte of 0x7E, both escaped.
      {"escaped value", wire::EncodeFrame(Bytes{0x07, 0x02, 0x04, 0x7E, 0x7D}), TRegisterValue(std::uint16_t{0x7D7E})},
      {"escaped check byte", {0x7E, 0x07, 0x02, 0x04, 0x75, 0x00, 0x7D, 0x3E, 0x7E}, TRegisterValue(std::uint16_t{117})},
  };
  for (const auto& c : cases) {
    PtyPair link;
    auto t = Open(link);
    ASSERT_TRUE(t->TerminalInitialized()) << t->ErrorMsg();
    EXPECT_TRUE(t->ReadRegister(2, true));
    EXPECT_EQ(link.Read(5, 3s), (Bytes{0x7E, 0x08, 0x02, 0xF6, 0x7E})) << c.what;
    link.Write(c.reply);
    EXPECT_TRUE(t->WaitOperationsDone()) << c.what;
    EXPECT_EQ(t->Registers(2), c.value) << c.what;
    EXPECT_EQ(t->ErrorCounters.DataOk.load(), 1) << c.what;
    EXPECT_EQ(t->ErrorCounters.CheckSumErr.load(), 0) << c.what;
  }
}

TEST_F(ComTerminal, WriteExchangeByteForByte) {
  auto t = Open(pty);
  ASSERT_TRUE(t->TerminalInitialized());
  t->SetRegisters(2, TRegisterValue(std::uint16_t{126}));
  EXPECT_TRUE(t->WriteRegister(2, true, 0));
  EXPECT_EQ(pty.Read(9, 3s), (Bytes{0x7E, 0x07, 0x02, 0x04, 0x7D, 0x3E, 0x00, 0x75, 0x7E}));
  pty.Write(wire::EncodeFrame(Bytes{0x82, 0x07, 0x02, 0x00}));
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_EQ(t->OpResult(), orRegistersRWdone);

  t->SetRegisters(2, TRegisterValue(std::uint16_t{5}));
  EXPECT_TRUE(t->WriteRegister(2, true, 0));
  EXPECT_EQ(pty.Read(8, 3s).size(), 8u);
  pty.Write(Bytes{0x7E, 0x82, 0x07, 0x02, 0x11, 0x64, 0x7E});
  EXPECT_FALSE(t->WaitOperationsDone());
  EXPECT_EQ(t->OpErrorCode(), ecInvalidDataValue);
}

TEST_F(ComTerminal, CorruptFramesAreCountedNotDispatched) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes longRun = {0x7E};
  longRun.resize(1 + 10240, 0x00);  // sums to 0, but no end flag
  const Case cases[] = {
      {"check byte off by one", {0x7E, 0x07, 0x02, 0x04, 0xD2, 0x04, 0x1E, 0x7E}},
      {"cut short", {0x7E, 0x07, 0x02, 0x04, 0xD2}},
      {"buffer filled", longRun},
  };
  for (const auto& c : cases) {
    PtyPair link;
    auto t = Open<ProbedTerminal>(link);
    ASSERT_TRUE(t->TerminalInitialized());
    link.Write(c.bytes);
    EXPECT_TRUE(t->WaitUntil([&] { return t->ErrorCounters.CheckSumErr.load() == 1; })) << c.what;
    EXPECT_EQ(t->ErrorCounters.DataOk.load(), 0) << c.what;
    EXPECT_EQ(t->CurResult(), orCheckSum) << c.what;
    EXPECT_TRUE(t->Registers(2).IsEmpty()) << c.what;
    EXPECT_EQ(t->DeviceUpdated(), 0) << c.what;
  }
}

TEST_F(ComTerminal, EmptyFrameCountsAsNothing) {
  auto t = Open<ProbedTerminal>(pty);
  pty.Write(Bytes{0x7E, 0x00, 0x7E});
  pty.Write(wire::EncodeFrame(Bytes{0x09, 0x01, 0x02, 0x07}));
  ASSERT_TRUE(t->WaitUntil([&] { return t->ErrorCounters.DataOk.load() == 1; }));
  EXPECT_EQ(t->ErrorCounters.CheckSumErr.load(), 0);
  EXPECT_EQ(t->Registers(1), TRegisterValue(std::uint8_t{7}));
}

TEST_F(ComTerminal, SilenceCountsAsTimeOut) {
  auto t = Open<ProbedTerminal>(pty);
  // Five silent receives of 500 ms make one count.
  ASSERT_TRUE(t->WaitUntil([&] { return t->ErrorCounters.TOErr.load() >= 1; }, 20s));
  EXPECT_EQ(t->CurResult(), orTimeOut);
  EXPECT_EQ(t->ErrorCounters.CheckSumErr.load(), 0);
}

TEST_F(ComTerminal, OversizedFrameIsNotSent) {
  serial::tComParam p = Param();
  p.ToneNumber = kSimpleSearchingMark;  // closing it must not write the start register
  auto t = CreateTerminal<TDieselTerminalCOM>(pty.SlavePath(), p,
                                              TDieselRegisterInfoArray{{5, drtBin, drtBin, false, "", ""}});
  t->SetRegisters(5, TRegisterValue(TBytes(505, 0x11)));
  EXPECT_FALSE(t->WriteRegister(5, false, 0));
  EXPECT_EQ(t->OpResult(), orTimeOut);
  EXPECT_TRUE(pty.ReadUntilQuiet(100ms).empty());
  // 504 value bytes make 507: that still goes out.
  t->SetRegisters(5, TRegisterValue(TBytes(504, 0x11)));
  EXPECT_TRUE(t->WriteRegister(5, true, 0));
  const Bytes frame = pty.Read(1 + 507 + 1 + 1, 3s);
  EXPECT_EQ(frame.size(), 510u);
}

TEST_F(ComTerminal, HangUpStopsReceptionForGood) {
  auto t = Open<ProbedTerminal>(pty);
  ASSERT_TRUE(t->TerminalInitialized());
  pty.CloseMaster();
  ASSERT_TRUE(t->WaitReceptionEnded());
  EXPECT_EQ(t->ErrorCounters.DataErr.load(), 1);
  EXPECT_EQ(t->CurResult(), orDataError);
  EXPECT_FALSE(t->ReadRegister(2, false));
}

TEST_F(ComTerminal, MissingPort) {
  auto result = std::async(std::launch::async, [] {
    auto t = CreateTerminal<TDieselTerminalCOMSearch>("/dev/varo-no-such-port", Param());
    EXPECT_FALSE(t->TerminalInitialized());
    EXPECT_FALSE(t->ErrorMsg().empty());
    EXPECT_FALSE(t->Identificate(false));
    EXPECT_FALSE(t->ReadRegister(2, false));
    EXPECT_EQ(t->OpResult(), orNoConnection);
    t.reset();
    return true;
  });
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST_F(ComTerminal, DestructionWritesTheStartRegisterOnlyForAPlainTerminal) {
  struct Case {
    const char* what;
    int kind;  // 0 plain, 1 plain with the searching flag, 2 search terminal
    bool writes;
  };
  const Case cases[] = {{"plain", 0, true}, {"searching flag", 1, false}, {"search terminal", 2, false}};
  for (const auto& c : cases) {
    PtyPair link;
    TerminalPtr<TDieselTerminal> t;
    if (c.kind == 2) {
      t = CreateTerminal<TDieselTerminalCOMSearch>(link.SlavePath(), Param());
    } else {
      serial::tComParam p = Param();
      if (c.kind == 1) p.ToneNumber = kSimpleSearchingMark;
      t = CreateTerminal<TDieselTerminalCOM>(link.SlavePath(), p, TDieselTerminalCOMSearch::SearchRegisterInfo());
    }
    ASSERT_TRUE(t->TerminalInitialized()) << c.what;
    auto gone = std::async(std::launch::async, [&] { t.reset(); });
    if (c.writes) {
      EXPECT_EQ(link.Read(7, 3s), (Bytes{0x7E, 0x07, 0x01, 0x02, 0x00, 0xF6, 0x7E})) << c.what;
      link.Write(wire::EncodeFrame(Bytes{0x82, 0x07, 0x01, 0x00}));
    }
    ASSERT_EQ(gone.wait_for(10s), std::future_status::ready) << c.what;
    EXPECT_TRUE(link.ReadUntilQuiet(50ms).empty()) << c.what;
  }
}

TEST_F(ComTerminal, DestroyedWhileAnExchangeWaitsOnASilentDevice) {
  // A plain terminal: its destruction also stops the device, once the read
  // that is waiting has run out of time.
  auto t = CreateTerminal<TDieselTerminalCOM>(pty.SlavePath(), Param(), TDieselTerminalCOMSearch::SearchRegisterInfo());
  ASSERT_TRUE(t->TerminalInitialized());
  EXPECT_TRUE(t->ReadRegister(2, true));
  ASSERT_EQ(pty.Read(5, 3s), (Bytes{0x7E, 0x08, 0x02, 0xF6, 0x7E}));
  // The device never answers; the owner gives up on it.
  auto gone = std::async(std::launch::async, [&] { t.reset(); });
  EXPECT_EQ(pty.Read(7, 5s), (Bytes{0x7E, 0x07, 0x01, 0x02, 0x00, 0xF6, 0x7E}));
  ASSERT_EQ(gone.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(pty.ReadUntilQuiet(50ms).empty());
}

TEST_F(ComTerminal, NewProtocolCodesOnTheWire) {
  auto t = Open<ProbedTerminal>(pty);
  pty.Write(wire::EncodeFrame(Bytes{0x94, 0x07, 0x01, 0x00}));
  ASSERT_TRUE(t->WaitUntil([&] { return t->NewProtocolDetected(); }));
  EXPECT_TRUE(t->ReadRegister(2, true));
  EXPECT_EQ(pty.Read(5, 3s), (Bytes{0x7E, 0x13, 0x02, 0xEB, 0x7E}));
  pty.Write(wire::EncodeFrame(Bytes{0x12, 0x02, 0x04, 0x01, 0x00}));
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_EQ(t->Registers(2), TRegisterValue(std::uint16_t{1}));
}

}  // namespace
}  // namespace varo::test

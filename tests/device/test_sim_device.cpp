// The search terminal against the device simulator on a pty: identification,
// serial numbers, refusals and a silent device.
#include <gtest/gtest.h>

#include <future>

#include "device/UnitDieselTerminalCOM.h"
#include "sim_process.h"

namespace varo::test {
namespace {

using namespace device;
using namespace std::chrono_literals;

// Starts from the default port parameters, replaces only the baud rate, and opens a search
// terminal on the simulator's pty.
TerminalPtr<TDieselTerminalCOMSearch> Connect(const SimProcess& sim, std::uint32_t speed = 9600) {
  serial::tComParam p = TDieselTerminalCOM::DefComInitParam();
  p.DCB.baudRate = speed;
  return CreateTerminal<TDieselTerminalCOMSearch>(sim.PortPath(), p);
}

TEST(SimDevice, IdentificationAndSerialNumber) {
  SimProcess sim({"--ident", "Brask V0.3 2.15", "--serial", "42"});
  auto t = Connect(sim);
  ASSERT_TRUE(t->TerminalInitialized()) << t->ErrorMsg();
  t->SetVerInfo({{"brask v0.3", 1}});
  ASSERT_TRUE(t->Identificate(false));
  EXPECT_EQ(t->IdentInfo.ResultStr, "Brask V0.3 2.15");
  EXPECT_EQ(t->IdentInfo.DeviceIndex, 0);
  // The version is the number that ends the ident string, 2.15.
  EXPECT_DOUBLE_EQ(t->IdentInfo.VersionF, 2.15);
  ASSERT_TRUE(t->ReadRegister(2, false));
  EXPECT_EQ(t->Registers(2), TRegisterValue(std::uint16_t{42}));
  EXPECT_EQ(t->OpErrorCodeStr(), "Операция выполненна");
  // The terminal is destroyed before the simulator's final state is read. The count of 2 is the
  // identification plus the read of register 2, and the empty writes list shows that destroying a
  // search terminal writes nothing.
  t.reset();
  const auto st = sim.FinalState();
  EXPECT_EQ(st["reads_answered"], 2);
  EXPECT_EQ(st["frames_bad"], 0);
  EXPECT_TRUE(st["writes"].empty()) << st["writes"].dump();
}

TEST(SimDevice, SerialNumberIsTakenOnceAndThenRefused) {
  SimProcess sim({"--serial", "65535"});
  auto t = Connect(sim);
  ASSERT_TRUE(t->TerminalInitialized()) << t->ErrorMsg();
  // Serial 65535 lets register 2 be written once: 1234 is taken, and the later 4321 is refused as
  // an invalid value and leaves one read/write error.
  t->SetRegisters(2, TRegisterValue(std::uint16_t{1234}));
  EXPECT_TRUE(t->WriteRegister(2, false, 0));
  t->SetRegisters(2, TRegisterValue(std::uint16_t{4321}));
  EXPECT_FALSE(t->WriteRegister(2, false, 0));
  EXPECT_EQ(t->OpErrorCode(), ecInvalidDataValue);
  EXPECT_EQ(t->RegisterHandler()->GetRWErrors().count(), 1u);
  ASSERT_TRUE(t->ReadRegister(2, false));
  EXPECT_EQ(t->Registers(2), TRegisterValue(std::uint16_t{1234}));
  t.reset();
  const auto st = sim.FinalState();
  EXPECT_EQ(st["serial"], 1234);
  ASSERT_EQ(st["writes"].size(), 2u);
  // The simulator logs refused writes too, so there are two. 1234 is 0x04D2, sent low byte first
  // as "D2 04".
  EXPECT_EQ(st["writes"][0]["hex"], "D2 04");
}

TEST(SimDevice, RefusedReads) {
  struct Case {
    const char* status;
    tOpResult result;
    tOpDataErrorCode code;
  };
  // Each refusal status maps to its own outcome: status 18 gives a data error with an invalid
  // address, and status 2 gives a timeout. Identification fails in both cases.
  const Case cases[] = {{"18", orDataError, ecInvalidRegAdress}, {"2", orTimeOut, ecError}};
  for (const auto& c : cases) {
    SimProcess sim({"--refuse-reads", c.status});
    auto t = Connect(sim);
    ASSERT_TRUE(t->TerminalInitialized()) << t->ErrorMsg();
    EXPECT_FALSE(t->ReadRegister(2, false)) << c.status;
    EXPECT_EQ(t->OpResult(), c.result) << c.status;
    EXPECT_EQ(t->OpErrorCode(), c.code) << c.status;
    EXPECT_FALSE(t->Identificate(false)) << c.status;
  }
}

TEST(SimDevice, SilentDevice) {
  SimProcess sim({"--silent"});
  auto t = Connect(sim);
  ASSERT_TRUE(t->TerminalInitialized()) << t->ErrorMsg();
  EXPECT_FALSE(t->Identificate(false));
  EXPECT_EQ(t->OpResult(), orTimeOut);
  std::string s;
  // A device that never answers still lets the connection test succeed, and the text it reports is
  // " <no serial>".
  EXPECT_TRUE(t->GetTestConnectInfo(s));
  EXPECT_EQ(s, " <no serial>");
}

TEST(SimDevice, StartRegisterWrites) {
  SimProcess sim({});
  auto t = Connect(sim);
  ASSERT_TRUE(t->TerminalInitialized()) << t->ErrorMsg();
  // Starting the scan writes 1 to register 1 and stopping writes 0, and each write is finished
  // before the next call.
  EXPECT_TRUE(t->StartStopScan(true));
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_TRUE(t->StartStopScan(false));
  EXPECT_TRUE(t->WaitOperationsDone());
  t.reset();
  const auto st = sim.FinalState();
  ASSERT_EQ(st["writes"].size(), 2u);
  EXPECT_EQ(st["writes"][0]["address"], 1);
  EXPECT_EQ(st["writes"][0]["value"], 1);
  EXPECT_EQ(st["writes"][1]["value"], 0);
  EXPECT_EQ(st["registers"]["1"], 0);
}

}  // namespace
}  // namespace varo::test

// The working register table, decoding of received values, encoding of write
// values and the indexed accessors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "scripted_terminal.h"

namespace varo::test {
namespace {

using namespace device;

// A two-row description: a read-only identity string at 0 and one byte row at the given highest
// address. The working table adds generic and special rows after these.
TDieselRegisterInfoArray RowsUpTo(std::uint8_t highest) {
  return {{0, drtString, drtBin, true, "IdentStr", ""}, {highest, drtUByte, drtBin, false, "Top", ""}};
}

// The search description has rows at 0 to 2, so its generic rows take addresses 3 to 32 at the
// same indexes. That gives 3+30 rows, and the special rows 253 and 254 sit at indexes 33 and 34,
// 35 rows in all.
TEST(RegisterTable, WorkingTableOfTheSearchDescription) {
  auto t = MakeScripted();
  ASSERT_EQ(t->RegistersCount(), 35);
  for (int adr = 3; adr <= 32; ++adr) {
    const auto row = t->RegistersTypeByIndex(static_cast<std::uint8_t>(adr));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->RegAdr, adr);
    EXPECT_EQ(row->RegType, drtUInt2);
    EXPECT_FALSE(row->RegRO);
    EXPECT_EQ(row->RegName, "R" + std::to_string(adr));
    EXPECT_EQ(row->RegInfo, "adv");
  }
  const auto u16 = t->RegistersTypeByIndex(33);
  const auto bin = t->RegistersTypeByIndex(34);
  ASSERT_TRUE(u16 && bin);
  EXPECT_EQ(*u16, (TDieselRegisterInfoRec{253, drtUInt2, drtBin, true, "u16253", "adv1"}));
  EXPECT_EQ(*bin, (TDieselRegisterInfoRec{254, drtBinStream, drtBin, true, "bin254", "adv2"}));
  EXPECT_EQ(t->RegistersIndex(32), 32);
  // No row has address 33, because the generic rows end at 32.
  EXPECT_EQ(t->RegistersIndex(33), -1);
  EXPECT_EQ(t->RegistersIndex(253), 33);
  EXPECT_EQ(t->RegistersIndex(254), 34);
  EXPECT_EQ(t->RegistersIndex(255), -1);
  EXPECT_TRUE(t->Registers(2).IsEmpty());
}

TEST(RegisterTable, AddedRowsDependOnTheHighestAddress) {
  struct Case {
    std::uint8_t highest;
    int rows;       // total rows of the working table
    int generic;    // generic rows added
  };
  // The generic count is min(30, 254-highest). Example: highest 230 gives addresses 231 to 254, 24
  // rows, 28 in all, with 253 at index 26 and 254 at 27. For highest 254 or 255 no generic or
  // special rows are added.
  const Case cases[] = {
      {2, 2 + 30 + 2, 30},
      {223, 2 + 30 + 2, 30},  // generic rows reach 253
      {224, 2 + 30 + 2, 30},  // ... and 254
      {230, 2 + 24 + 2, 24},
      {253, 2 + 1 + 2, 1},
      {254, 2, 0},
      {255, 2, 0},
  };
  for (const auto& c : cases) {
    auto t = MakeScripted(RowsUpTo(c.highest));
    EXPECT_EQ(t->RegistersCount(), c.rows) << int(c.highest);
    if (c.generic > 0) {
      EXPECT_EQ(t->RegistersAdr(2), c.highest + 1) << int(c.highest);
      EXPECT_EQ(t->RegistersAdr(static_cast<std::uint8_t>(1 + c.generic)), c.highest + c.generic) << int(c.highest);
      // The special rows come last and own 253 and 254 in the index.
      EXPECT_EQ(t->RegistersIndex(253), c.rows - 2) << int(c.highest);
      EXPECT_EQ(t->RegistersIndex(254), c.rows - 1) << int(c.highest);
      // The special row at 253 is read-only and wins the index over a generic row sharing its
      // address.
      EXPECT_TRUE(t->RegistersRO(253));
    } else {
      EXPECT_EQ(t->RegistersIndex(c.highest), 1) << int(c.highest);
    }
  }
}

TEST(RegisterTable, LaterRowWinsASharedAddress) {
  auto t = MakeScripted();
  // LoadRegInfo keeps exactly the rows it is given: two rows, with no generic or special rows
  // added.
  t->LoadRegInfo({{7, drtUByte, drtBin, false, "a", ""}, {7, drtSByte, drtBin, true, "b", ""}});
  EXPECT_EQ(t->RegistersCount(), 2);
  EXPECT_EQ(t->RegistersIndex(7), 1);
  EXPECT_TRUE(t->RegistersRO(7));
  EXPECT_EQ(t->RegistersIndex(0), -1);
}

TEST(RegisterTable, AccessorsForAddressesAndIndexesWithoutARow) {
  auto t = MakeScripted();
  // Writes to an address with no row are dropped, and the getters fall back to empty, false, 0, no
  // row and rumNone.
  t->SetRegisters(100, TRegisterValue(std::uint8_t{1}));
  EXPECT_TRUE(t->Registers(100).IsEmpty());
  EXPECT_FALSE(t->RegistersRO(100));
  EXPECT_EQ(t->RegistersAdr(200), 0);
  EXPECT_FALSE(t->RegistersTypeByIndex(35).has_value());
  EXPECT_EQ(t->RegistersChanged(100), rumNone);
  // The identity row at 0 is read-only, and row 1 is writable.
  EXPECT_TRUE(t->RegistersRO(0));
  EXPECT_FALSE(t->RegistersRO(1));
}

TEST(RegisterTable, DecodingOfReceivedValues) {
  struct Case {
    const char* what;
    std::uint8_t adr;
    std::uint8_t type;
    TBytes bytes;
    bool taken;
    TRegisterValue value;
    TDieselRegisterType recorded;
  };
  // Single and Double bytes are taken from memory as they lie. The decoded Single is compared as
  // the double 1.5.
  float single = 1.5f;
  TBytes singleBytes(4);
  std::memcpy(singleBytes.data(), &single, 4);
  double dbl = -2.25;
  TBytes doubleBytes(8);
  std::memcpy(doubleBytes.data(), &dbl, 8);
  // A size that does not fit the row's type is refused, and the row then records drtBin. Zero
  // value bytes and a scan type are taken but leave the value empty, recording drtInvalidType. An
  // address with no row, 99, is refused.
  const Case cases[] = {
      {"UInt2 1234", 2, drtUInt2, {0xD2, 0x04}, true, TRegisterValue(std::uint16_t{1234}), drtUInt2},
      {"UInt2 with 3 bytes", 2, drtUInt2, {0xD2, 0x04, 0x00}, false, {}, drtBin},
      {"UInt2 with 1 byte", 2, drtUInt2, {0xD2}, false, {}, drtBin},
      {"SByte FF", 1, drtSByte, {0xFF}, true, TRegisterValue(std::int8_t{-1}), drtSByte},
      {"UByte FF", 1, drtUByte, {0xFF}, true, TRegisterValue(std::uint8_t{255}), drtUByte},
      {"SInt2 FFFE", 2, drtSInt2, {0xFE, 0xFF}, true, TRegisterValue(std::int16_t{-2}), drtSInt2},
      {"UInt4", 3, drtUInt4, {0x78, 0x56, 0x34, 0x12}, true, TRegisterValue(std::uint32_t{0x12345678}), drtUInt4},
      {"SInt4", 3, drtSInt4, {0xFF, 0xFF, 0xFF, 0xFF}, true, TRegisterValue(std::int32_t{-1}), drtSInt4},
      {"Single", 4, drtSingle, singleBytes, true, TRegisterValue(1.5), drtSingle},
      {"Double", 4, drtDouble, doubleBytes, true, TRegisterValue(-2.25), drtDouble},
      {"String", 0, drtString, {'V', '1'}, true, TRegisterValue("V1"), drtString},
      {"No value bytes", 0, drtString, {}, true, {}, drtInvalidType},
      {"Bin", 5, drtBin, {1, 2, 3}, true, TRegisterValue(TBytes{1, 2, 3}), drtBin},
      {"Scan type", 5, drtScanType, {1}, true, {}, drtInvalidType},
      {"Invalid type never fits", 5, drtInvalidType, {1}, false, {}, drtBin},
      {"No row", 99, drtUByte, {1}, false, {}, drtBin},
  };
  for (const auto& c : cases) {
    auto t = MakeScripted();
    const bool taken = t->StoreRegisterValue(c.adr, c.type, c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()),
                                             rumDataCh);
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_EQ(t->Registers(c.adr), c.value) << c.what;
    // For an address with no row the index is -1, which masks to 255. The >= 0 test keeps that
    // from reaching any row.
    if (const auto row = t->RegistersTypeByIndex(static_cast<std::uint8_t>(t->RegistersIndex(c.adr) & 0xFF));
        row && t->RegistersIndex(c.adr) >= 0) {
      EXPECT_EQ(row->ReadRegType, c.recorded) << c.what;
    }
    // A change mark is set only when the value was taken and the address has a row.
    EXPECT_EQ(t->RegistersChanged(c.adr), c.taken && t->RegistersIndex(c.adr) >= 0 ? rumDataCh : rumNone) << c.what;
  }
}

TEST(RegisterTable, RefusedValueKeepsThePreviousOne) {
  auto t = MakeScripted();
  t->Push(Payload{0x07, 0x02, 0x04, 0xD2, 0x04});
  // The second frame carries three value bytes for a UInt2 row. It is refused with
  // ecProtocolParameter, so 1234 stays.
  t->Push(Payload{0x07, 0x02, 0x04, 0x01, 0x02, 0x03});
  ASSERT_TRUE(t->WaitIdle());
  EXPECT_EQ(t->Registers(2), TRegisterValue(std::uint16_t{1234}));
  EXPECT_EQ(t->CurErrorCode(), ecProtocolParameter);
}

// Counts every Bin value offered to the hook and claims those of exactly two bytes.
class BinTaker : public ScriptedTerminal {
 public:
  using ScriptedTerminal::ScriptedTerminal;
  std::atomic<int> offered{0};

 protected:
  // Returning true tells the terminal the hook took the value, so the register is stored empty.
  bool AcceptBinValue(std::uint8_t, tVaroRegUpdateMode, const std::uint8_t*, std::int32_t aLen) override {
    offered.fetch_add(1);
    return aLen == 2;  // takes two-byte values itself
  }
};

TEST(RegisterTable, AcceptedBinValueIsStoredEmpty) {
  auto t = CreateTerminal<BinTaker>(SearchTable());
  EXPECT_TRUE(t->StoreRegisterValue(5, drtBin, TBytes{1, 2}.data(), 2, rumDataCh));
  EXPECT_TRUE(t->Registers(5).IsEmpty());
  // The three-byte value is declined and stored as bytes. Both values were offered, so the count
  // is 2.
  EXPECT_TRUE(t->StoreRegisterValue(5, drtBin, TBytes{1, 2, 3}.data(), 3, rumDataCh));
  EXPECT_EQ(t->Registers(5), TRegisterValue(TBytes{1, 2, 3}));
  EXPECT_EQ(t->offered.load(), 2);
}

TEST(RegisterTable, ChangeMarksAreResetByReading) {
  struct Case {
    std::uint8_t code;
    tVaroRegUpdateMode mode;
  };
  // Codes 07 and 12 mark rumDataCh, and the push code 09 marks rumRegRefresh. Each frame calls the
  // listener once with the address and the mode.
  for (auto c : {Case{0x07, rumDataCh}, Case{0x12, rumDataCh}, Case{0x09, rumRegRefresh}}) {
    auto t = MakeScripted();
    std::vector<std::pair<int, int>> calls;
    // The lock guards calls, which the callback fills and the test then reads.
    std::mutex m;
    t->SetOnRegisterUpdateEvent([&](std::uint8_t adr, tVaroRegUpdateMode mode) {
      std::lock_guard lock(m);
      calls.emplace_back(adr, mode);
    });
    t->Push(Payload{c.code, 0x01, 0x02, 0x05});
    ASSERT_TRUE(t->WaitIdle());
    EXPECT_EQ(t->RegistersChanged(1), c.mode);
    // Reading a change mark resets it to rumNone.
    EXPECT_EQ(t->RegistersChanged(1), rumNone);
    std::lock_guard lock(m);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, c.mode}}));
  }
  auto t = MakeScripted();
  t->SetRegistersChanged(2, rumRegRefresh);
  EXPECT_EQ(t->RegistersChanged(2), rumRegRefresh);
}

TEST(RegisterTable, FailingListenerDoesNotStopReception) {
  auto t = MakeScripted();
  // The listener throws on every frame. Both values are still stored and counted, and the later 6
  // wins.
  t->SetOnRegisterUpdateEvent([](std::uint8_t, tVaroRegUpdateMode) { throw std::runtime_error("listener"); });
  t->Push(Payload{0x09, 0x01, 0x02, 0x05});
  t->Push(Payload{0x09, 0x01, 0x02, 0x06});
  ASSERT_TRUE(t->WaitIdle());
  EXPECT_EQ(t->Registers(1), TRegisterValue(std::uint8_t{6}));
  EXPECT_EQ(t->ErrorCounters.DataOk.load(), 2);
}

TEST(RegisterTable, StreamChunksAreCountedAndHandedOut) {
  auto t = MakeScripted();
  std::vector<std::pair<int, TBytes>> chunks;
  t->SetOnWriteStreamToBuffer([&](std::int32_t adr, const std::uint8_t* src, std::int32_t len) {
    chunks.emplace_back(adr, TBytes(src, src + len));
  });
  // A push for the stream register 254: address, type code, then 10 bytes of 0xAA.
  Payload first = {0x09, 254, drtBinStream};
  first.resize(3 + 10, 0xAA);
  Payload second = {0x09, 254, drtBinStream};
  second.resize(3 + 20, 0xBB);
  t->Push(first);
  t->Push(second);
  ASSERT_TRUE(t->WaitIdle());
  // The stream register keeps a running count of chunk bytes, 10+20 = 30. The bytes themselves go
  // only to the callback.
  EXPECT_EQ(t->Registers(254), TRegisterValue(std::int32_t{30}));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (std::pair<int, TBytes>{254, TBytes(10, 0xAA)}));
  EXPECT_EQ(chunks[1], (std::pair<int, TBytes>{254, TBytes(20, 0xBB)}));
  EXPECT_EQ(t->RegistersTypeByIndex(34)->ReadRegType, drtBinStream);
  EXPECT_EQ(t->RegistersChanged(254), rumRegRefresh);
}

TEST(RegisterTable, FailingStreamCallbackRefusesTheChunkButKeepsTheCount) {
  auto t = MakeScripted();
  t->SetOnWriteStreamToBuffer([](std::int32_t, const std::uint8_t*, std::int32_t) { throw std::runtime_error("x"); });
  const TBytes chunk(10, 1);
  // The callback's throw makes the store return false, but the count already includes the 10
  // bytes.
  EXPECT_FALSE(t->StoreRegisterValue(254, drtBinStream, chunk.data(), 10, rumDataCh));
  EXPECT_EQ(t->Registers(254), TRegisterValue(std::int32_t{10}));
  // The sections were released: the table is still usable.
  t->SetRegisters(1, TRegisterValue(std::uint8_t{3}));
  EXPECT_EQ(t->Registers(1), TRegisterValue(std::uint8_t{3}));
}

// One row per value type at addresses 1 to 12, so each encoding case picks its type by address.
TDieselRegisterInfoArray TypedTable() {
  return {{1, drtUByte, drtBin, false, "", ""},  {2, drtUInt2, drtBin, false, "", ""},
          {3, drtSByte, drtBin, false, "", ""},  {4, drtSInt2, drtBin, false, "", ""},
          {5, drtUInt4, drtBin, false, "", ""},  {6, drtSInt4, drtBin, false, "", ""},
          {7, drtSingle, drtBin, false, "", ""}, {8, drtDouble, drtBin, false, "", ""},
          {9, drtString, drtBin, false, "", ""}, {10, drtBin, drtBin, false, "", ""},
          {11, drtBinStream, drtBin, false, "", ""}, {12, drtScanType, drtBin, false, "", ""}};
}

TEST(RegisterTable, EncodingOfWriteValues) {
  struct Case {
    const char* what;
    std::uint8_t adr;
    TRegisterValue value;
    TBytes valueBytes;
  };
  // Builds the expected Single bytes from the float's bit pattern, least significant byte first.
  auto le32 = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return TBytes{std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
  };
  auto le64 = [](double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    TBytes b;
    for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(u >> (8 * i)));
    return b;
  };
  // EncodeRegisterValue converts the stored value to the row's type, little-endian. 300 keeps its
  // low byte 0x2C, and 2.5 rounds to 3. " 258 " is 0x0102, giving 02 01. 0xFFFFFFFF does not fit
  // SInt4, so it is 0. A value with no conversion to the row's type encodes as zeros for number
  // rows and as nothing for String or scan rows.
  const Case cases[] = {
      {"300 to UByte keeps the low byte", 1, TRegisterValue(std::int32_t{300}), {0x2C}},
      {"True to UInt2", 2, TRegisterValue(true), {0x01, 0x00}},
      {"False to UByte", 1, TRegisterValue(false), {0x00}},
      {"-1 to SByte", 3, TRegisterValue(std::int32_t{-1}), {0xFF}},
      {"-2 to SInt2", 4, TRegisterValue(std::int16_t{-2}), {0xFE, 0xFF}},
      {"max UInt4", 5, TRegisterValue(std::uint32_t{0xFFFFFFFF}), {0xFF, 0xFF, 0xFF, 0xFF}},
      {"-1 to SInt4", 6, TRegisterValue(std::int32_t{-1}), {0xFF, 0xFF, 0xFF, 0xFF}},
      {"out of range to SInt4 is zero", 6, TRegisterValue(std::uint32_t{0xFFFFFFFF}), {0, 0, 0, 0}},
      {"real rounded to UByte", 1, TRegisterValue(2.5), {0x03}},
      {"text read as number", 2, TRegisterValue(" 258 "), {0x02, 0x01}},
      {"text that is no number is zero", 2, TRegisterValue("abc"), {0x00, 0x00}},
      {"empty value is zero", 2, TRegisterValue(), {0x00, 0x00}},
      {"bytes to UInt2 is zero", 2, TRegisterValue(TBytes{1, 2}), {0x00, 0x00}},
      {"Single", 7, TRegisterValue(1.5), le32(1.5f)},
      {"Double from text", 8, TRegisterValue("-0.125"), le64(-0.125)},
      {"text to String", 9, TRegisterValue("AB"), {'A', 'B'}},
      {"bytes to Bin", 10, TRegisterValue(TBytes{0, 0x7E}), {0, 0x7E}},
      {"number to String gives nothing", 9, TRegisterValue(std::int32_t{5}), {}},
      {"text to BinStream", 11, TRegisterValue("Z"), {'Z'}},
      {"scan type carries nothing", 12, TRegisterValue(std::int32_t{5}), {}},
  };
  for (const auto& c : cases) {
    auto t = MakeScripted(TypedTable());
    t->SetRegisters(c.adr, c.value);
    std::uint8_t buf[512];
    // len is in and out: the buffer's capacity going in, the bytes written coming out.
    std::int32_t len = 512;
    ASSERT_TRUE(t->EncodeRegisterValue(c.adr, buf, len)) << c.what;
    // The address and type bytes come first, then the value bytes.
    ASSERT_EQ(len, 2 + static_cast<std::int32_t>(c.valueBytes.size())) << c.what;
    EXPECT_EQ(buf[0], c.adr) << c.what;
    EXPECT_EQ(buf[1], t->RegistersTypeByIndex(static_cast<std::uint8_t>(t->RegistersIndex(c.adr)))->RegType)
        << c.what;
    EXPECT_EQ(TBytes(buf + 2, buf + len), c.valueBytes) << c.what;
  }
}

TEST(RegisterTable, EncodingRefusesAddressesWithoutARowAndTinyBuffers) {
  auto t = MakeScripted();
  std::uint8_t buf[512];
  std::int32_t len = 512;
  EXPECT_FALSE(t->EncodeRegisterValue(100, buf, len));
  // A capacity of 2 leaves no room after the address and type bytes for register 1's value.
  len = 2;
  EXPECT_FALSE(t->EncodeRegisterValue(1, buf, len));
}

TEST(RegisterTable, LongTextIsCutTo510Bytes) {
  auto t = MakeScripted();
  // The 600 bytes of text are cut to 510 value bytes, making a payload of 3+510 = 513.
  t->SetRegisters(0, TRegisterValue(std::string(600, 'x')));
  // The worker hands the request to the link; the frame is too long to go
  // out, so the write ends as a time-out, but the payload shows the cut.
  EXPECT_FALSE(t->WriteRegister(0, false, 0));
  ASSERT_EQ(t->SentCount(), 1u);
  const Payload p = t->Sent()[0];
  ASSERT_EQ(p.size(), 3u + 510u);
  EXPECT_EQ(p[0], 0x07);
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], drtString);
  EXPECT_EQ(Payload(p.begin() + 3, p.end()), Payload(510, 'x'));
}

TEST(RegisterTable, ThreeHundredToAByteRegisterSends2C) {
  auto t = MakeScripted();
  DeviceModel model;
  t->AnswerWith(&model);
  t->SetRegisters(1, TRegisterValue(std::int32_t{300}));
  EXPECT_TRUE(t->WriteRegister(1, false, 0));
  // Only the encoded byte is cut down. The register keeps the application's int32 300.
  EXPECT_EQ(t->Sent().back(), (Payload{0x07, 0x01, drtUByte, 0x2C}));
  // The value set by the application stays as it was set.
  EXPECT_EQ(t->Registers(1), TRegisterValue(std::int32_t{300}));
}

TEST(RegisterTable, RegisterValueConversions) {
  // AsInt64 reads text and rounds halves away from zero, so "1.5" gives 2 and -2.5 gives -3. Empty
  // text and NaN give no value, and 4000000000 does not fit AsInt32.
  EXPECT_EQ(TRegisterValue("12").AsInt64(), 12);
  EXPECT_EQ(TRegisterValue("-7").AsInt64(), -7);
  EXPECT_EQ(TRegisterValue("1.5").AsInt64(), 2);
  EXPECT_EQ(TRegisterValue(-2.5).AsInt64(), -3);
  EXPECT_FALSE(TRegisterValue("").AsInt64().has_value());
  EXPECT_FALSE(TRegisterValue(std::nan("")).AsInt64().has_value());
  EXPECT_FALSE(TRegisterValue(TBytes{1}).AsDouble().has_value());
  EXPECT_EQ(TRegisterValue("1e3").AsDouble(), 1000.0);
  EXPECT_EQ(TRegisterValue(0.1).AsText(), "0.1");
  EXPECT_EQ(TRegisterValue(std::int8_t{-5}).AsText(), "-5");
  EXPECT_EQ(TRegisterValue(true).AsText(), "True");
  EXPECT_EQ(TRegisterValue().AsText(), "");
  EXPECT_EQ(TRegisterValue(std::uint32_t{4000000000u}).AsInt32(), std::nullopt);
}

}  // namespace
}  // namespace varo::test

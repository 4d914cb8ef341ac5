// Request payloads, the exchange, the receive accounting and the handling of
// received frames, over a scripted link.
#include <gtest/gtest.h>

#include "device/outcome_texts.h"
#include "scripted_terminal.h"

namespace varo::test {
namespace {

using namespace device;

// Wraps wire::EncodeFrame so each row below reads as a payload and the frame it becomes.
Payload Wire(const Payload& p) { return wire::EncodeFrame(p); }

TEST(Protocol, WorkedExamplesOnTheWire) {
  // Golden transcript: payload and its frame.
  struct Case {
    const char* what;
    Payload payload;
    Payload wire;
  };
  // The rows show the frame layout. Each frame is a 7E flag, then the payload with every 7E
  // escaped as 7D 3E, then a check byte, then a closing 7E. The check byte makes the unescaped
  // byte sum zero modulo 256. Example: 08+02 = 0A, so the check byte is 100-0A = F6. For "write 2
  // := 126" the sum 07+02+04+7E+00 = 8B gives the check byte 75, while the 7E itself goes out as
  // 7D 3E.
  const Case cases[] = {
      {"read register 2", {0x08, 0x02}, {0x7E, 0x08, 0x02, 0xF6, 0x7E}},
      {"read register 2, new protocol", {0x13, 0x02}, {0x7E, 0x13, 0x02, 0xEB, 0x7E}},
      {"value 1234", {0x07, 0x02, 0x04, 0xD2, 0x04}, {0x7E, 0x07, 0x02, 0x04, 0xD2, 0x04, 0x1D, 0x7E}},
      {"write 1 := 1", {0x07, 0x01, 0x02, 0x01}, {0x7E, 0x07, 0x01, 0x02, 0x01, 0xF5, 0x7E}},
      {"acknowledge", {0x82, 0x07, 0x01, 0x00}, {0x7E, 0x82, 0x07, 0x01, 0x00, 0x76, 0x7E}},
      {"write 2 := 126", {0x07, 0x02, 0x04, 0x7E, 0x00}, {0x7E, 0x07, 0x02, 0x04, 0x7D, 0x3E, 0x00, 0x75, 0x7E}},
      {"refusal 17", {0x82, 0x07, 0x02, 0x11}, {0x7E, 0x82, 0x07, 0x02, 0x11, 0x64, 0x7E}},
  };
  for (const auto& c : cases) EXPECT_EQ(Wire(c.payload), c.wire) << c.what;
}

TEST(Protocol, RequestsCarryTheWorkedExamplePayloads) {
  // The scripted link answers each request from the model, so the exchanges below finish without a
  // device.
  auto t = MakeScripted();
  DeviceModel model;
  // The value bytes are little-endian: D2 04 is 0x04D2 = 1234, which the read must decode.
  model.values[2] = {drtUInt2, {0xD2, 0x04}};
  t->AnswerWith(&model);

  ASSERT_TRUE(t->ReadRegister(2, false));
  EXPECT_EQ(t->Registers(2), TRegisterValue(std::uint16_t{1234}));
  EXPECT_EQ(t->OpResult(), orRegistersRWdone);

  // A write payload is 07, the address, the row's type code, and the value bytes. Writing 1 to
  // register 1 therefore gives 07 01 02 01.
  t->SetRegisters(1, TRegisterValue(std::uint8_t{1}));
  ASSERT_TRUE(t->WriteRegister(1, false, 0));
  t->SetRegisters(2, TRegisterValue(std::uint16_t{126}));
  ASSERT_TRUE(t->WriteRegister(2, false, 0));

  // Sent() records payloads before framing, so the 126 written to register 2 appears as a raw 7E
  // 00 and not as its escaped wire form.
  const std::vector<Payload> expected = {
      {0x08, 0x02}, {0x07, 0x01, 0x02, 0x01}, {0x07, 0x02, 0x04, 0x7E, 0x00}};
  EXPECT_EQ(t->Sent(), expected);
  EXPECT_EQ(t->RegistersIOState(1), rioOpOk);
  // Both bits of the mask 0x11 are set after the read and writes, and SetDeviceUpdated(0) clears
  // them again.
  EXPECT_EQ(t->DeviceUpdated() & 0x11, 0x11);
  t->SetDeviceUpdated(0);
  EXPECT_EQ(t->DeviceUpdated(), 0);
}

TEST(Protocol, WriteRefusalsEndAtOnceOnlyForRegisterSpecificCodes) {
  struct Case {
    std::uint8_t status;
    tOpResult result;
    tOpDataErrorCode code;
  };
  // Register-specific codes end the exchange with the refusal; the others wait
  // for the time-out, which then overwrites the result.
  const Case cases[] = {
      {18, orDataError, ecInvalidRegAdress},
      {16, orDataError, ecInvalidDataType},
      {17, orDataError, ecInvalidDataValue},
      {2, orTimeOut, ecError},
  };
  for (const auto& c : cases) {
    // Each status gets a fresh terminal and model, so no result carries over from one case to the
    // next.
    auto t = MakeScripted();
    DeviceModel model;
    model.writeStatus[2] = c.status;
    t->AnswerWith(&model);
    t->SetRegisters(2, TRegisterValue(std::uint16_t{7}));
    EXPECT_FALSE(t->WriteRegister(2, false, 0)) << int(c.status);
    EXPECT_EQ(t->OpResult(), c.result) << int(c.status);
    EXPECT_EQ(t->OpErrorCode(), c.code) << int(c.status);
    EXPECT_EQ(t->OpType(), opReceiveData);
    EXPECT_EQ(t->CurResult(), orDataError);
    // The last received refusal stays visible here even where the time-out replaced OpResult.
    EXPECT_EQ(t->CurErrorCode(), StatusToErrorCode(c.status));
    EXPECT_NE(t->RegistersIOState(2), rioOpOk);
  }
}

TEST(Protocol, StatusCodesMapToErrorCodes) {
  // Only 0, 2, 3 and 16 to 18 have their own codes. Every other listed status, 1, 4, 15, 19 and
  // 255 among them, maps to ecError.
  const std::pair<int, tOpDataErrorCode> cases[] = {
      {0, ecOk}, {1, ecError}, {2, ecProtocolCode}, {3, ecProtocolParameter}, {4, ecError}, {15, ecError},
      {16, ecInvalidDataType}, {17, ecInvalidDataValue}, {18, ecInvalidRegAdress}, {19, ecError}, {255, ecError}};
  for (auto [status, code] : cases) EXPECT_EQ(StatusToErrorCode(static_cast<std::uint8_t>(status)), code) << status;
}

// The window speaks its operators' words, varo English; the outcome is the same value.
TEST(Protocol, OpErrorCodeStrForms) {
  auto t = MakeScripted();
  struct Case {
    tOpResult result;
    tOpDataErrorCode code;
    const char* window;
    const char* english;
  };
  // For orDataError the text is a prefix plus the code's numbered entry, or just "Ok" for ecOk.
  // The other results give a fixed text whatever code they carry.
  const Case cases[] = {
      {orDataError, ecInvalidDataType, "Некорректное значение:5.Неверный тип данных",
       "Refused by the device:5.Wrong data type"},
      {orDataError, ecIdent, "Некорректное значение:2.Подключено неизвестное устройство",
       "Refused by the device:2.Unknown device connected"},
      {orDataError, ecOk, "Некорректное значение:Ok", "Refused by the device:Ok"},
      {orTimeOut, ecError, "Ошибка: таймаут", "Error: time-out"},
      {orNoConnection, ecError, "Нет соединения", "No connection"},
      {orRegistersRWdone, ecOk, "Операция выполненна", "Done"},
      {orWaiting, ecOk, "Ожидание...", "Waiting..."},
      {orBreak, ecOk, "Операция прерванна", "Cancelled"},
      {orCheckSum, ecError, "Ошибка: контрольная сумма", "Error: check byte"},
  };
  // SetProgramWording is program-wide. It is set back to kWindow afterwards because later tests in
  // this binary expect the window texts.
  for (const Wording wording : {Wording::kWindow, Wording::kEnglish}) {
    SetProgramWording(wording);
    for (const auto& c : cases) {
      t->SetOpState(opReceiveData, c.result, c.code, false);
      EXPECT_EQ(t->OpErrorCodeStr(), wording == Wording::kWindow ? c.window : c.english);
    }
  }
  SetProgramWording(Wording::kWindow);
  const char* codes[] = {"Ok", "1.Ошибка", "2.Подключено неизвестное устройство", "3.Неверный код протокола",
                         "4.Неверный параметр", "5.Неверный тип данных", "6.Некорректное значение",
                         "7.Неверный адрес регистра"};
  const char* english[] = {"Ok", "1.Error", "2.Unknown device connected", "3.Wrong protocol code",
                           "4.Wrong parameter", "5.Wrong data type", "6.Invalid value",
                           "7.Wrong register address"};
  // The tables hold eight entries: index 0 is "Ok", and index i from 1 to 7 is prefixed "i.".
  for (std::uint8_t i = 0; i < 8; ++i) {
    EXPECT_EQ(OpDataErrorText(i, Wording::kWindow), codes[i]);
    EXPECT_EQ(OpDataErrorText(i, Wording::kEnglish), english[i]);
  }
  // Past the table's end there is no text in either wording.
  EXPECT_EQ(OpDataErrorText(8, Wording::kEnglish), "");
  EXPECT_EQ(OpResultText(7, Wording::kWindow), "");
}

// Two exchanges run in a row. The second one's text replaces the first's, so the refusal text does
// not outlive the next exchange.
TEST(Protocol, RefusalThenTimeOutTexts) {
  auto t = MakeScripted();
  DeviceModel model;
  // Status 16 maps to ecInvalidDataType, which shows as the "5." entry.
  model.writeStatus[1] = 16;
  // The model stays silent for register 2, so that read can only end by time-out.
  model.silentOn = {2};
  t->AnswerWith(&model);
  EXPECT_FALSE(t->WriteRegister(1, false, 0));
  EXPECT_EQ(t->OpErrorCodeStr(), "Некорректное значение:5.Неверный тип данных");
  EXPECT_FALSE(t->ReadRegister(2, false));
  EXPECT_EQ(t->OpErrorCodeStr(), "Ошибка: таймаут");
  EXPECT_EQ(t->OpResult(), orTimeOut);
}

TEST(Protocol, IdleCountdownAddsOneTimeOutPerFiveEmptyReceives) {
  struct Case {
    const char* what;
    std::vector<ScriptedTerminal::Item> items;
    int timeOuts;
  };
  // A well-formed push frame (code 09) for register 1 with one value byte.
  const Payload good = {0x09, 0x01, 0x02, 0x05};
  // Empty receives are 0 or -2, and -1 is a bad frame. Each fifth consecutive silence adds one
  // TOErr, so ten silences give 2. A good frame after four silences restarts the count. In the
  // bad-frame case only four silences occur in all, which stays below five.
  const std::vector<Case> cases = {
      {"five silences", {0, 0, 0, 0, 0}, 1},
      {"-2 counts as silence", {-2, 0, -2, 0, -2}, 1},
      {"four silences", {0, 0, 0, 0}, 0},
      {"a good frame restarts", {0, 0, 0, 0, good, 0, 0, 0, 0}, 0},
      {"bad frames do not count", {0, 0, -1, 0, 0, -1}, 0},
      {"ten silences", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
  };
  for (const auto& c : cases) {
    auto t = MakeScripted();
    for (const auto& item : c.items) t->Push(item);
    ASSERT_TRUE(t->WaitIdle()) << c.what;
    EXPECT_EQ(t->ErrorCounters.TOErr.load(), c.timeOuts) << c.what;
    if (c.timeOuts > 0) {
      EXPECT_EQ(t->CurResult(), orTimeOut) << c.what;
    }
  }
}

TEST(Protocol, BadFrameIsCountedAndLeavesTheExchangeAlone) {
  auto t = MakeScripted();
  // A waiting read is set up first to show that a bad frame does not end it.
  t->SetOpState(opReadRegisterValue, orWaiting, ecOk, false);
  t->Push(ReceiveCode::kBadFrame);
  ASSERT_TRUE(t->WaitIdle());
  // The bad frame is counted as a check error, CurResult becomes orCheckSum, and the exchange
  // stays at orWaiting for a proper answer.
  EXPECT_EQ(t->ErrorCounters.CheckSumErr.load(), 1);
  EXPECT_EQ(t->ErrorCounters.DataOk.load(), 0);
  EXPECT_EQ(t->CurResult(), orCheckSum);
  EXPECT_EQ(t->OpResult(), orWaiting);
}

TEST(Protocol, DataErrorsOfReceivedFrames) {
  struct Case {
    const char* what;
    Payload frame;
    tOpDataErrorCode code;
    bool newProtocol;
  };
  // Frames arriving with no exchange open. Each one passed the check and counts once as DataOk,
  // yet its content sets CurResult to orDataError. Stray read requests carry ecOk, and a stray 13
  // request also sets NewProtocolDetected. The refused read maps status 0x12 (18) to
  // ecInvalidRegAdress.
  const Case cases[] = {
      {"value frame of 3 bytes", {0x07, 0x02, 0x04}, ecProtocolParameter, false},
      {"value of the wrong size", {0x07, 0x02, 0x04, 0xD2}, ecProtocolParameter, false},
      {"value for an address without a row", {0x07, 0x60, 0x02, 0x01}, ecProtocolParameter, false},
      {"stray read request", {0x08, 0x02}, ecOk, false},
      {"stray new read request", {0x13, 0x02}, ecOk, true},
      {"acknowledge of an unknown code", {0x82, 0x55, 0x02, 0x00}, ecProtocolParameter, false},
      {"acknowledge cut short", {0x82, 0x07, 0x02}, ecProtocolParameter, false},
      {"read refused", {0x82, 0x08, 0x02, 0x12}, ecInvalidRegAdress, false},
  };
  for (const auto& c : cases) {
    auto t = MakeScripted();
    t->Push(c.frame);
    ASSERT_TRUE(t->WaitIdle()) << c.what;
    EXPECT_EQ(t->CurResult(), orDataError) << c.what;
    EXPECT_EQ(t->CurErrorCode(), c.code) << c.what;
    // Not inside an exchange: the exchange outcome is untouched.
    EXPECT_EQ(t->OpResult(), orNoConnection) << c.what;
    EXPECT_EQ(t->NewProtocolDetected(), c.newProtocol) << c.what;
    EXPECT_EQ(t->ErrorCounters.DataOk.load(), 1) << c.what;
  }
}

// A value frame with no value bytes is refused, yet bit 0x01 of DeviceUpdated is set and register
// 2 stays empty.
TEST(Protocol, RefusedValueFrameStillMarksTheDeviceUpdated) {
  auto t = MakeScripted();
  t->Push(Payload{0x07, 0x02, 0x04});
  ASSERT_TRUE(t->WaitIdle());
  EXPECT_EQ(t->DeviceUpdated(), 0x01);
  EXPECT_TRUE(t->Registers(2).IsEmpty());
}

TEST(Protocol, NewProtocolAfterOneFrameAndBackWhenDisabled) {
  auto t = MakeScripted();
  DeviceModel model;
  model.values[2] = {drtUInt2, {0x01, 0x00}};
  t->AnswerWith(&model);
  // Before any new-protocol frame has been seen, the read goes out with code 08.
  ASSERT_TRUE(t->ReadRegister(2, false));
  EXPECT_FALSE(t->NewProtocolDetected());

  // One received frame with code 94 is enough to set NewProtocolDetected.
  t->Push(Payload{0x94, 0x07, 0x05, 0x00});
  ASSERT_TRUE(t->WaitIdle());
  EXPECT_TRUE(t->NewProtocolDetected());
  ASSERT_TRUE(t->ReadRegister(2, false));
  // Disabling sends the next read with 08 again, although detection stays set. Re-enabling makes
  // the following write use 12.
  t->SetNewProtocolEnabled(false);
  ASSERT_TRUE(t->ReadRegister(2, false));
  t->SetNewProtocolEnabled(true);
  t->SetRegisters(1, TRegisterValue(std::uint8_t{1}));
  ASSERT_TRUE(t->WriteRegister(1, false, 0));

  const auto sent = t->Sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0][0], 0x08);
  EXPECT_EQ(sent[1][0], 0x13);
  EXPECT_EQ(sent[2][0], 0x08);
  EXPECT_EQ(sent[3][0], 0x12);
  EXPECT_TRUE(t->NewProtocolDetected());
}

TEST(Protocol, NewProtocolRepliesEndExchanges) {
  auto t = MakeScripted();
  DeviceModel model;
  // The model replies with new-protocol codes. The write that follows goes out as 12, so the reply
  // to the read was enough to switch the terminal.
  model.newCodes = true;
  model.values[0] = {drtString, {'A', 'B'}};
  t->AnswerWith(&model);
  ASSERT_TRUE(t->ReadRegister(0, false));
  EXPECT_EQ(t->Registers(0), TRegisterValue("AB"));
  t->SetRegisters(1, TRegisterValue(std::uint8_t{0}));
  ASSERT_TRUE(t->WriteRegister(1, false, 0));
  EXPECT_EQ(t->Sent().back(), (Payload{0x12, 0x01, 0x02, 0x00}));
}

TEST(Protocol, LinkErrorStopsReceptionForGood) {
  auto t = MakeScripted();
  DeviceModel model;
  model.values[2] = {drtUInt2, {0x01, 0x00}};
  // The link error is queued before the model is attached, so no later answer can arrive.
  t->Push(ReceiveCode::kLinkError);
  // The receive loop ends; a later exchange can only time out.
  ASSERT_TRUE(t->WaitExchangeSignal());
  // The link error counts as DataErr and leaves CurResult at orDataError.
  EXPECT_EQ(t->ErrorCounters.DataErr.load(), 1);
  EXPECT_EQ(t->CurResult(), orDataError);
  // With reception stopped, the model's answer is never read, and register 2 stays empty.
  t->AnswerWith(&model);
  EXPECT_FALSE(t->ReadRegister(2, false));
  EXPECT_EQ(t->OpResult(), orTimeOut);
  EXPECT_TRUE(t->Registers(2).IsEmpty());
}

TEST(Protocol, NoLinkEndsEveryExchangeAtOnce) {
  // With the link down, ReadRegister fails at once with opNoConnection and ecError, and sends
  // nothing.
  auto t = MakeScripted(SearchTable(), /*linkUp=*/false);
  EXPECT_FALSE(t->ReadRegister(2, false));
  EXPECT_EQ(t->OpType(), opNoConnection);
  EXPECT_EQ(t->OpResult(), orNoConnection);
  EXPECT_EQ(t->OpErrorCode(), ecError);
  EXPECT_EQ(t->SentCount(), 0u);
}

TEST(Protocol, FrameTooLongForTheWireEndsAsTimeOut) {
  // A write of 505 value bytes makes a 508-byte payload.
  auto t = MakeScripted({{5, drtBin, drtBin, false, "blob", ""}});
  t->SetRegisters(5, TRegisterValue(TBytes(505, 0x11)));
  EXPECT_FALSE(t->WriteRegister(5, false, 0));
  EXPECT_EQ(t->OpResult(), orTimeOut);
  ASSERT_EQ(t->SentCount(), 1u);
  EXPECT_EQ(t->Sent()[0].size(), 508u);
}

TEST(Protocol, PushedValueOfTheAwaitedRegisterEndsTheRead) {
  // A value pushed for the awaited register without a matching request ends
  // the read, even when it arrives as a push.
  auto t = MakeScripted();
  DeviceModel model;
  model.silentOn = {2};
  t->AnswerWith(&model);
  // The worker stops before sending the read, so the push below is queued ahead of any exchange
  // with the link.
  t->HoldNextSend();
  t->ReadRegister(2, true);
  ASSERT_TRUE(t->WaitHolding());
  // A push (code 09) for register 2 with value 0x0005. The model is silent for 2, so only this
  // frame can end the read.
  t->Push(Payload{0x09, 0x02, 0x04, 0x05, 0x00});
  t->Release();
  EXPECT_TRUE(t->WaitOperationsDone());
  EXPECT_EQ(t->Registers(2), TRegisterValue(std::uint16_t{5}));
  // The push's mode, rumRegRefresh, is what marks the register.
  EXPECT_EQ(t->RegistersChanged(2), rumRegRefresh);
}

}  // namespace
}  // namespace varo::test

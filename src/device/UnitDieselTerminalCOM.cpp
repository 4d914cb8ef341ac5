// The register terminal over a serial port, and its search form.
#include "device/UnitDieselTerminalCOM.h"

namespace varo::device {

TDieselTerminalCOM::TDieselTerminalCOM(const std::string& aPortName, const serial::tComParam& aComParam,
                                       TDieselRegisterInfoArray aNewRegInfo, serial::LinkFactory links)
    : TDieselTerminal(aPortName, std::move(aNewRegInfo)), ComParam(aComParam) {
  // The line settings keep every field of aComParam but the name, which is always the port this
  // terminal was made for.
  ComParam.Name = aPortName;
  // The link is chosen from `links` for that name here, in the constructor, so that
  // AfterConstruction can ask Clock() for it before any thread or wait exists.
  link_ = serial::LinkFor(links, ComParam.Name);
  // Callers that only probe a port mark the record with ':' so that closing
  // the terminal leaves the device's start register alone.
  FSimpleSearchingMode.store(ComParam.ToneNumber == kSimpleSearchingMark);
}

TDieselTerminalCOM::~TDieselTerminalCOM() = default;

// The device defaults with the modem init string emptied and ToneNumber 0, so a terminal made from
// these settings is never in the simple searching mode.
serial::tComParam TDieselTerminalCOM::DefComInitParam() {
  serial::tComParam p = serial::DefaultDeviceComParam;
  p.Name = "COM0";
  p.ModeminitStr.clear();
  p.ToneNumber = 0;
  p.DCB = serial::BinaryLine(115200);
  return p;
}

void TDieselTerminalCOM::OpenLink() {
  // Opening again first drops the terminal already open.
  if (RSTerminal) CloseLink();
  try {
    RSTerminal = std::make_unique<serial::tRSTerminal>(link_, ComParam, false);
    // Whatever the serial terminal reports while it is made, or the text of an exception it
    // throws, becomes the terminal's error message before ESilentAbort is raised below.
    SetErrorMsg(RSTerminal->ErrorMSG());
  } catch (const std::exception& e) {
    SetErrorMsg(e.what());
    RSTerminal.reset();
  }
  if (!RSTerminal) throw ESilentAbort();
  RSTerminal->SetComDTR(true);
  RSTerminal->SetComRTS(false);
  RSTerminal->SetTimeOut(static_cast<std::uint32_t>(RSDefTerminalRWTimeOut),
                         static_cast<std::uint32_t>(2 * RSDefTerminalRWTimeOut));
  RSTerminal->SetMaxReadBufferLength(RSTerminalBufSize);
  // The receive loop starts only once the port is initialized; otherwise the read and write calls
  // stop at their no-connection check.
  if (GetTerminalInitialized()) StartReceiveThread();
}

void TDieselTerminalCOM::CloseLink() {
  // CancelIO goes up before the serial terminal is destroyed, so the receive loop leaves at its
  // next check.
  CancelIO.store(true);
  std::unique_ptr<serial::tRSTerminal> closing = std::move(RSTerminal);
  closing.reset();
}

void TDieselTerminalCOM::CancelTransfer() {
  // The flag goes up first, so that a receive ended by the cancel does not
  // start another one.
  CancelIO.store(true);
  if (RSTerminal) RSTerminal->Cancel();
  // The base then resets RegisterReadWriteEvent as well.
  TDieselTerminal::CancelTransfer();
}

void TDieselTerminalCOM::PurgeLink() {
  if (RSTerminal) RSTerminal->Purge();
}

bool TDieselTerminalCOM::GetTerminalInitialized() const { return RSTerminal && RSTerminal->Initialized(); }

bool TDieselTerminalCOM::SendFrame(const std::uint8_t* aData, std::int32_t aLen) {
  if (!RSTerminal) return false;
  std::uint8_t sum = 0;
  std::int32_t received = 0;
  // A send only: no receive buffer is given, and the check byte and count are not looked at. An
  // I/O error makes the send fail even when the call reported success.
  bool r = RSTerminal->WriteReadFrame(aData, aLen, nullptr, 0, TimeOutMS(), sum, received);
  if (RSTerminal->IOErrorCode() != 0) r = false;
  if (RSTerminal->CanceledState()) RSTerminal->CancelRestore();
  return r;
}

std::int32_t TDieselTerminalCOM::ReceiveFrame(std::uint8_t* aBuf, std::int32_t aMaxLen) {
  if (!RSTerminal) return ToReceiveResult(ReceiveCode::kBadFrame);
  // The check byte starts at 255, so a frame whose check byte never comes back as 0 is a bad
  // frame. The tests below go in order: an I/O error, then no bytes, then a bad check byte or a
  // buffer that filled up (with aMaxLen 10241, 10240 bytes received is refused). Only a frame that
  // passes all of them returns its byte count.
  std::uint8_t sum = 255;
  std::int32_t received = 0;
  RSTerminal->WriteReadFrame(nullptr, 0, aBuf, aMaxLen, TimeOutMS(), sum, received);
  std::int32_t r = received;
  if (RSTerminal->IOErrorCode() != 0) {
    r = ToReceiveResult(ReceiveCode::kLinkError);
  } else if (received <= 0) {
    r = ToReceiveResult(ReceiveCode::kSilence);
  } else if (sum != 0 || received >= aMaxLen - 1) {
    // A bad check byte, or the buffer filled before an end flag.
    r = ToReceiveResult(ReceiveCode::kBadFrame);
  }
  if (RSTerminal->CanceledState()) RSTerminal->CancelRestore();
  return r;
}

TDieselRegisterInfoArray TDieselTerminalCOMSearch::SearchRegisterInfo() {
  return {{0, drtString, drtBin, true, "IdentStr", ""},
          {1, drtUByte, drtBin, false, "Start", ""},
          {2, drtUInt2, drtBin, false, "serial", ""}};
}

TDieselTerminalCOMSearch::TDieselTerminalCOMSearch(const std::string& aPortName, const serial::tComParam& aComParam,
                                                   serial::LinkFactory links)
    : TDieselTerminalCOM(aPortName, aComParam, SearchRegisterInfo(), std::move(links)) {}

}  // namespace varo::device

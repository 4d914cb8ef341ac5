#pragma once
// The register terminal bound to one serial port, and the search variant the
// program instantiates for detection and serial numbers.
#include <exception>
#include <memory>
#include <string>

#include "device/UnitDieselTerminalV2.h"
#include "serial/ComPort31.h"
#include "serial/Comuns.h"
#include "serial/link_factory.h"

namespace varo::device {

// Construction gave up without anything to show: the serial terminal object
// could not be created at all.
class ESilentAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

// The value of tComParam::ToneNumber that asks for the simple searching mode.
inline constexpr std::uint8_t kSimpleSearchingMark = ':';

class TDieselTerminalCOM : public TDieselTerminal {
 public:
  // Opens the port named aPortName with aComParam's line settings once
  // CreateTerminal completes the construction. aComParam.ToneNumber equal to
  // kSimpleSearchingMark makes the destruction leave the device alone (no
  // write of the start register).
  TDieselTerminalCOM(const std::string& aPortName, const serial::tComParam& aComParam,
                     TDieselRegisterInfoArray aNewRegInfo, serial::LinkFactory links = {});
  ~TDieselTerminalCOM() override;

  // The default line settings: "COM0", 115200 baud, binary, 8N1.
  static serial::tComParam DefComInitParam();
  virtual serial::tComParam GetDefComInitParam() const { return DefComInitParam(); }

  serial::tComParam ComParam;

 protected:
  void CancelTransfer() override;
  std::int32_t ReceiveFrame(std::uint8_t* aBuf, std::int32_t aMaxLen) override;
  bool SendFrame(const std::uint8_t* aData, std::int32_t aLen) override;
  void PurgeLink() override;
  bool GetTerminalInitialized() const override;
  void OpenLink() override;
  void CloseLink() override;
  // The link's own clock: its time-outs and the terminal's waits count alike.
  WaitClock& Clock() override { return link_->Clock(); }

  std::int32_t RSTerminalBufSize = 8;
  std::int32_t RSDefTerminalRWTimeOut = static_cast<std::int32_t>(kSerialReadTimeOut.count());

 private:
  std::unique_ptr<serial::tRSTerminal> RSTerminal;
  // Made with the terminal, so its clock is there before the first wait; kept
  // to the end, since every wait of the terminal runs on that clock.
  std::shared_ptr<serial::ByteLink> link_;
};

class TDieselTerminalCOMSearch : public TDieselTerminalCOM {
 public:
  TDieselTerminalCOMSearch(const std::string& aPortName, const serial::tComParam& aComParam,
                           serial::LinkFactory links = {});

  // Registers 0 (identification), 1 (start) and 2 (serial number).
  static TDieselRegisterInfoArray SearchRegisterInfo();

  void InitializeDevice() override {}
  void FinalizeDevice() override {}
  TVerInfoArrayDyn GetVerInfo() const override { return {}; }
  serial::tComParam GetDefComInitParam() const override { return DefComInitParam(); }
};

}  // namespace varo::device

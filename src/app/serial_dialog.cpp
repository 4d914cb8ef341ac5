// The serial-number dialog's rules, and the dialog answered without a person.
#include "app/serial_dialog.h"

#include "device/UnitDieselTerminalCOM.h"

namespace varo {

bool AnsweredSerialDialog::doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile,
                                     const std::string& aMaxSer, const std::string& aLastSer, int& aNewSer,
                                     std::string& aNewMemo, std::string& aNewHEX, bool) {
  aNewHEX.clear();
  const int shown = ShownSerial(aNewSer);
  if (shown_) shown_({aTerm, aFile, aMaxSer, aLastSer, shown});
  if (aTerm == nullptr || !aTerm->TerminalInitialized()) return false;  // Write is disabled
  aNewSer = answer_.serial.value_or(shown);
  if (answer_.memo) aNewMemo = *answer_.memo;
  aNewHEX = answer_.hex;
  return true;
}

}  // namespace varo

#pragma once
// The serial-number dialog as the serial-number run sees it. The window
// supplies TFormSerial; varo and the tests supply scripted answers.
#include <string>

namespace varo {

namespace device {
class TDieselTerminalCOMSearch;
}

class SerialDialog {
 public:
  virtual ~SerialDialog() = default;

  // Shows the dialog modally and returns True when the operator pressed
  // "Write" (which can only be pressed while aTerm is initialized).
  //
  // In:  aTerm     the run's register terminal; the dialog polls registers 0
  //                and 2 through it but does not own it (may be null: not connected)
  //      aFile     the serial log file's path ("" when there is none)
  //      aMaxSer, aLastSer  display lines for the highest and the last number
  //                ("No 00009:  text" or "<>")
  //      aNewSer   the proposed number (shown clamped into 1..65535)
  //      aNewMemo  the info text entered last
  //      aDefPath  the file name was built from the default folder: only then
  //                may the operator change or reset it (GetDefSerialPath /
  //                SetDefSerialPath in serialno/serial_settings.h), which
  //                closes the dialog with False
  // Out: aNewHEX   always set: "" on entry; on True the HEX text as typed
  //      on True:  aNewSer = the edit's value (1..65535); aNewMemo = the info
  //                text with every character below 32 replaced by a blank
  //      on False: aNewSer and aNewMemo keep their values
  virtual bool doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile,
                         const std::string& aMaxSer, const std::string& aLastSer, int& aNewSer,
                         std::string& aNewMemo, std::string& aNewHEX, bool aDefPath) = 0;
};

}  // namespace varo

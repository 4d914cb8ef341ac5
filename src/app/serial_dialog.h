#pragma once
// The serial-number dialog as the serial-number run sees it. The window
// supplies TFormSerial; varo and the tests supply scripted answers.
#include <algorithm>
#include <functional>
#include <optional>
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

  // Said before doExecute when the log in use moved since this program copy
  // last used one ("" when it did not): the dialog shows it in plain sight.
  virtual void SetLogNotice(const std::string& notice) { (void)notice; }
};

// The number the dialog's edit shows for a proposal (an empty log proposes 0).
inline int ShownSerial(int proposed) { return std::clamp(proposed, 1, 65535); }

// What came back from any dialog, brought under the dialog's rules in one
// place: Write needs a connection; a closed dialog hands back the values it
// was given and no HEX text; the info text has every character below 32
// replaced by a blank. Returns whether the operator pressed Write.
struct SerialDialogReply {
  bool accepted = false;
  int serial = 0;
  std::string memo, hex;
};
// (Inline: the window's dialog library applies them too, without the run's library.)
inline SerialDialogReply ApplySerialDialogRules(bool accepted, bool connected, int givenSerial,
                                                const std::string& givenMemo, int newSerial,
                                                const std::string& newMemo, const std::string& newHex) {
  SerialDialogReply r;
  r.accepted = accepted && connected;
  if (!r.accepted) {
    r.serial = givenSerial;
    r.memo = givenMemo;
    return r;
  }
  r.serial = newSerial;
  r.memo = newMemo;
  for (char& c : r.memo) {
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  r.hex = newHex;
  return r;
}

// The dialog answered without a person, as one at the window could answer
// it: the proposal (or a given number), an info text, a HEX text; Write is
// pressed whenever it can be. `shown` sees what the dialog was given.
class AnsweredSerialDialog : public SerialDialog {
 public:
  struct Answer {
    std::optional<int> serial;       // the proposal as the edit shows it when none
    std::optional<std::string> memo; // the info text entered last when none
    std::string hex;
  };
  struct Shown {
    device::TDieselTerminalCOMSearch* term;
    const std::string& file;
    const std::string& maxSer;
    const std::string& lastSer;
    int serial;  // as the edit shows it
  };
  explicit AnsweredSerialDialog(Answer answer, std::function<void(const Shown&)> shown = {})
      : answer_(std::move(answer)), shown_(std::move(shown)) {}
  bool doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile, const std::string& aMaxSer,
                 const std::string& aLastSer, int& aNewSer, std::string& aNewMemo, std::string& aNewHEX,
                 bool aDefPath) override;

 private:
  Answer answer_;
  std::function<void(const Shown&)> shown_;
};

}  // namespace varo

#pragma once
// The message boxes and the serial-number dialog answered by a test, with
// what they were shown kept for its checks.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/message_box.h"
#include "app/serial_dialog.h"
#include "device/UnitDieselTerminalCOM.h"

namespace varo::scripted {

struct Box {
  std::string text, caption;
  BoxIcon icon;
  bool operator==(const Box&) const = default;
};

class Boxes : public MessageBoxes {
 public:
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon, BoxButtons buttons) override {
    shown.push_back({text, caption, icon});
    return buttons == BoxButtons::kOk ? BoxAnswer::kOk : answer;
  }
  std::vector<Box> shown;
  BoxAnswer answer = BoxAnswer::kNo;
};

// What the dialog was given, and how the operator answers.
class Dialog : public SerialDialog {
 public:
  bool doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile, const std::string& aMaxSer,
                 const std::string& aLastSer, int& aNewSer, std::string& aNewMemo, std::string& aNewHEX,
                 bool aDefPath) override {
    ++shown;
    connected = aTerm != nullptr && aTerm->TerminalInitialized();
    file = aFile;
    maxSer = aMaxSer;
    lastSer = aLastSer;
    proposed = aNewSer;
    defPath = aDefPath;
    if (whileOpen) whileOpen();
    if (!accept || !connected) return false;
    aNewSer = serial.value_or(std::clamp(aNewSer, 1, 65535));
    aNewMemo = memo;
    aNewHEX = hex;
    return true;
  }
  void SetLogNotice(const std::string& text) override { notice = text; }
  std::string notice;  // what the run said of a log that moved
  int shown = 0;
  bool connected = false, defPath = false;
  std::string file, maxSer, lastSer;
  int proposed = -100;
  // The operator's answers.
  bool accept = true;
  std::optional<int> serial;
  std::string memo = "bench 3", hex;
  std::function<void()> whileOpen;
};

}  // namespace varo::scripted

#pragma once
// The message boxes and the serial-number dialog as the update run's thread
// reaches them: each call runs on the window's thread, and the calling thread
// waits for the answer. Calls from the window's thread go straight through.
#include <QObject>

#include "app/message_box.h"
#include "app/serial_dialog.h"

namespace varo::gui {

class WindowThreadBoxes : public MessageBoxes {
 public:
  WindowThreadBoxes(QObject* window, MessageBoxes& boxes) : window_(window), boxes_(boxes) {}
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                    BoxButtons buttons) override;

 private:
  QObject* window_;
  MessageBoxes& boxes_;
};

class WindowThreadSerialDialog : public SerialDialog {
 public:
  WindowThreadSerialDialog(QObject* window, SerialDialog& dialog) : window_(window), dialog_(dialog) {}
  bool doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile, const std::string& aMaxSer,
                 const std::string& aLastSer, int& aNewSer, std::string& aNewMemo, std::string& aNewHEX,
                 bool aDefPath) override;
  void SetLogNotice(const std::string& notice) override { dialog_.SetLogNotice(notice); }

 private:
  QObject* window_;
  SerialDialog& dialog_;
};

}  // namespace varo::gui

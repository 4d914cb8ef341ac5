#pragma once
// The window program where nobody can see a window: on the offscreen platform
// (what Loader picks without a display, so a script still gets its update and
// its exit code) a modal box would wait for ever. Here every box's text goes
// to a stream (the standard error) and the program goes on as if the box had
// been closed with its default button; the file dialogs are cancelled and the
// serial-number dialog is closed without writing.
#include <iosfwd>

#include "app/serial_dialog.h"
#include "gui/window_prompts.h"

namespace varo::gui {

// True on a platform that shows no window (offscreen, minimal). Needs the
// application object.
bool NobodyCanSeeWindows();

class HeadlessPrompts : public WindowPrompts {
 public:
  explicit HeadlessPrompts(std::ostream& out) : out_(out) {}
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                    BoxButtons buttons) override;
  QString OpenPackageFile(const QString& startDir) override;
  QString SaveTraceFile(const QString& start) override;
  QString SaveCsvFile(const QString& start) override;
  void HistoryLine(const QString& line) override;

 private:
  std::ostream& out_;
};

class HeadlessSerialDialog : public SerialDialog {
 public:
  explicit HeadlessSerialDialog(std::ostream& out) : out_(out) {}
  bool doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile, const std::string& aMaxSer,
                 const std::string& aLastSer, int& aNewSer, std::string& aNewMemo, std::string& aNewHEX,
                 bool aDefPath) override;

 private:
  std::ostream& out_;
};

}  // namespace varo::gui

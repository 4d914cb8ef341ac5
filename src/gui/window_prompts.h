#pragma once
// What the window asks of a person: the program's message boxes and the
// open-file and trace-file dialogs. The window talks to this seam only, so tests answer it
// without blocking.
#include <QString>

#include "app/message_box.h"

class QWidget;

namespace varo::gui {

class WindowPrompts : public MessageBoxes {
 public:
  // The package file to open, starting in startDir; empty when cancelled.
  virtual QString OpenPackageFile(const QString& startDir) = 0;
  // The file the port trace goes to (appended to), starting at start; empty when cancelled.
  virtual QString SaveTraceFile(const QString& start) = 0;
  // The CSV file an export of the production record goes to; empty when cancelled.
  virtual QString SaveCsvFile(const QString& start) = 0;
  // A line added to the history. Where nobody sees the window it is the only
  // account of a run (/START /CLOSE on a machine without a display).
  virtual void HistoryLine(const QString& line) { (void)line; }
};

// Modal Qt message boxes and the Qt file dialog over an owner window.
class QtWindowPrompts : public WindowPrompts {
 public:
  explicit QtWindowPrompts(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }
  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                    BoxButtons buttons) override;
  QString OpenPackageFile(const QString& startDir) override;
  QString SaveTraceFile(const QString& start) override;
  QString SaveCsvFile(const QString& start) override;

 private:
  QWidget* owner_;
};

// The filters of the open-file dialog, in Qt's notation.
QString PackageFileFilters();

}  // namespace varo::gui

#pragma once
// The port settings dialog: speed, data bits, parity and stop bits of a port.
// DoSetupWindow is what the serial terminal's configuration dialog runs.
#include <QDialog>

#include "serial/Comuns.h"

class QComboBox;

namespace varo::gui {

class ComSetupDialog : public QDialog {
  Q_OBJECT
 public:
  ComSetupDialog(const QString& portName, const serial::LineSettings& settings, QWidget* parent = nullptr);
  // The settings as the fields show them now; fields a person left alone keep
  // the starting values (flags among them).
  serial::LineSettings Settings() const;

  QComboBox* ComboSpeed = nullptr;
  QComboBox* ComboDataBits = nullptr;
  QComboBox* ComboParity = nullptr;
  QComboBox* ComboStopBits = nullptr;

 private:
  serial::LineSettings start_;
};

// Shows the dialog modally; on OK the chosen settings replace `settings`.
// True on OK.
bool DoSetupWindow(QWidget* owner, const QString& portName, serial::LineSettings& settings);

// The dialog as the serial terminal asks for it; runs on the window's thread.
class QtComConfigDialogHandler : public serial::ComConfigDialogHandler {
 public:
  Outcome Execute(std::uintptr_t ownerWindow, const std::string& portName, serial::LineSettings& settings,
                  std::int32_t& error) override;
};

}  // namespace varo::gui

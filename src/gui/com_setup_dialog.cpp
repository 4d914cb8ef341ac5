// The port settings dialog and its place as the serial terminal's dialog.
#include "gui/com_setup_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIntValidator>
#include <QThread>

#include <cerrno>

namespace varo::gui {

namespace {
// These are the speeds offered in the list; the field is editable, so other speeds can be typed
// in.
constexpr std::uint32_t kSpeeds[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                                     38400, 57600, 115200, 128000, 230400, 256000, 460800, 921600};

// Selects the item whose data is `value`, adding it when the list lacks it.
void SelectData(QComboBox* box, int value, const QString& text) {
  // findData compares item data. A setting missing from the list, such as a speed of 250000, is
  // added as an extra item showing the given text and is then selected.
  int i = box->findData(value);
  if (i < 0) {
    box->addItem(text, value);
    i = box->count() - 1;
  }
  box->setCurrentIndex(i);
}
}  // namespace

// start_ keeps the settings passed in, so Settings can return the members this dialog has no field
// for unchanged.
ComSetupDialog::ComSetupDialog(const QString& portName, const serial::LineSettings& settings, QWidget* parent)
    : QDialog(parent), start_(settings) {
  setWindowTitle(portName.isEmpty() ? QStringLiteral("Port settings")
                                    : QStringLiteral("Port settings: ") + portName);
  ComboSpeed = new QComboBox(this);
  ComboSpeed->setEditable(true);
  // Typing is limited to whole numbers from 1 to 4000000. Settings still checks the text, because
  // the validator lets an empty or partly typed text stay as intermediate input.
  ComboSpeed->setValidator(new QIntValidator(1, 4000000, ComboSpeed));
  for (auto s : kSpeeds) ComboSpeed->addItem(QString::number(s), static_cast<int>(s));
  SelectData(ComboSpeed, static_cast<int>(settings.baudRate), QString::number(settings.baudRate));

  ComboDataBits = new QComboBox(this);
  for (int b = 5; b <= 8; ++b) ComboDataBits->addItem(QString::number(b), b);
  SelectData(ComboDataBits, settings.byteSize, QString::number(settings.byteSize));

  ComboParity = new QComboBox(this);
  ComboParity->addItem(QStringLiteral("None"), serial::kParityNone);
  ComboParity->addItem(QStringLiteral("Odd"), serial::kParityOdd);
  ComboParity->addItem(QStringLiteral("Even"), serial::kParityEven);
  ComboParity->addItem(QStringLiteral("Mark"), serial::kParityMark);
  ComboParity->addItem(QStringLiteral("Space"), serial::kParitySpace);
  // A parity value outside the five named ones is added as an extra item and shows as its number.
  SelectData(ComboParity, settings.parity, QString::number(settings.parity));

  ComboStopBits = new QComboBox(this);
  ComboStopBits->addItem(QStringLiteral("1"), serial::kStopBitsOne);
  ComboStopBits->addItem(QStringLiteral("1.5"), serial::kStopBitsOneAndHalf);
  ComboStopBits->addItem(QStringLiteral("2"), serial::kStopBitsTwo);
  SelectData(ComboStopBits, settings.stopBits, QString::number(settings.stopBits));

  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Bits per second:"), ComboSpeed);
  form->addRow(QStringLiteral("Data bits:"), ComboDataBits);
  form->addRow(QStringLiteral("Parity:"), ComboParity);
  form->addRow(QStringLiteral("Stop bits:"), ComboStopBits);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
}

serial::LineSettings ComSetupDialog::Settings() const {
  // Starting from the passed-in settings keeps every member the dialog does not show.
  serial::LineSettings s = start_;
  bool ok = false;
  // A speed text that does not read as a positive number keeps the starting speed. For example, an
  // emptied field keeps 9600 if 9600 was passed in.
  const uint speed = ComboSpeed->currentText().toUInt(&ok);
  if (ok && speed > 0) s.baudRate = speed;
  // Data bits, parity and stop bits come from the selected item's data, not from its text.
  s.byteSize = static_cast<std::uint8_t>(ComboDataBits->currentData().toInt());
  s.parity = static_cast<std::uint8_t>(ComboParity->currentData().toInt());
  s.stopBits = static_cast<std::uint8_t>(ComboStopBits->currentData().toInt());
  return s;
}

bool DoSetupWindow(QWidget* owner, const QString& portName, serial::LineSettings& settings) {
  ComSetupDialog dialog(portName, settings, owner);
  // On Cancel or when the dialog is closed, settings is left untouched.
  if (dialog.exec() != QDialog::Accepted) return false;
  settings = dialog.Settings();
  return true;
}

serial::ComConfigDialogHandler::Outcome QtComConfigDialogHandler::Execute(std::uintptr_t ownerWindow,
                                                                          const std::string& portName,
                                                                          serial::LineSettings& settings,
                                                                          std::int32_t& error) {
  // A dialog can only be shown from the thread that runs the windows.
  if (qApp == nullptr || QThread::currentThread() != qApp->thread()) {
    // The dialog cannot be shown from this thread. EWOULDBLOCK goes back to the caller, and
    // settings is not changed.
    error = EWOULDBLOCK;
    return Outcome::Failed;
  }
  // ownerWindow is a native window id. QWidget::find gives null when no widget has that id, and
  // the dialog then has no owner.
  QWidget* owner = ownerWindow != 0 ? QWidget::find(static_cast<WId>(ownerWindow)) : nullptr;
  error = 0;
  // The result is Accepted when OK replaced settings and Cancelled otherwise; error is 0 in both
  // cases.
  return DoSetupWindow(owner, QString::fromStdString(portName), settings) ? Outcome::Accepted
                                                                          : Outcome::Cancelled;
}

}  // namespace varo::gui

// Message boxes on QMessageBox.
#include "gui/controls/qt_message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace varo::gui {

namespace {

QMessageBox::Icon ToQt(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::kInformation: return QMessageBox::Information;
    case BoxIcon::kWarning: return QMessageBox::Warning;
    case BoxIcon::kQuestion: return QMessageBox::Question;
    case BoxIcon::kError: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// Both yes/no variants show the same two buttons; the default-No one differs only in the default
// and escape buttons that ShowBox sets.
QMessageBox::StandardButtons ToQt(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk: return QMessageBox::Ok;
    case BoxButtons::kYesNo:
    case BoxButtons::kYesNoDefaultNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::kYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

// The texts break lines with a carriage return; Qt wants a line feed.
QString DisplayText(const std::string& text) {
  // The text is read as UTF-8; the pairs are replaced before the lone returns so each pair yields
  // a single line break.
  QString shown = QString::fromStdString(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

}  // namespace

BoxAnswer QtMessageBoxes::ShowBox(const std::string& text, const std::string& caption,
                                  BoxIcon icon, BoxButtons buttons) {
  // With no parent given and no active window, the box opens without a parent.
  QWidget* parent = parent_ != nullptr ? parent_ : QApplication::activeWindow();
  QMessageBox box(ToQt(icon), QString::fromStdString(caption), DisplayText(text), ToQt(buttons),
                  parent);
  // Enter gives the answer a box closed with its default button gives everywhere.
  box.setDefaultButton(DefaultAnswer(buttons) == BoxAnswer::kYes   ? QMessageBox::Yes
                       : DefaultAnswer(buttons) == BoxAnswer::kNo ? QMessageBox::No
                                                                  : QMessageBox::Ok);
  // Only the default-No box names an escape button, so Esc answers No there.
  if (buttons == BoxButtons::kYesNoDefaultNo) box.setEscapeButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::kYes;
    case QMessageBox::No: return BoxAnswer::kNo;
    case QMessageBox::Cancel: return BoxAnswer::kCancel;
    // Ok, or any other way of closing, answers kOk in an Ok box and kCancel in every other box.
    default: return buttons == BoxButtons::kOk ? BoxAnswer::kOk : BoxAnswer::kCancel;
  }
}

MessageBoxes& DefaultMessageBoxes() {
  // One instance for the whole program, made on first call.
  static QtMessageBoxes boxes;
  return boxes;
}

}  // namespace varo::gui

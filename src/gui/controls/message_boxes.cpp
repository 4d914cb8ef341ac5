// Message boxes on QMessageBox.
#include "gui/controls/message_boxes.h"

#include <QMessageBox>

namespace varo::gui {

namespace {

// Error shows Qt's Critical icon; a value outside the enum shows none.
QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::Error: return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

// The texts break lines with a bare carriage return; Qt wants a line feed.
QString DisplayText(QString text) {
  // The pair goes first, so "\r\n" becomes one line feed rather than two.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

}  // namespace

bool QtMessageBoxes::AskYesNo(QWidget* parent, const QString& caption, const QString& text,
                              MessageIcon icon) {
  QMessageBox box(ToQt(icon), caption, DisplayText(text), QMessageBox::Yes | QMessageBox::No, parent);
  // Enter answers Yes; any other result, such as No or Esc, gives false.
  box.setDefaultButton(QMessageBox::Yes);
  return box.exec() == QMessageBox::Yes;
}

void QtMessageBoxes::ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                                 MessageIcon icon) {
  QMessageBox box(ToQt(icon), caption, DisplayText(text), QMessageBox::Ok, parent);
  box.exec();
}

MessageBoxes& DefaultMessageBoxes() {
  // Made on first call and kept until the program ends; every caller shares the one instance.
  static QtMessageBoxes boxes;
  return boxes;
}

}  // namespace varo::gui

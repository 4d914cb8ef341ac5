// Message boxes and the package file dialog shown with Qt.
#include "gui/window_prompts.h"

#include <QApplication>
#include <QFileDialog>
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

QMessageBox::StandardButtons ToQt(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::kOk: return QMessageBox::Ok;
    case BoxButtons::kYesNo: return QMessageBox::Yes | QMessageBox::No;
    case BoxButtons::kYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

// The program's texts end their lines in CR LF; a Qt label wants LF alone.
QString DisplayText(const std::string& text) {
  QString t = QString::fromStdString(text);
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return t;
}
}  // namespace

BoxAnswer QtWindowPrompts::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                   BoxButtons buttons) {
  QWidget* parent = owner_ != nullptr ? owner_ : QApplication::activeWindow();
  QMessageBox box(ToQt(icon), QString::fromStdString(caption), DisplayText(text), ToQt(buttons), parent);
  switch (box.exec()) {
    case QMessageBox::Yes: return BoxAnswer::kYes;
    case QMessageBox::No: return BoxAnswer::kNo;
    case QMessageBox::Cancel: return BoxAnswer::kCancel;
    default: return buttons == BoxButtons::kOk ? BoxAnswer::kOk : BoxAnswer::kCancel;
  }
}

QString PackageFileFilters() { return QStringLiteral("*.frm (*.frm);;*.* (*)"); }

QString QtWindowPrompts::OpenPackageFile(const QString& startDir) {
  QFileDialog dialog(owner_, QString(), startDir, PackageFileFilters());
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(QStringLiteral("frm"));
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace varo::gui

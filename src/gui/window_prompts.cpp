// Message boxes and the package file dialog shown with Qt.
#include "gui/window_prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace varo::gui {

namespace {
// Texts of the program end their lines in CR LF; a Qt label wants LF alone.
QString DisplayText(const QString& text) {
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return t;
}
}  // namespace

void QtWindowPrompts::Information(const QString& caption, const QString& text) {
  QMessageBox::information(owner_, caption, DisplayText(text));
}

void QtWindowPrompts::Warning(const QString& caption, const QString& text) {
  QMessageBox::warning(owner_, caption, DisplayText(text));
}

void QtWindowPrompts::Error(const QString& caption, const QString& text) {
  QMessageBox::critical(owner_, caption, DisplayText(text));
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

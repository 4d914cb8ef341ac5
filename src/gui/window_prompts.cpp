// Message boxes and the package file dialog shown with Qt.
#include "gui/window_prompts.h"

#include <QFileDialog>

#include "gui/controls/qt_message_boxes.h"

namespace varo::gui {

BoxAnswer QtWindowPrompts::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                   BoxButtons buttons) {
  // A QtMessageBoxes is built over owner_ for each box and answers for it.
  return QtMessageBoxes(owner_).ShowBox(text, caption, icon, buttons);
}

// Package files come first in the filter list, then every file.
QString PackageFileFilters() { return QStringLiteral("*.frm (*.frm);;*.* (*)"); }

// Only an existing file can be chosen; a typed name without a suffix gets .frm.
QString QtWindowPrompts::OpenPackageFile(const QString& startDir) {
  QFileDialog dialog(owner_, QString(), startDir, PackageFileFilters());
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setDefaultSuffix(QStringLiteral("frm"));
  dialog.setSizeGripEnabled(true);
  // Cancelling, or accepting with no file selected, gives an empty string.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

QString QtWindowPrompts::SaveTraceFile(const QString& start) {
  QFileDialog dialog(owner_, QStringLiteral("Trace port traffic"), start, QStringLiteral("*.log (*.log);;*.* (*)"));
  // Any name can be chosen, existing or not.
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The trace is appended to an existing file, nothing is overwritten.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setDefaultSuffix(QStringLiteral("log"));
  dialog.setSizeGripEnabled(true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace varo::gui

namespace varo::gui {

// Unlike the trace dialog, a CSV file that exists is confirmed before it is overwritten, as Qt
// asks by default.
QString QtWindowPrompts::SaveCsvFile(const QString& start) {
  QFileDialog dialog(owner_, QStringLiteral("Export CSV"), start, QStringLiteral("*.csv (*.csv);;*.* (*)"));
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // Empty when cancelled; otherwise the first selected file.
  return dialog.selectedFiles().constFirst();
}

}  // namespace varo::gui

#pragma once
// The information window: a caption, a read-only monospace text and the
// package's signature.
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace varo::gui {

class TFormInfo : public QWidget {
  Q_OBJECT
 public:
  // Opens one more window, not modal; each call adds another. Closing one
  // only hides it; all are freed by FreeAll when the program ends.
  // `signature`: what the package's signature is ("signed by <id> (<comment>)"); empty: no line.
  static TFormInfo* ShowInfo(const QString& aHeader, const QString& aStr, const QString& signature = {});
  static void FreeAll();
  static int OpenCount();  // windows made so far and not yet freed

  QPlainTextEdit* Memo1 = nullptr;
  QLabel* LabelSignature = nullptr;

 private:
  TFormInfo();
};

}  // namespace varo::gui

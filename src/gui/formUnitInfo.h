#pragma once
// The information window: a caption and a read-only monospace text.
#include <QWidget>

class QPlainTextEdit;

namespace varo::gui {

class TFormInfo : public QWidget {
  Q_OBJECT
 public:
  // Opens one more window, not modal; each call adds another. Closing one
  // only hides it; all are freed by FreeAll when the program ends.
  static TFormInfo* ShowInfo(const QString& aHeader, const QString& aStr);
  static void FreeAll();
  static int OpenCount();  // windows made so far and not yet freed

  QPlainTextEdit* Memo1 = nullptr;

 private:
  TFormInfo();
};

}  // namespace varo::gui

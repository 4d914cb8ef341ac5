#pragma once
// A read-only window on the serial log file; several may be open at once,
// none of them modal.
#include <QWidget>

class QPlainTextEdit;

namespace varo {
class MessageBoxes;
}

namespace varo::gui {

class TFormSerInfoView : public QWidget {
  Q_OBJECT

 public:
  ~TFormSerInfoView() override;

  // Opens another viewer of aFN owned by aOwn; a file that cannot be read is
  // reported through `boxes` and opens nothing. Returns the viewer or null.
  static TFormSerInfoView* doShow(QWidget* aOwn, const QString& aFN, MessageBoxes& boxes);
  // Frees the viewer opened last, if it still exists.
  static void doClose();
  // The viewer opened last (null once it is gone).
  static TFormSerInfoView* Last();

  QPlainTextEdit* Memo1 = nullptr;

 private:
  explicit TFormSerInfoView(QWidget* owner);
};

}  // namespace varo::gui

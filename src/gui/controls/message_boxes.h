#pragma once
// Questions and error reports that need a person. Widgets ask through this
// interface so that tests answer with a script instead of a blocking box.
#include <QString>

class QWidget;

namespace varo::gui {

enum class MessageIcon { Information, Warning, Question, Error };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // True for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text,
                        MessageIcon icon) = 0;
  virtual void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                           MessageIcon icon) = 0;
};

// Modal QMessageBox boxes.
class QtMessageBoxes : public MessageBoxes {
 public:
  bool AskYesNo(QWidget* parent, const QString& caption, const QString& text,
                MessageIcon icon) override;
  void ShowMessage(QWidget* parent, const QString& caption, const QString& text,
                   MessageIcon icon) override;
};

// The boxes a widget uses when nobody handed it others.
MessageBoxes& DefaultMessageBoxes();

}  // namespace varo::gui

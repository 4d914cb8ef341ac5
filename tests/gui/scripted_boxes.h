#pragma once
// Message boxes answered from a script; every question is recorded.
#include <gtest/gtest.h>

#include <QString>
#include <deque>
#include <vector>

#include "gui/controls/message_boxes.h"

namespace varo::test {

class ScriptedBoxes : public gui::MessageBoxes {
 public:
  struct Box {
    QString caption;
    QString text;
    gui::MessageIcon icon;
  };

  bool AskYesNo(QWidget*, const QString& caption, const QString& text,
                gui::MessageIcon icon) override {
    asked.push_back({caption, text, icon});
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text.toStdString();
      return false;
    }
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowMessage(QWidget*, const QString& caption, const QString& text,
                   gui::MessageIcon icon) override {
    shown.push_back({caption, text, icon});
  }

  std::deque<bool> answers;  // true: Yes
  std::vector<Box> asked;
  std::vector<Box> shown;
};

}  // namespace varo::test

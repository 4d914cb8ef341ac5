/*
 * Stands in for MessageBoxes in tests. Every ShowBox call is recorded in boxes; OK-only boxes
 * answer kOk by themselves, and each question takes the next answer from the answers queue, which
 * the test fills beforehand.
 */
#pragma once
// Message boxes answered from a script; every box is recorded.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/message_box.h"

namespace varo::test {

class ScriptedBoxes : public MessageBoxes {
 public:
  struct Box {
    std::string text;
    std::string caption;
    BoxIcon icon;
    BoxButtons buttons;
  };

  BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                    BoxButtons buttons) override {
    boxes.push_back({text, caption, icon, buttons});
    if (buttons == BoxButtons::kOk) return BoxAnswer::kOk;
    // An unplanned question fails the test without stopping it and is answered kNo.
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << text;
      return BoxAnswer::kNo;
    }
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::deque<BoxAnswer> answers;
  std::vector<Box> boxes;
};

}  // namespace varo::test

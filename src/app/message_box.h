#pragma once
// The questions and notices that need a person: the window shows them as
// message boxes, varo and the tests answer them from a script.
#include <string>

namespace varo {

enum class BoxIcon { kError, kWarning, kInformation, kQuestion };
// kYesNoDefaultNo: Yes and No with No the default (Enter, Esc), for a question
// whose Yes cannot be undone.
enum class BoxButtons { kOk, kYesNo, kYesNoCancel, kYesNoDefaultNo };
enum class BoxAnswer { kOk, kYes, kNo, kCancel };

// The button a box answers with when it is closed with its default button
// (Enter): the first one, as the platform's boxes have it, except No where
// the box was made with No as its default.
constexpr BoxAnswer DefaultAnswer(BoxButtons buttons) {
  if (buttons == BoxButtons::kOk) return BoxAnswer::kOk;
  return buttons == BoxButtons::kYesNoDefaultNo ? BoxAnswer::kNo : BoxAnswer::kYes;
}

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows one modal box and returns the button pressed. Texts are UTF-8; a
  // "\r\n" (or a lone "\r") inside the text is a line break.
  virtual BoxAnswer ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                            BoxButtons buttons) = 0;
};

}  // namespace varo

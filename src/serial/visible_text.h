#pragma once
// Text as a person or a JSON reader may be shown it: valid UTF-8 with no
// control characters. A device's bytes, a port path or a slot name can hold
// anything; every message, JSON value and record text built from them passes
// through here, so a line break, an escape sequence or a byte that is not
// UTF-8 shows as what it is ("\r\n", "\x1B", "\xFF") and cannot break a
// terminal line or a JSON document.
#include <string>
#include <string_view>

namespace varo::wire {

// Whether line breaks and tabs are a text's own layout (a message box's lines,
// a package's notes) or bytes to show (a device's reply).
enum class Breaks { kEscape, kKeep };

// \r \n \t as two characters (unless kept); other C0 and C1 controls, DEL,
// and each byte that does not belong to a valid UTF-8 sequence as \xNN.
// Everything else, the backslash included, is kept as it is.
std::string VisibleText(std::string_view bytes, Breaks breaks = Breaks::kEscape);

// True when VisibleText would return the text unchanged.
bool IsVisibleText(std::string_view bytes, Breaks breaks = Breaks::kEscape);

}  // namespace varo::wire

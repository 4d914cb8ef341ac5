#pragma once
// The register terminal's outcome texts, one table per wording, kept together
// in outcome_texts.cpp. The outcome itself travels as its enumerations; a
// front-end picks the words (serial/wording.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "serial/wording.h"

namespace varo::device {

// Text of a tOpResult ordinal (0 .. 6); empty for anything else.
std::string_view OpResultText(std::uint8_t ordinal, Wording wording);
// Text of a tOpDataErrorCode ordinal (0 .. 7); empty for anything else.
std::string_view OpDataErrorText(std::uint8_t ordinal, Wording wording);
// An exchange's outcome as one line: the result, and for a data error its code
// after a colon.
std::string OutcomeLine(std::uint8_t result, std::uint8_t code, Wording wording);

}  // namespace varo::device

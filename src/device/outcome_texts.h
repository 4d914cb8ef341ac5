#pragma once
// The register terminal's outcome texts. They are kept together in
// outcome_texts.cpp so that a translation replaces one table.
#include <cstdint>
#include <string_view>

namespace varo::device {

// Text of a tOpResult ordinal (0 .. 6); empty for anything else.
std::string_view OpResultText(std::uint8_t ordinal);
// Text of a tOpDataErrorCode ordinal (0 .. 7); empty for anything else.
std::string_view OpDataErrorText(std::uint8_t ordinal);

}  // namespace varo::device

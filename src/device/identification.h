#pragma once
// Whether a device is one of a package's kind, as the program decides before it
// flashes: the package's identification must stand in the device's text as a
// name of its own, not as a piece of a longer one ("VARO-TEST" is not
// "VARO-TESTER" nor "XVARO-TEST").
#include <string_view>

namespace varo::device {

// True when packageIdent occurs in deviceText (ASCII case ignored) with neither
// the byte before nor the one after it a letter, a digit, '-', '_' or '.'.
// Both are 8-bit protocol text; a byte above 127 counts as a letter, since in
// the device's code page it most often is one. An empty packageIdent matches
// nothing.
bool IdentMatchesWholeName(std::string_view packageIdent, std::string_view deviceText);

}  // namespace varo::device

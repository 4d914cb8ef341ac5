#pragma once
// Which words the program speaks. The window shows its operators' texts
// (Russian ones included); `varo` is read by scripts and by technicians in any
// locale, so it speaks English. The choice is the front-end's, made once at
// start-up before any thread runs; the layers below keep their outcomes as
// typed values and take their words from here when they build a line.
#include <string>
#include <string_view>

namespace varo {

enum class Wording { kWindow, kEnglish };

// Set once by a front-end's main, before any other thread starts.
void SetProgramWording(Wording wording);
Wording ProgramWording();

// The phrases the bootloader session and the runs build their lines from.
enum class Phrase {
  kErrorPrefix,       // before a failure's own text
  kPortAccessError,   // before the port name when a port cannot be opened or used
};

std::string_view Say(Phrase phrase, Wording wording);
inline std::string_view Say(Phrase phrase) { return Say(phrase, ProgramWording()); }

// "<error prefix><text>" in the program's wording.
inline std::string ErrorLine(const std::string& text) { return std::string(Say(Phrase::kErrorPrefix)) + text; }

}  // namespace varo

/*
 * Keeps the program's wording in an atomic that defaults to the window's and maps each phrase to
 * its Russian or English text.
 */
#include "serial/wording.h"

#include <atomic>

namespace varo {

namespace {
std::atomic<Wording> g_wording{Wording::kWindow};
}  // namespace

void SetProgramWording(Wording wording) { g_wording.store(wording); }

Wording ProgramWording() { return g_wording.load(); }

std::string_view Say(Phrase phrase, Wording wording) {
  const bool window = wording == Wording::kWindow;
  switch (phrase) {
    case Phrase::kErrorPrefix:
      return window ? "Ошибка: " : "Error: ";
    case Phrase::kPortAccessError:
      return window ? "Ошибка при доступе к порту " : "Cannot use port ";
  }
  // An empty view is returned for a Phrase value that has no case above.
  return {};
}

}  // namespace varo

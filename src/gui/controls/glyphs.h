#pragma once
// The button pictures kept as resources under :/glyphs/.
#include <QPixmap>

namespace varo::gui {

// The picture "<name>_<state>.png", e.g. LoadGlyph("update", "up"); null
// when there is none.
QPixmap LoadGlyph(const char* name, const char* state);

}  // namespace varo::gui

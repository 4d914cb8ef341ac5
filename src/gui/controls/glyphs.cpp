// Access to the button pictures compiled in from resources/glyphs.qrc.
#include "gui/controls/glyphs.h"

#include <QString>

// The resources sit in a static library; naming their initialiser keeps the
// linker from dropping them. (Q_INIT_RESOURCE must be used outside namespaces.)
static void InitGlyphResources() {
  static const bool done = [] {
    Q_INIT_RESOURCE(glyphs);
    return true;
  }();
  (void)done;
}

namespace varo::gui {

QPixmap LoadGlyph(const char* name, const char* state) {
  InitGlyphResources();
  return QPixmap(QStringLiteral(":/glyphs/%1_%2.png").arg(QLatin1String(name), QLatin1String(state)));
}

}  // namespace varo::gui

#pragma once
// Where a button puts its picture and its caption inside the content area.
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QFontMetrics;

namespace varo::gui {

enum TButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

struct GlyphLayoutInput {
  QRect content;          // the area inside the button's frame
  QSize glyph;            // 0 x 0 without a picture
  QSize caption;          // measured caption, 0 x 0 without one
  TButtonLayout layout = blGlyphLeft;
  int margin = -1;        // -1: centre (or equal gaps with spacing -1)
  int spacing = 4;        // -1: spread
  bool right_to_left = false;
};

struct GlyphPlacement {
  QPoint glyph;           // top left of the picture
  QRect caption;          // the caption is drawn centred in this rectangle
};

// A caption of exactly one blank shows only the picture.
inline bool IsNoCaption(const QString& caption) {
  return caption.isEmpty() || caption == QStringLiteral(" ");
}

// The caption's size when drawn within `width` pixels; 0 x 0 for no caption.
QSize MeasureCaption(const QFontMetrics& metrics, int width, const QString& caption,
                     int text_flags);

GlyphPlacement LayoutGlyphAndCaption(const GlyphLayoutInput& in);

}  // namespace varo::gui

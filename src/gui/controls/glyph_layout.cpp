// The picture-and-caption layout shared by both three-glyph buttons.
#include "gui/controls/glyph_layout.h"

#include <QFontMetrics>

namespace varo::gui {

// Empty or single-blank captions measure 0 x 0 without asking the metrics; otherwise the caption
// is laid out `width` pixels wide, so wrapping flags break its lines there.
QSize MeasureCaption(const QFontMetrics& metrics, int width, const QString& caption,
                     int text_flags) {
  if (IsNoCaption(caption)) return {0, 0};
  const QRect bounds = metrics.boundingRect(QRect(0, 0, width, 0x3fff), text_flags, caption);
  return bounds.size();
}

GlyphPlacement LayoutGlyphAndCaption(const GlyphLayoutInput& in) {
  TButtonLayout layout = in.layout;
  // Right-to-left only swaps left and right; top and bottom stay as they are.
  if (in.right_to_left) {
    if (layout == blGlyphLeft)
      layout = blGlyphRight;
    else if (layout == blGlyphRight)
      layout = blGlyphLeft;
  }
  const int W = in.content.width();
  const int H = in.content.height();
  const int gw = in.glyph.width(), gh = in.glyph.height();
  const int tw = in.caption.width(), th = in.caption.height();
  const bool horizontal = layout == blGlyphLeft || layout == blGlyphRight;

  QPoint glyph_pos;
  QPoint text_pos;
  if (horizontal) {
    // The other axis is centred, rounding up: H 20 with a picture 7 high gives y 7.
    glyph_pos.setY((H - gh + 1) / 2);
    text_pos.setY((H - th + 1) / 2);
  } else {
    glyph_pos.setX((W - gw + 1) / 2);
    text_pos.setX((W - tw + 1) / 2);
  }

  int margin = in.margin;
  int spacing = in.spacing;
  // With either part missing the gap goes, so a -1 spacing never reaches the cases below and a -1
  // margin centres the lone part.
  if (tw == 0 || gw == 0) spacing = 0;

  const int L = horizontal ? W : H;
  const int g = horizontal ? gw : gh;
  const int t = horizontal ? tw : th;
  if (margin == -1 && spacing == -1) {
    // Worked with L 100, picture 16, caption 40: both -1 gives equal gaps of 14; margin -1 with
    // spacing 4 gives margin 20; margin 5 with spacing -1 gives spacing 19.
    spacing = (L - g - t) / 3;
    margin = spacing;
  } else if (margin == -1) {
    margin = (L - (spacing + g + t) + 1) / 2;
  } else if (spacing == -1) {
    spacing = (L - margin - g - t) / 2;
  }

  int glyph_main = 0;
  int text_main = 0;
  if (layout == blGlyphLeft || layout == blGlyphTop) {
    glyph_main = margin;
    text_main = margin + g + spacing;
  } else {
    // The picture ends `margin` from the far edge and the caption ends `spacing` before it: L 100,
    // margin 20, picture 16 gives 64, caption at 20.
    glyph_main = L - margin - g;
    text_main = glyph_main - spacing - t;
  }
  if (horizontal) {
    glyph_pos.setX(glyph_main);
    text_pos.setX(text_main);
  } else {
    glyph_pos.setY(glyph_main);
    text_pos.setY(text_main);
  }

  const QPoint origin = in.content.topLeft();
  return {glyph_pos + origin, QRect(text_pos + origin, QSize(tw, th))};
}

}  // namespace varo::gui

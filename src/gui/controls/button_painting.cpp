// Picture and caption drawing shared by both three-glyph buttons.
#include "gui/controls/button_painting.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace varo::gui {

// Null or degenerate pictures count as size 0; the size is device-independent, so a 32x32 pixmap
// at ratio 2 lays out as 16x16.
QSize GlyphSize(const QPixmap& glyph) {
  if (glyph.isNull()) return {0, 0};
  const QSize size = glyph.deviceIndependentSize().toSize();
  if (size.width() <= 0 || size.height() <= 0) return {0, 0};
  return size;
}

int CaptionTextFlags(const QWidget& button) {
  int flags = Qt::AlignCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
  // Right-to-left buttons force the text direction to match.
  if (button.layoutDirection() == Qt::RightToLeft) flags |= Qt::TextForceRightToLeft;
  return flags;
}

GlyphPlacement DrawButtonContent(QPainter& painter, const QWidget& button,
                                 const ButtonContent& content) {
  const int flags = CaptionTextFlags(button);
  GlyphLayoutInput in;
  in.content = content.area;
  in.glyph = GlyphSize(content.glyph);
  // The caption is measured against the full content width, the same width used for eliding below.
  in.caption = MeasureCaption(button.fontMetrics(), content.area.width(), content.caption, flags);
  in.layout = content.layout;
  in.margin = content.margin;
  in.spacing = content.spacing;
  in.right_to_left = button.layoutDirection() == Qt::RightToLeft;
  const GlyphPlacement place = LayoutGlyphAndCaption(in);

  // A picture is drawn only when it has a size, at its placed top-left plus the press shift.
  if (!in.glyph.isEmpty()) painter.drawPixmap(place.glyph + content.glyph_shift, content.glyph);

  if (!IsNoCaption(content.caption)) {
    const QRect text_rect = place.caption.translated(content.caption_shift);
    // Long captions end in an ellipsis rather than spilling over the frame.
    const QString shown = button.fontMetrics().elidedText(content.caption, Qt::ElideRight,
                                                          content.area.width(), flags);
    const QPalette& pal = button.palette();
    // save and restore keep the font and pen changes from reaching the caller's painter.
    painter.save();
    painter.setFont(button.font());
    if (content.enabled) {
      // A valid caption_color, set for flat pressed speed buttons, overrides the palette's button
      // text.
      painter.setPen(content.caption_color.isValid() ? content.caption_color
                                                     : pal.color(QPalette::ButtonText));
      painter.drawText(text_rect, flags, shown);
    } else {
      // Embossed: a highlight one pixel down-right, the shadow in place.
      painter.setPen(pal.color(QPalette::Light));
      painter.drawText(text_rect.translated(1, 1), flags, shown);
      painter.setPen(pal.color(QPalette::Dark));
      painter.drawText(text_rect, flags, shown);
    }
    painter.restore();
  }
  return place;
}

}  // namespace varo::gui

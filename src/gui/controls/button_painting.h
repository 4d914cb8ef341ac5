#pragma once
// Drawing a button's picture and caption once the frame is painted.
#include <QColor>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>

#include "gui/controls/glyph_layout.h"

class QPainter;
class QWidget;

namespace varo::gui {

struct ButtonContent {
  QRect area;                // content rectangle inside the frame
  QPixmap glyph;             // drawn as it is; null or empty draws nothing
  QString caption;
  TButtonLayout layout = blGlyphLeft;
  int margin = -1;
  int spacing = 4;
  bool enabled = true;
  QPoint glyph_shift;        // pressed look
  QPoint caption_shift;
  QColor caption_color;      // invalid: the palette's button text
};

// The picture's size in device-independent pixels (0 x 0 when empty).
QSize GlyphSize(const QPixmap& glyph);

// Lays out and draws; returns where things went (tests and focus rectangles).
GlyphPlacement DrawButtonContent(QPainter& painter, const QWidget& button,
                                 const ButtonContent& content);

// Caption flags for measuring and drawing.
int CaptionTextFlags(const QWidget& button);

}  // namespace varo::gui

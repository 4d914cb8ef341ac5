#pragma once
// One QApplication for a whole test program (widgets need it before any test).
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSettings>
#include <QWidget>
#include <ostream>

// Readable QStrings in assertion messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace varo::test {

// A picture of one colour, easy to find again in a grabbed widget.
inline QPixmap SolidPixmap(QSize size, QColor color) {
  QPixmap picture(size);
  picture.fill(color);
  return picture;
}

inline QColor PixelAt(QWidget& widget, QPoint point) {
  return widget.grab().toImage().pixelColor(point);
}

}  // namespace varo::test

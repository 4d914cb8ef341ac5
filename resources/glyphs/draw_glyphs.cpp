// Draws the button pictures (PNG) kept in this folder; run it again after changing a drawing.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// Up is the normal button, Down the pressed one and Disabled the greyed one; each becomes one PNG
// file with its own suffix.
enum class Look { Up, Down, Disabled };

// The three shades every drawing uses: main for strokes and fills, dark for outlines, light for
// inner fills.
struct Ink {
  QColor main, dark, light;
};

Ink InkFor(Look look, QColor base) {
  // Disabled ignores the base colour and always gives the same three greys.
  if (look == Look::Disabled) return {QColor(160, 160, 160), QColor(128, 128, 128), QColor(210, 210, 210)};
  // darker(125) leaves about 80 percent brightness, so the dark and light shades of a pressed
  // button shift with it.
  if (look == Look::Down) base = base.darker(125);
  return {base, base.darker(150), base.lighter(150)};
}

using Drawing = std::function<void(QPainter&, const Ink&, int size)>;

// The shaft runs from `from` to `to`; the head is two strokes starting at the tip.
void Arrow(QPainter& p, QPointF from, QPointF to, const Ink& ink, qreal width) {
  p.setPen(QPen(ink.main, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(from, to);
  // This line points from the tip back toward the tail, so turning it 35 degrees either way opens
  // the barbs behind the tip.
  const QLineF line(to, from);
  QLineF head1 = line, head2 = line;
  head1.setAngle(line.angle() + 35);
  head2.setAngle(line.angle() - 35);
  // Barbs are 2.4 pen widths long: with s = 32 the width is 3.2 and each barb is about 7.7 pixels.
  head1.setLength(width * 2.4);
  head2.setLength(width * 2.4);
  p.drawLine(head1);
  p.drawLine(head2);
}

// Chip with a downward arrow: firmware into the device.
void Update(QPainter& p, const Ink& ink, int s) {
  p.setPen(QPen(ink.dark, 1.5));
  p.setBrush(ink.light);
  p.drawRoundedRect(QRectF(s * 0.2, s * 0.58, s * 0.6, s * 0.3), 2, 2);
  for (int i = 0; i < 4; ++i) {
    // Four pins at 0.28, 0.43, 0.58 and 0.73 of the size, hanging from the chip's bottom edge at
    // 0.88.
    const qreal x = s * (0.28 + i * 0.15);
    p.drawLine(QPointF(x, s * 0.88), QPointF(x, s * 0.96));
  }
  // The arrow stops at 0.5, just above the chip's top at 0.58.
  Arrow(p, QPointF(s * 0.5, s * 0.06), QPointF(s * 0.5, s * 0.5), ink, s / 10.0);
}

void Stop(QPainter& p, const Ink& ink, int s) {
  QPainterPath octagon;
  // a and b are the outer edges, c and d where the cut corners meet them; with s = 32 they come to
  // 3.84, 28.16, 10.88 and 21.12.
  const qreal a = s * 0.12, b = s * 0.88, c = s * 0.34, d = s * 0.66;
  octagon.moveTo(c, a);
  octagon.lineTo(d, a);
  octagon.lineTo(b, c);
  octagon.lineTo(b, d);
  octagon.lineTo(d, b);
  octagon.lineTo(c, b);
  octagon.lineTo(a, d);
  octagon.lineTo(a, c);
  octagon.closeSubpath();
  p.setPen(QPen(ink.dark, 1.5));
  p.setBrush(ink.main);
  p.drawPath(octagon);
  p.setPen(QPen(Qt::white, s / 9.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.36, s * 0.36), QPointF(s * 0.64, s * 0.64));
  p.drawLine(QPointF(s * 0.64, s * 0.36), QPointF(s * 0.36, s * 0.64));
}

// A plug with signal waves: look for devices on the ports.
void Detect(QPainter& p, const Ink& ink, int s) {
  p.setPen(QPen(ink.dark, 1.2));
  p.setBrush(ink.main);
  p.drawRoundedRect(QRectF(s * 0.1, s * 0.38, s * 0.32, s * 0.26), 2, 2);
  p.drawRect(QRectF(s * 0.42, s * 0.44, s * 0.1, s * 0.14));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ink.main, s / 12.0, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    const qreal r = s * (0.14 + i * 0.12);
    // Qt arc angles are in sixteenths of a degree: each arc starts at -45 degrees and spans 90,
    // facing right, with radii 0.14, 0.26 and 0.38 of the size.
    p.drawArc(QRectF(s * 0.5 - r, s * 0.51 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
  }
}

void Open(QPainter& p, const Ink& ink, int s) {
  p.setPen(QPen(ink.dark, 1));
  p.setBrush(ink.light);
  p.drawRect(QRectF(s * 0.08, s * 0.25, s * 0.75, s * 0.6));
  p.setBrush(ink.main);
  QPainterPath front;
  front.moveTo(s * 0.08, s * 0.85);
  // The front panel is slanted to the right over the back rectangle, so the folder looks opened.
  front.lineTo(s * 0.25, s * 0.45);
  front.lineTo(s * 0.95, s * 0.45);
  front.lineTo(s * 0.8, s * 0.85);
  front.closeSubpath();
  p.drawPath(front);
}

void Reload(QPainter& p, const Ink& ink, int s) {
  p.setPen(QPen(ink.main, s / 8.0, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  // A 280-degree arc from 60 degrees leaves an 80-degree gap at the top right, where the triangle
  // head sits; flat caps keep the ends square.
  p.drawArc(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6), 60 * 16, 280 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(ink.main);
  QPainterPath head;
  head.moveTo(s * 0.55, s * 0.02);
  head.lineTo(s * 0.8, s * 0.22);
  head.lineTo(s * 0.52, s * 0.36);
  head.closeSubpath();
  p.drawPath(head);
}

void Search(QPainter& p, const Ink& ink, int s) {
  p.setBrush(ink.light);
  p.setPen(QPen(ink.main, s / 9.0));
  p.drawEllipse(QRectF(s * 0.12, s * 0.12, s * 0.5, s * 0.5));
  p.setPen(QPen(ink.dark, s / 6.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.58, s * 0.58), QPointF(s * 0.86, s * 0.86));
}

void Info(QPainter& p, const Ink& ink, int s) {
  p.setPen(QPen(ink.dark, 1));
  p.setBrush(ink.main);
  p.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(s * 0.43, s * 0.2, s * 0.14, s * 0.14));
  p.drawRect(QRectF(s * 0.43, s * 0.4, s * 0.14, s * 0.38));
}

// A folder with a pen: change the folder of the serial log.
void SetPath(QPainter& p, const Ink& ink, int s) {
  p.setPen(QPen(ink.dark, 1));
  p.setBrush(ink.main);
  QPainterPath folder;
  folder.moveTo(s * 0.06, s * 0.3);
  folder.lineTo(s * 0.3, s * 0.3);
  folder.lineTo(s * 0.38, s * 0.38);
  folder.lineTo(s * 0.8, s * 0.38);
  folder.lineTo(s * 0.8, s * 0.85);
  folder.lineTo(s * 0.06, s * 0.85);
  folder.closeSubpath();
  p.drawPath(folder);
  p.setPen(QPen(ink.dark, s / 10.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.55, s * 0.7), QPointF(s * 0.92, s * 0.12));
}

// Two arrows in a circle: read the device again.
void Read(QPainter& p, const Ink& ink, int s) {
  p.setPen(QPen(ink.main, s / 9.0, Qt::SolidLine, Qt::FlatCap));
  p.setBrush(Qt::NoBrush);
  // Two 140-degree arcs leave 40-degree gaps at the right and at the left; triangles a and b below
  // fill those gaps as arrow heads.
  p.drawArc(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), 20 * 16, 140 * 16);
  p.drawArc(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), 200 * 16, 140 * 16);
  p.setPen(Qt::NoPen);
  p.setBrush(ink.main);
  QPainterPath a, b;
  a.moveTo(s * 0.88, s * 0.3);
  a.lineTo(s * 0.94, s * 0.56);
  a.lineTo(s * 0.7, s * 0.5);
  a.closeSubpath();
  b.moveTo(s * 0.12, s * 0.7);
  b.lineTo(s * 0.06, s * 0.44);
  b.lineTo(s * 0.3, s * 0.5);
  b.closeSubpath();
  p.drawPath(a);
  p.drawPath(b);
}

// Draws each look at size by size pixels on a transparent background and saves it as
// "<name>_<suffix>.png" in the working directory. When with_down is false no Down image is made.
// The first failed save ends the call with false, and the images written before it stay on disk.
bool Write(const char* name, int size, QColor base, const Drawing& draw, bool with_down) {
  const Look looks[] = {Look::Up, Look::Down, Look::Disabled};
  const char* suffix[] = {"up", "down", "disabled"};
  for (int i = 0; i < 3; ++i) {
    if (looks[i] == Look::Down && !with_down) continue;
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter, InkFor(looks[i], base), size);
    // Painting is ended before the save so that the image holds the finished drawing.
    painter.end();
    const QString file = QStringLiteral("%1_%2.png").arg(QLatin1String(name), QLatin1String(suffix[i]));
    if (!image.save(file)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QColor blue(30, 100, 200), red(200, 40, 40), green(30, 140, 60), amber(220, 160, 30);
  // The && chain stops at the first glyph that fails, so the later glyphs are not written and the
  // exit code is 1.
  bool ok = Write("update", 32, blue, Update, true) && Write("stop", 32, red, Stop, true) &&
            Write("detect", 24, green, Detect, true) && Write("open", 16, amber, Open, false) &&
            Write("reload", 16, green, Reload, false) && Write("search", 16, blue, Search, false) &&
            Write("info", 16, blue, Info, false) && Write("setpath", 24, amber, SetPath, true) &&
            Write("read", 16, green, Read, false);
  return ok ? 0 : 1;
}

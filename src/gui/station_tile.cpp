// A slot's tile in the station view.
#include "gui/station_tile.h"

#include <QLabel>
#include <QProgressBar>
#include <QTextLayout>
#include <QTextOption>
#include <QVBoxLayout>

#include <cmath>

namespace varo::gui {

namespace {

// Sizes in pixels for a tile of about 330 x 330 (8 tiles on 1366 x 768).
constexpr int kNamePx = 30;
// The state word is the largest text and bold, so the state reads before the name, detail or
// counts.
constexpr int kStatePx = 54;
constexpr int kDetailPx = 24;
constexpr int kCountsPx = 22;
// Lines a detail may take before the rest is elided: the tile keeps its size.
constexpr int kDetailLines = 3;

// Copies the base font and sets its size in pixels, not points, so the text keeps its share of a
// tile whose size is in pixels.
QFont Sized(const QFont& base, int px, bool bold) {
  QFont f = base;
  f.setPixelSize(px);
  f.setBold(bold);
  return f;
}

QString SerialText(const std::optional<int>& serial) {
  // A serial of 65535 is shown the same way as none at all.
  if (!serial || *serial == 65535) return QStringLiteral("no serial number");
  // Padded with zeros to at least five digits: 42 gives "serial 00042", while 123456 stays "serial
  // 123456".
  return QStringLiteral("serial %1").arg(*serial, 5, 10, QLatin1Char('0'));
}

}  // namespace

// Lays the text out with QTextLayout at the given width and collects each line's text; empty text,
// or a zero or negative width or line count, comes back unchanged.
QString WrapThenElide(const QString& text, const QFont& font, int width, int maxLines) {
  if (text.isEmpty() || width <= 0 || maxLines <= 0) return text;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);  // a long word too
  layout.setTextOption(option);
  QStringList lines;
  int lastStart = 0;
  bool cut = false, brokeWord = false;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // A line past maxLines is only created to learn that text remains: it sets cut and is not
    // kept.
    if (lines.size() == maxLines) {
      cut = true;
      break;
    }
    const int end = line.textStart() + line.textLength();
    // A line that ends between two non-space characters broke a word in two, as the anywhere mode
    // allows: "abcdefghij" wider than the width ends its first line mid-word.
    brokeWord = brokeWord || (end < text.size() && end > 0 && !text[end - 1].isSpace() && !text[end].isSpace());
    lastStart = line.textStart();
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  // What the label's own wrapping at words shows as well is left to it.
  if (!cut && !brokeWord) return text;
  // The last line runs on into the rest, so the ellipsis says there is more.
  if (cut) lines.back() = QFontMetrics(font).elidedText(text.mid(lastStart), Qt::ElideRight, width);
  // With maxLines 3 and text needing 5 lines, the third line has become the text from its start
  // on, elided at the width, and the three lines are joined with line ends the label keeps.
  return lines.join(QLatin1Char('\n'));
}

QString SlotStateText(SlotState state) {
  switch (state) {
    case SlotState::kEmpty: return QStringLiteral("empty");
    case SlotState::kChecking: return QStringLiteral("checking");
    case SlotState::kUpdating: return QStringLiteral("updating");
    case SlotState::kNumbering: return QStringLiteral("numbering");
    case SlotState::kPass: return QStringLiteral("PASS");
    case SlotState::kFail: return QStringLiteral("FAIL");
    case SlotState::kNoAnswer: return QStringLiteral("no answer");
    case SlotState::kWaitingForLog: return QStringLiteral("waiting");  // the detail says for what
  }
  return {};
}

QColor SlotStateColour(SlotState state) {
  switch (state) {
    case SlotState::kEmpty: return QColor(0xd8, 0xd8, 0xd8);
    case SlotState::kChecking: return QColor(0xff, 0xe0, 0x80);
    case SlotState::kUpdating:
    case SlotState::kNumbering:
    case SlotState::kWaitingForLog: return QColor(0x80, 0xb8, 0xff);
    // Something is plugged in that needs the operator.
    case SlotState::kNoAnswer: return QColor(0xff, 0xa0, 0x40);
    // PASS and FAIL are the only dark colours here: their lightness stays below the 140 at which
    // Show turns the text white.
    case SlotState::kPass: return QColor(0x1f, 0x9d, 0x3a);
    case SlotState::kFail: return QColor(0xd3, 0x1f, 0x1f);
  }
  return {};
}

SlotTile::SlotTile(const QString& slot, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("SlotTile_") + slot);
  setFrameShape(QFrame::Box);
  setLineWidth(2);
  setAutoFillBackground(true);
  setMinimumSize(300, 300);
  // Every tile the same size, whatever its texts: a grid read from a metre away.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  name_ = new QLabel(slot, this);
  name_->setFont(Sized(font(), kNamePx, true));
  counts_ = new QLabel(this);
  counts_->setFont(Sized(font(), kCountsPx, false));
  counts_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  state_ = new QLabel(this);
  state_->setFont(Sized(font(), kStatePx, true));
  state_->setAlignment(Qt::AlignCenter);
  detail_ = new QLabel(this);
  detail_->setFont(Sized(font(), kDetailPx, false));
  detail_->setAlignment(Qt::AlignCenter);
  // Elided by FitDetail, which knows the tile's width, past its lines.
  detail_->setWordWrap(true);
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setMinimumHeight(28);
  progress_->setTextVisible(true);
  remove_ = new QLabel(QStringLiteral("remove device"), this);
  remove_->setFont(Sized(font(), kDetailPx, true));
  remove_->setAlignment(Qt::AlignCenter);

  // Name and counts share the top row; the two stretches keep state, detail and progress in the
  // middle and push the remove notice to the bottom.
  auto* top = new QHBoxLayout;
  top->addWidget(name_);
  top->addWidget(counts_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addStretch(1);
  layout->addWidget(state_);
  layout->addWidget(detail_);
  layout->addWidget(progress_);
  layout->addStretch(1);
  layout->addWidget(remove_);
  // Shows a status that carries only the slot's name, and Count with kEmpty adds nothing but
  // writes the counts text "PASS 0  FAIL 0".
  SlotStatus empty;
  empty.slot = slot.toStdString();
  Show(empty);
  Count(SlotState::kEmpty);
}

void SlotTile::Show(const SlotStatus& s) {
  state_->setText(SlotStateText(s.state));
  QString detail;
  switch (s.state) {
    case SlotState::kEmpty: detail = QString::fromStdString(s.error); break;
    case SlotState::kChecking:
    case SlotState::kNumbering: detail = QString::fromStdString(s.ident); break;
    case SlotState::kUpdating:
      // A progress above 1 is taken as the wait for the bootloader rather than a fraction: the
      // detail says so and the bar below runs without a value.
      detail = s.progress > 1 ? QStringLiteral("waiting for the bootloader") : QString::fromStdString(s.ident);
      break;
    case SlotState::kPass:
      detail = SerialText(s.serial) + (s.serial_kept ? QStringLiteral(" (kept)") : QString());
      break;
    case SlotState::kFail:
    case SlotState::kNoAnswer: detail = QString::fromStdString(s.error); break;
    case SlotState::kWaitingForLog: detail = QStringLiteral("for the serial log"); break;
  }
  // A device's text may carry line ends and control characters.
  detail_full_ = detail.simplified();
  // Fitting works on the simplified text, in which whitespace runs and line ends are single
  // spaces, so only FitDetail decides the breaks.
  FitDetail();
  progress_->setVisible(s.state == SlotState::kUpdating);
  if (s.state == SlotState::kUpdating) {
    if (s.progress > 1) {
      progress_->setRange(0, 0);  // a running bar while the bootloader is awaited
    } else {
      progress_->setRange(0, 100);
      // Clamped to 0..1 and rounded: 0.456 shows 46, and a negative value shows 0.
      progress_->setValue(static_cast<int>(std::lround(std::clamp(s.progress, 0.0, 1.0) * 100)));
    }
  }
  remove_->setVisible(s.awaiting_removal);
  const QColor colour = SlotStateColour(s.state);
  QPalette p = palette();
  p.setColor(QPalette::Window, colour);
  // HSL lightness picks the text colour: the PASS green gives (157 + 31) / 2 = 94, under 140, so
  // white; the checking yellow gives 191, so black.
  const QColor text = colour.lightness() < 140 ? Qt::white : Qt::black;
  p.setColor(QPalette::WindowText, text);
  // The palette's window colour fills the tile because the constructor turned on automatic
  // background filling.
  setPalette(p);
}

void SlotTile::FitDetail() {
  // The width subtracts the left margin twice, taking the right one to be equal.
  const int width = contentsRect().width() - 2 * layout()->contentsMargins().left();
  detail_->setText(WrapThenElide(detail_full_, detail_->font(), width, kDetailLines));
  // The tooltip carries the full text whenever the shown text differs from it, which includes text
  // that was only given line ends for a broken word.
  detail_->setToolTip(detail_->text() == detail_full_ ? QString() : detail_full_);
}

void SlotTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  FitDetail();
}

void SlotTile::Count(SlotState result) {
  // Only PASS and FAIL add; any other state only rewrites the counts text.
  if (result == SlotState::kPass) ++pass_;
  if (result == SlotState::kFail) ++fail_;
  counts_->setText(QStringLiteral("PASS %1  FAIL %2").arg(pass_).arg(fail_));
}

QString SlotTile::StateText() const { return state_->text(); }
QString SlotTile::DetailText() const { return detail_->text(); }
QString SlotTile::DetailToolTip() const { return detail_->toolTip(); }
int SlotTile::DetailWidth() const { return contentsRect().width() - 2 * layout()->contentsMargins().left(); }
const QFont& SlotTile::DetailFont() const { return detail_->font(); }
// Visibility is asked relative to the tile, so the answer holds even while the tile itself is
// hidden.
QString SlotTile::RemoveText() const { return remove_->isVisibleTo(this) ? remove_->text() : QString(); }
QString SlotTile::CountsText() const { return counts_->text(); }
QColor SlotTile::Colour() const { return palette().color(QPalette::Window); }

}  // namespace varo::gui

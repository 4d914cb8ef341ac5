// TFloatEdit: the numeric edit, its cached value, stepping and validation.
#include "gui/controls/CompFloatEdit.h"

#include <QKeyEvent>
#include <QLocale>
#include <QSignalBlocker>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "gui/controls/CompFloatUpDown.h"
#include "gui/controls/qt_message_boxes.h"
#include "gui/controls/number_text.h"

namespace varo::gui {

namespace {

// This is the caption of every box that AskToCorrect shows.
const char kInvalidCaption[] = "Неверное значение";

// Commas become dots, so a number typed with either decimal separator reads the same; for example,
// "3,5" reads as 3.5.
std::string ToNumberText(const QString& text) {
  std::string s = text.toStdString();
  std::replace(s.begin(), s.end(), ',', '.');
  return s;
}

// A sum that would leave the 64-bit range stops at the limit on b's side instead of wrapping; for
// example, INT64_MAX + 1 stays INT64_MAX.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// Runs at the end of a validation whatever happened in it.
class ValidationEnd {
 public:
  // Holds the closing step of Validate. The destructor runs it on every return path, so
  // FOnValidate is called and ValidatingFlag is cleared however Validate ends.
  explicit ValidationEnd(std::function<void()> end) : end_(std::move(end)) {}
  ~ValidationEnd() { end_(); }
  ValidationEnd(const ValidationEnd&) = delete;
  ValidationEnd& operator=(const ValidationEnd&) = delete;

 private:
  std::function<void()> end_;
};

}  // namespace

// ShowValue puts the starting cache into the text and marks the text and caches as matching.
TFloatEdit::TFloatEdit(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  connect(this, &QLineEdit::textChanged, this, &TFloatEdit::OnTextChanged);
  connect(this, &QLineEdit::textEdited, this, &TFloatEdit::OnTextEdited);
  ShowValue();
}

TFloatEdit::~TFloatEdit() = default;

TFloatUpDown* TFloatEdit::AssociateUpDn() const { return FAssociateUpDn; }
void TFloatEdit::SetAssociateUpDn(TFloatUpDown* value) { FAssociateUpDn = value; }

bool TFloatEdit::AskToCorrect(const std::string& question) const {
  MessageBoxes& boxes = boxes_ != nullptr ? *boxes_ : DefaultMessageBoxes();
  return boxes.ShowBox(question, kInvalidCaption, BoxIcon::kWarning, BoxButtons::kYesNo) ==
         BoxAnswer::kYes;
}

// The two caches always change together. The integer cache takes the float truncated toward zero,
// or the limit on the value's side when TruncToInt64 fails; for example, 1e30 gives INT64_MAX.
void TFloatEdit::SetCache(long double value) {
  FValueFloat = value;
  if (!TruncToInt64(value, FValueInt)) FValueInt = value > 0 ? INT64_MAX : INT64_MIN;
}

void TFloatEdit::SetCache(std::int64_t value) {
  FValueInt = value;
  FValueFloat = static_cast<long double>(value);
}

void TFloatEdit::OnTextChanged() {
  // Any change to the text marks the caches stale, including a change made by setText from code.
  // The next ValueFloat or ValueInt call then reads the text again.
  FValueSynchronized = false;
  FTextChanged = true;
}

void TFloatEdit::OnTextEdited(const QString& text) {
  // Typed or pasted capitals are lowered, so an exponent always shows as "e".
  const QString lower = text.toLower();
  if (lower == text) return;
  // The cursor is saved and restored because setText moves it to the end. This setText is not
  // blocked, so the caches still go stale.
  const int cursor = cursorPosition();
  setText(lower);
  setCursorPosition(cursor);
}

// Example with FPrecision 6 and FDigits 2: 1234.5 has 4 integer digits, so 2 decimals give
// "1234.50". 123456.7 gets 0 decimals, "123457", and then a decimal point and "00" are padded on.
// 1234567 has 7 digits, more than 6, so it shows in exponent form with 5 decimals. A non-finite
// value shows as empty.
QString TFloatEdit::FormatFloat(long double value) const {
  if (!std::isfinite(value)) return {};
  QLocale locale;
  // The locale's decimal point is used for display; ToNumberText turns a comma back into a dot
  // when the text is read.
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  const int precision = std::max(FPrecision, 1);
  const long double magnitude = std::fabs(value);
  // Values below 1 count as one integer digit. For example, 0.05 gives 1 and 250 gives 3.
  const int int_digits = magnitude >= 1 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 1;
  if (int_digits > precision)
    return locale.toString(static_cast<double>(value), 'e', precision - 1);
  // No more significant digits than the precision; the rest of the decimals are zeros.
  const int decimals = std::min(FDigits, std::max(precision - int_digits, 0));
  QString text = locale.toString(static_cast<double>(value), 'f', decimals);
  if (decimals < FDigits) {
    if (decimals == 0) text += locale.decimalPoint();
    text += QString(FDigits - decimals, QLatin1Char('0'));
  }
  return text;
}

void TFloatEdit::ShowValue() {
  QString shown;
  if (HasPasswordChar())
    shown = QStringLiteral("----");
  else if (FIntegerMode)
    shown = QString::number(FValueInt);
  else
    shown = FormatFloat(FValueFloat);
  {
    // The blocker keeps OnTextChanged from marking the caches stale, and it also hides this change
    // from every other textChanged listener.
    const QSignalBlocker quiet(this);
    setText(shown);
  }
  FValueSynchronized = true;
  FTextChanged = false;
}

long double TFloatEdit::ValueFloat() {
  // The text is read only when it has changed since the last read or show. An edit with a password
  // char always returns its cache. When a read fails, the position goes to FErrorPos and the cache
  // takes whatever value ReadFloat gave; Validate then acts on both.
  if (FValueSynchronized || HasPasswordChar()) return FValueFloat;
  if (text().isEmpty() && FEnableEmpty) {
    SetCache(0.0L);
  } else {
    const FloatReading reading = ReadFloat(ToNumberText(text()));
    FErrorPos = reading.error_pos;
    SetCache(reading.value);
  }
  FValueSynchronized = true;
  return FValueFloat;
}

std::int64_t TFloatEdit::ValueInt() {
  if (FValueSynchronized || HasPasswordChar()) return FValueInt;
  // An empty text that is allowed counts as 0 and leaves FErrorPos as it was.
  if (text().isEmpty() && FEnableEmpty) {
    SetCache(std::int64_t{0});
    FValueSynchronized = true;
    return 0;
  }
  if (!FIntegerMode) {
    // A float edit keeps its fraction in the float cache.
    ValueFloat();
    return FValueInt;
  }
  const std::string number = ToNumberText(text());
  const IntReading reading = ReadInt(number);
  FErrorPos = reading.error_pos;
  // A text that is not a plain integer, such as "12.7" or "1e3", is read as a float and truncated,
  // giving 12 or 1000. FErrorPos keeps the integer reading's failure position, or the float
  // reading's position if that fails too. So "12.7" still counts as an error while the cache holds
  // 12.
  if (reading.error_pos == 0) {
    SetCache(reading.value);
  } else {
    const FloatReading as_float = ReadFloat(number);
    if (as_float.error_pos != 0) FErrorPos = as_float.error_pos;
    std::int64_t truncated = 0;
    if (!TruncToInt64(as_float.value, truncated)) truncated = as_float.value > 0 ? INT64_MAX : INT64_MIN;
    SetCache(truncated);
  }
  FValueSynchronized = true;
  return FValueInt;
}

void TFloatEdit::SetValueFloat(long double value) {
  // NaN is handled as an empty variant, so it becomes an empty text or the mode's default value.
  if (std::isnan(value)) {
    SetValueVar(QVariant());
    return;
  }
  if (FIntegerMode) {
    // In integer mode, a value that cannot be truncated falls back to the truncated float default,
    // and then to the integer default.
    std::int64_t truncated = 0;
    if (!TruncToInt64(value, truncated) && !TruncToInt64(FValueDefaultFloat, truncated))
      truncated = FValueDefaultInt;
    SetValueInt(truncated);
    return;
  }
  value = std::clamp(value, FMinValueFloat, FMaxValueFloat);
  // After clamping, a value within FValueFloatComp of an up-to-date cache would show the same
  // text, so the field is not rewritten.
  if (FValueSynchronized && std::fabs(FValueFloat - value) < FValueFloatComp) return;
  SetCache(value);
  ShowValue();
}

void TFloatEdit::SetValueInt(std::int64_t value) {
  if (!FIntegerMode) {
    SetValueFloat(static_cast<long double>(value));
    return;
  }
  value = std::clamp(value, FMinValueInt, FMaxValueInt);
  // An up-to-date cache that already holds this integer leaves the text as it is.
  if (FValueSynchronized && FValueInt == value) return;
  SetCache(value);
  ShowValue();
}

QVariant TFloatEdit::ValueVar() {
  // An empty text that is allowed gives a null variant instead of 0.
  if (FEnableEmpty && text().isEmpty()) return {};
  if (FIntegerMode) return QVariant(static_cast<qlonglong>(ValueInt()));
  return QVariant(static_cast<double>(ValueFloat()));
}

void TFloatEdit::SetValueVar(const QVariant& value) {
  bool converted = value.isValid() && !value.isNull();
  qlonglong as_int = 0;
  double as_float = 0;
  if (converted) {
    if (FIntegerMode)
      as_int = value.toLongLong(&converted);
    else
      as_float = value.toDouble(&converted);
  }
  // A null or invalid variant, or one that does not convert, empties the field when that is
  // allowed. Otherwise it puts in the mode's default. The setText in the empty case marks the
  // caches stale.
  if (!converted) {
    if (FEnableEmpty)
      setText(QString());
    else if (FIntegerMode)
      SetValueInt(FValueDefaultInt);
    else
      SetValueFloat(FValueDefaultFloat);
    return;
  }
  if (FIntegerMode)
    SetValueInt(as_int);
  else
    SetValueFloat(as_float);
}

// The range is kept non-empty: a maximum at or below the minimum becomes minimum + 1. For example,
// with minimum 10, setting the maximum to 5 gives 11. The current value, read from the text first,
// and the default are then pulled inside the range.
void TFloatEdit::SetMaxValueFloat(long double value) {
  FMaxValueFloat = value;
  if (FMinValueFloat >= FMaxValueFloat) FMaxValueFloat = FMinValueFloat + 1;
  if (ValueFloat() > FMaxValueFloat) SetValueFloat(FMaxValueFloat);
  if (FValueDefaultFloat > FMaxValueFloat) FValueDefaultFloat = FMaxValueFloat;
}

void TFloatEdit::SetMinValueFloat(long double value) {
  FMinValueFloat = value;
  if (FMinValueFloat >= FMaxValueFloat) FMinValueFloat = FMaxValueFloat - 1;
  if (ValueFloat() < FMinValueFloat) SetValueFloat(FMinValueFloat);
  if (FValueDefaultFloat < FMinValueFloat) FValueDefaultFloat = FMinValueFloat;
}

void TFloatEdit::SetMaxValueInt(std::int64_t value) {
  FMaxValueInt = value;
  // SaturatingAdd keeps minimum + 1 from overflowing, so at INT64_MAX the range closes to a single
  // value.
  if (FMinValueInt >= FMaxValueInt) FMaxValueInt = SaturatingAdd(FMinValueInt, 1);
  if (ValueInt() > FMaxValueInt) SetValueInt(FMaxValueInt);
  if (FValueDefaultInt > FMaxValueInt) FValueDefaultInt = FMaxValueInt;
}

void TFloatEdit::SetMinValueInt(std::int64_t value) {
  FMinValueInt = value;
  if (FMinValueInt >= FMaxValueInt) FMinValueInt = SaturatingAdd(FMaxValueInt, -1);
  if (ValueInt() < FMinValueInt) SetValueInt(FMinValueInt);
  if (FValueDefaultInt < FMinValueInt) FValueDefaultInt = FMinValueInt;
}

// The default is clamped into the current range. The min and max setters clamp it again when the
// range later changes.
void TFloatEdit::SetValueDefaultInt(std::int64_t value) {
  FValueDefaultInt = value;
  if (FValueDefaultInt > FMaxValueInt) FValueDefaultInt = FMaxValueInt;
  if (FValueDefaultInt < FMinValueInt) FValueDefaultInt = FMinValueInt;
}

void TFloatEdit::SetValueDefaultFloat(long double value) {
  FValueDefaultFloat = value;
  if (FValueDefaultFloat > FMaxValueFloat) FValueDefaultFloat = FMaxValueFloat;
  if (FValueDefaultFloat < FMinValueFloat) FValueDefaultFloat = FMinValueFloat;
}

// Negative arguments count as their magnitudes.
void TFloatEdit::SetPrecisionDigits(int aPrecision, int aDigits) {
  aPrecision = std::abs(aPrecision);
  aDigits = std::abs(aDigits);
  if (aPrecision == FPrecision && aDigits == FDigits) return;
  FPrecision = aPrecision;
  FDigits = aDigits;
  // FValueFloatComp is half a unit of the last shown decimal; for example, 2 digits give 0.005. If
  // the computation underflows to zero or is not finite, 0.5 is used.
  const long double comp = (1.0L / std::pow(10.0L, static_cast<long double>(FDigits))) / 2;
  FValueFloatComp = std::isfinite(comp) && comp > 0 ? comp : 0.5L;
  if (!FIntegerMode) ShowValue();
}

// Both caches are always kept, so switching mode shows the other cache without reading the text.
void TFloatEdit::SetIntegerMode(bool value) {
  if (value == FIntegerMode) return;
  FIntegerMode = value;
  ShowValue();
}

void TFloatEdit::SetEnableEmpty(bool value) {
  FEnableEmpty = value;
  // A blank field is filled with "0", and that setText marks the caches stale so the zero is read
  // later.
  if (!value && text().isEmpty()) setText(QStringLiteral("0"));
}

// Steps are stored as magnitudes; the direction comes from the sign of Increments in
// IncrementValue.
void TFloatEdit::SetIncrementSM(long double value) { FIncrementSM = std::fabs(value); }
void TFloatEdit::SetIncrement(long double value) { FIncrement = std::fabs(value); }
void TFloatEdit::SetIncrementPg(long double value) { FIncrementPg = std::fabs(value); }

// The text is rewritten by ShapeNumberText and read back. A text that still fails to read gives
// the minimum. The value is then clamped to the range, and truncated in integer mode. An empty
// text returns 0 without clamping or rewriting.
long double TFloatEdit::CorrectText() {
  const std::string original = text().toStdString();
  if (original.empty()) return 0;
  const std::string shaped = ShapeNumberText(original, !FIntegerMode);
  setText(QString::fromStdString(shaped));
  const FloatReading reading = ReadFloat(shaped);
  long double value = reading.value;
  if (reading.error_pos != 0)
    value = FIntegerMode ? static_cast<long double>(FMinValueInt) : FMinValueFloat;
  if (FIntegerMode) {
    value = std::clamp(value, static_cast<long double>(FMinValueInt),
                       static_cast<long double>(FMaxValueInt));
    return std::trunc(value);
  }
  return std::clamp(value, FMinValueFloat, FMaxValueFloat);
}

void TFloatEdit::AssignCorrected(long double value) {
  if (FIntegerMode) {
    // The integer default is kept when the corrected value cannot be truncated.
    std::int64_t truncated = FValueDefaultInt;
    TruncToInt64(value, truncated);
    SetValueInt(truncated);
  } else {
    SetValueFloat(value);
  }
  // An empty text corrects to a value the cache may already hold; it must
  // still show, or the field would stay blank.
  if (text().isEmpty() && !FEnableEmpty) ShowValue();
}

// Returns 0 for a number in range or one that was corrected. Returns the 1-based failure position
// for a text left unreadable, and -1 for a value left out of range. Reading the value first fills
// FErrorPos and the caches.
int TFloatEdit::Validate(bool AutoCorrect, bool AutoCorrectAsk) {
  if (HasPasswordChar()) return 0;
  ValidatingFlag = true;
  const ValidationEnd end([this] {
    if (FOnValidate) FOnValidate(this);
    ValidatingFlag = false;
  });

  if (FIntegerMode)
    ValueInt();
  else
    ValueFloat();

  // With AutoCorrect, an unreadable text is fixed without asking.
  if (FErrorPos > 0 && AutoCorrect) {
    AssignCorrected(CorrectText());
    FErrorPos = 0;
  }
  if (FErrorPos > 0) {
    setCursorPosition(FErrorPos);
    if (AutoCorrectAsk && AskToCorrect("Неверное значение в поле ввода " +
                                       FFieldName.toStdString() + "\rИсправить значение?")) {
      AssignCorrected(CorrectText());
      FErrorPos = 0;
      return 0;
    }
    return FErrorPos;
  }

  // The range check uses the current mode's cache. The bounds are formatted as the field shows
  // values, for use in the question.
  bool below = false;
  bool above = false;
  QString low, high;
  if (FIntegerMode) {
    below = FValueInt < FMinValueInt;
    above = FValueInt > FMaxValueInt;
    low = QString::number(FMinValueInt);
    high = QString::number(FMaxValueInt);
  } else {
    below = FValueFloat < FMinValueFloat;
    above = FValueFloat > FMaxValueFloat;
    low = FormatFloat(FMinValueFloat);
    high = FormatFloat(FMaxValueFloat);
  }
  if (!below && !above) return 0;

  // The result stays -1 when the value is left out of range. The text is selected in both cases.
  int result = -1;
  if (AutoCorrect ||
      (AutoCorrectAsk &&
       AskToCorrect("Значение в поле ввода " + FFieldName.toStdString() +
                    " должно находиться в диапазоне от " + low.toStdString() + " до " +
                    high.toStdString() + "\rИсправить значение?"))) {
    if (FIntegerMode)
      SetValueInt(below ? FMinValueInt : FMaxValueInt);
    else
      SetValueFloat(below ? FMinValueFloat : FMaxValueFloat);
    result = 0;
  }
  selectAll();
  return result;
}

// aIncMode 0 takes the small step, 2 the page step, and any other value the normal step. In
// integer mode the delta is truncated; for example, a step of 0.5 times 1 gives 0 and changes
// nothing, while times 3 gives 1. Validate runs after every step that is not refused for a
// read-only edit.
void TFloatEdit::IncrementValue(int Increments, int aIncMode) {
  if (isReadOnly()) return;
  const long double step = aIncMode == 0 ? FIncrementSM : aIncMode == 2 ? FIncrementPg : FIncrement;
  const long double delta = Increments * step;
  if (FIntegerMode) {
    std::int64_t whole = 0;
    if (TruncToInt64(delta, whole) && whole != 0) SetValueInt(SaturatingAdd(ValueInt(), whole));
  } else if (delta != 0) {
    SetValueFloat(ValueFloat() + delta);
  }
  Validate(FAutoCorretion, FAutoCorretionAsk);
}

void TFloatEdit::keyPressEvent(QKeyEvent* event) {
  if (isReadOnly()) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  // Any of Shift, Ctrl or Alt held with an arrow key selects the small step.
  const bool fine_step = (event->modifiers() &
                          (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier)) != 0;
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // A text that is not a number keeps Enter from reaching the default button.
      if (Validate(FAutoCorretion, FAutoCorretionAsk) > 0) {
        event->accept();
        return;
      }
      QLineEdit::keyPressEvent(event);
      return;
    case Qt::Key_PageUp:
      IncrementValue(1, 2);
      event->accept();
      return;
    case Qt::Key_PageDown:
      IncrementValue(-1, 2);
      event->accept();
      return;
    case Qt::Key_Up:
      IncrementValue(1, fine_step ? 0 : 1);
      event->accept();
      return;
    case Qt::Key_Down:
      IncrementValue(-1, fine_step ? 0 : 1);
      event->accept();
      return;
    default:
      break;
  }
  const QString typed = event->text();
  // Only single printable characters are filtered. Digits and signs are allowed anywhere; ",",
  // ".", "e" and "E" are allowed only in float mode. Every other such character, such as "x", is
  // swallowed. Control characters and pasted text pass through, which is why OnTextEdited and
  // Validate handle their results.
  if (typed.size() == 1 && typed[0].unicode() >= 32) {
    const QChar c = typed[0];
    const bool number_char = c == QLatin1Char('+') || c == QLatin1Char('-') ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    const bool float_char = c == QLatin1Char(',') || c == QLatin1Char('.') ||
                            c == QLatin1Char('e') || c == QLatin1Char('E');
    if (!number_char && !(float_char && !FIntegerMode)) {
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void TFloatEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // A box of a running validation, a popup or another window taking the
  // focus is not the user leaving the field.
  if (ValidatingFlag || event->reason() == Qt::ActiveWindowFocusReason ||
      event->reason() == Qt::PopupFocusReason)
    return;
  const int result = Validate(FAutoCorretion, FAutoCorretionAsk);
  // With FSoftValidate a failing value may stay. Otherwise the focus is taken back, and for an
  // unreadable text the cursor goes just before the 1-based failure position.
  if (FSoftValidate || result == 0) return;
  setFocus(Qt::OtherFocusReason);
  if (result > 0) setCursorPosition(result - 1);
}

void TFloatEdit::wheelEvent(QWheelEvent* event) {
  // One notch is 120 units of angle delta. A smaller delta, or a pointer outside the edit, is
  // ignored so the event can go on to the parent.
  const int notches = event->angleDelta().y() / 120;
  if (isReadOnly() || notches == 0 || !rect().contains(event->position().toPoint())) {
    event->ignore();
    return;
  }
  IncrementValue(notches, 1);
  event->accept();
}

void TFloatEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  // The associated up-down control follows the edit's enabled state.
  if (event->type() == QEvent::EnabledChange && FAssociateUpDn)
    FAssociateUpDn->setEnabled(isEnabled());
}

// Copies look and state to another line edit. A TFloatEdit target also receives the ranges,
// formatting, steps, field name, auto-correction flag and validation callback, and then the value.
void TFloatEdit::AssignTo(QLineEdit* dest) {
  if (dest == nullptr) return;
  dest->setToolTip(toolTip());
  dest->setMinimumSize(minimumSize());
  dest->setMaximumSize(maximumSize());
  dest->setGeometry(geometry());
  dest->setText(text());
  dest->setReadOnly(isReadOnly());
  // A visible source shows the target only when the target has a parent; a widget without a parent
  // would open as a window of its own.
  if (isHidden())
    dest->hide();
  else if (dest->parentWidget() != nullptr)
    dest->show();
  dest->setAlignment(alignment());
  dest->setFont(font());
  dest->setContextMenuPolicy(contextMenuPolicy());
  auto* target = qobject_cast<TFloatEdit*>(dest);
  if (target == nullptr) return;
  target->SetMaxValueFloat(FMaxValueFloat);
  target->SetMinValueFloat(FMinValueFloat);
  target->SetMaxValueInt(FMaxValueInt);
  target->SetMinValueInt(FMinValueInt);
  target->SetPrecision(FPrecision);
  target->SetDigits(FDigits);
  target->SetIntegerMode(FIntegerMode);
  target->SetEnableEmpty(FEnableEmpty);
  target->SetIncrementSM(FIncrementSM);
  target->SetIncrement(FIncrement);
  target->SetIncrementPg(FIncrementPg);
  target->SetFieldName(FFieldName);
  target->SetAutoCorretion(FAutoCorretion);
  target->SetOnValidate(FOnValidate);
  // The value is set last, so it is clamped by the copied range and shaped by the copied mode.
  // Reading it may read this edit's text first.
  if (target->IntegerMode())
    target->SetValueInt(ValueInt());
  else
    target->SetValueFloat(ValueFloat());
}

}  // namespace varo::gui

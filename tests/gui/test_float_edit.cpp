// The numeric edit and its up-down: reading, showing, correcting, stepping, validating.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "gui/controls/CompFloatEdit.h"
#include "gui/controls/CompFloatUpDown.h"
#include "gui/controls/number_text.h"
#include "qt_app.h"
#include "scripted_boxes.h"

namespace varo::gui {
namespace {

// The questions expected for a field named "serial" with limits 1 to 65535; their two lines are
// joined by '\r'.
const std::string kRangeQuestion =
    "Значение в поле ввода serial должно находиться в диапазоне от 1 до 65535\r"
    "Исправить значение?";
const std::string kBadTextQuestion = "Неверное значение в поле ввода serial\rИсправить значение?";

// Swaps '.' for the locale's decimal point, so expected float texts match the edit under any
// locale.
QString Dec(const char* number) {
  return QString::fromLatin1(number).replace(QLatin1Char('.'), QLocale().decimalPoint());
}

// The edit as the serial-number dialog sets it up, in a window with a second
// field to move the focus to.
class SerialField : public ::testing::Test {
 protected:
  // Set up like the serial field: limits 1 to 65535, value and default 1, page step 10. Questions
  // go to the scripted boxes. The window must be active, or the focus and the Tab key in the tests
  // would not work.
  void SetUp() override {
    edit = new TFloatEdit(&form);
    other = new QLineEdit(&form);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(edit);
    layout->addWidget(other);
    edit->SetMessageBoxes(&boxes);
    edit->SetFieldName(QStringLiteral("serial"));
    edit->SetMaxValueInt(65535);
    edit->SetMinValueInt(1);
    edit->SetValueInt(1);
    edit->SetValueDefaultInt(1);
    edit->SetIncrementPg(10);
    form.show();
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    edit->setFocus();
  }
  // The user puts a text in as a paste would (no key filter).
  void Paste(const QString& text) {
    // Replaces the whole text without going through the key filter, so texts that typing would
    // refuse can be put in.
    edit->selectAll();
    edit->insert(text);
  }
  // Tab moves the focus to the other field, and leaving the edit is what starts its check.
  void Leave() { QTest::keyClick(edit, Qt::Key_Tab); }

  QWidget form;
  TFloatEdit* edit = nullptr;
  QLineEdit* other = nullptr;
  test::ScriptedBoxes boxes;
};

TEST(FloatEdit, NewEditShowsZeroRightAligned) {
  TFloatEdit edit;
  EXPECT_EQ(edit.text(), QStringLiteral("0"));
  EXPECT_TRUE(edit.alignment() & Qt::AlignRight);
  EXPECT_TRUE(edit.IntegerMode());
  EXPECT_EQ(edit.MinValueInt(), 0);
  EXPECT_EQ(edit.MaxValueInt(), 100);
  EXPECT_TRUE(edit.ValueSynchronized());
  EXPECT_FALSE(edit.TextChanged());
}

// The field starts at "1": the letters and ';' are refused and the '2' is added, giving "12".
TEST_F(SerialField, LettersAreNotTyped) {
  QTest::keyClicks(edit, QStringLiteral("a2b;"));
  EXPECT_EQ(edit->text(), QStringLiteral("12"));
  EXPECT_TRUE(boxes.boxes.empty());
}

struct LeaveCase {
  const char* pasted;
  const char* shown;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << '"' << c.pasted << '"'; }

class SerialFieldLeaving : public SerialField, public ::testing::WithParamInterface<LeaveCase> {};

// Automatic correction: fixed silently when the field is left.
TEST_P(SerialFieldLeaving, CorrectsSilently) {
  Paste(QString::fromLatin1(GetParam().pasted));
  Leave();
  EXPECT_EQ(edit->text(), QString::fromLatin1(GetParam().shown));
  // After the correction the value agrees with the shown text.
  EXPECT_EQ(edit->ValueInt(), edit->text().toLongLong());
  EXPECT_TRUE(other->hasFocus());
  EXPECT_TRUE(boxes.boxes.empty());
}

// In integer mode "12.7" loses its dot and becomes 127. Empty, "0" and "-5" go to the minimum 1;
// too large a number, even one past any 64-bit range, goes to 65535.
INSTANTIATE_TEST_SUITE_P(FloatEdit, SerialFieldLeaving,
                         ::testing::Values(LeaveCase{"12x", "12"}, LeaveCase{"", "1"},
                                           LeaveCase{"70000", "65535"}, LeaveCase{"0", "1"},
                                           LeaveCase{"-5", "1"}, LeaveCase{"12.7", "127"},
                                           LeaveCase{"99999999999999999999999", "65535"},
                                           LeaveCase{"42", "42"}));

// 65530 plus the page step 10 stops at 65535; Page Down from there gives 65535 - 10 = 65525.
TEST_F(SerialField, PageUpStopsAtTheLimit) {
  edit->SetValueInt(65530);
  QTest::keyClick(edit, Qt::Key_PageUp);
  EXPECT_EQ(edit->text(), QStringLiteral("65535"));
  QTest::keyClick(edit, Qt::Key_PageDown);
  EXPECT_EQ(edit->ValueInt(), 65525);
}

// With correction off, leaving asks one Yes/No warning. No keeps "0", selects it and keeps the
// focus; a later Validate(false, true) answered Yes corrects it to the minimum 1 and returns 0.
TEST_F(SerialField, RangeQuestionNoKeepsTheTextAndTheFocus) {
  edit->SetAutoCorretion(false);
  Paste(QStringLiteral("0"));
  boxes.answers = {BoxAnswer::kNo};
  Leave();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Неверное значение");
  EXPECT_EQ(boxes.boxes[0].buttons, BoxButtons::kYesNo);
  EXPECT_EQ(boxes.boxes[0].text, kRangeQuestion);
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kWarning);
  EXPECT_EQ(edit->text(), QStringLiteral("0"));
  EXPECT_EQ(edit->selectedText(), QStringLiteral("0"));
  EXPECT_TRUE(edit->hasFocus());

  boxes.answers = {BoxAnswer::kYes};
  EXPECT_EQ(edit->Validate(false, true), 0);
  EXPECT_EQ(edit->text(), QStringLiteral("1"));
}

// With both switches off and soft validation on, the focus leaves and the bad text stays.
TEST_F(SerialField, SoftValidateLetsTheFocusGo) {
  edit->SetAutoCorretion(false);
  edit->SetAutoCorretionAsk(false);
  edit->SetSoftValidate(true);
  Paste(QStringLiteral("0"));
  Leave();
  EXPECT_TRUE(other->hasFocus());
  EXPECT_EQ(edit->text(), QStringLiteral("0"));
}

// No puts the caret at 2, just before the 'x'; Yes removes the 'x', giving "124".
TEST_F(SerialField, BadTextQuestionNoPutsTheCaretBeforeTheBadCharacter) {
  edit->SetAutoCorretion(false);
  Paste(QStringLiteral("12x4"));
  boxes.answers = {BoxAnswer::kNo};
  Leave();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, kBadTextQuestion);
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->cursorPosition(), 2);
  EXPECT_EQ(edit->text(), QStringLiteral("12x4"));

  boxes.answers = {BoxAnswer::kYes};
  EXPECT_EQ(edit->Validate(false, true), 0);
  EXPECT_EQ(edit->text(), QStringLiteral("124"));
}

// With both switches off, Validate asks nothing and changes nothing. It returns 2 for "7z" and -1
// for a value above the maximum.
TEST_F(SerialField, BothSwitchesOffAskNothingAndReport) {
  Paste(QStringLiteral("7z"));
  EXPECT_EQ(edit->Validate(false, false), 2);
  Paste(QStringLiteral("70000"));
  EXPECT_EQ(edit->Validate(false, false), -1);
  EXPECT_EQ(edit->text(), QStringLiteral("70000"));
  EXPECT_TRUE(boxes.boxes.empty());
}

// Return on "5q" is consumed by the edit and does not click the default button; on "5" it reaches
// the button once.
TEST_F(SerialField, EnterOnTextThatIsNoNumberIsSwallowed) {
  QDialog dialog;
  auto* field = new TFloatEdit(&dialog);
  auto* ok = new QPushButton(QStringLiteral("Write"), &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(field);
  layout->addWidget(ok);
  field->SetMessageBoxes(&boxes);
  field->SetAutoCorretion(false);
  field->SetAutoCorretionAsk(false);
  ok->setDefault(true);
  QSignalSpy clicked(ok, &QPushButton::clicked);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  field->setFocus();

  field->selectAll();
  field->insert(QStringLiteral("5q"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 0);
  field->selectAll();
  field->insert(QStringLiteral("5"));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(clicked.count(), 1);
}

// One wheel notch of 120 is one step: 10 becomes 11, then -240 is two steps down, giving 9. An
// event at a point outside the edit changes nothing.
TEST_F(SerialField, WheelStepsOnlyOverTheEdit) {
  edit->SetValueInt(10);
  auto wheel = [&](QPoint at, int delta) {
    QWheelEvent event(at, edit->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(edit, &event);
  };
  wheel(QPoint(5, 5), 120);
  EXPECT_EQ(edit->ValueInt(), 11);
  wheel(QPoint(5, 5), -240);
  EXPECT_EQ(edit->ValueInt(), 9);
  wheel(QPoint(-30, edit->height() + 40), 120);
  EXPECT_EQ(edit->ValueInt(), 9);
}

struct StepCase {
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
  int expected;
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << "key " << c.key << " modifiers " << c.modifiers.toInt();
}

class StepKeys : public SerialField, public ::testing::WithParamInterface<StepCase> {};

// From 100 with steps 3 (small), 5 (normal) and 20 (page).
TEST_P(StepKeys, StepByTheirIncrement) {
  // Shift, Control and Alt use the small step 3, plain arrows use 5, and Page keys use 20.
  // Example: Control+Down from 100 gives 97.
  edit->SetIncrementSM(3);
  edit->SetIncrement(-5);  // the step is stored as its absolute value
  edit->SetIncrementPg(20);
  edit->SetValueInt(100);
  QTest::keyClick(edit, GetParam().key, GetParam().modifiers);
  EXPECT_EQ(edit->ValueInt(), GetParam().expected);
  EXPECT_EQ(edit->text(), QString::number(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(FloatEdit, StepKeys,
                         ::testing::Values(StepCase{Qt::Key_Up, Qt::NoModifier, 105},
                                           StepCase{Qt::Key_Down, Qt::NoModifier, 95},
                                           StepCase{Qt::Key_Up, Qt::ShiftModifier, 103},
                                           StepCase{Qt::Key_Down, Qt::ControlModifier, 97},
                                           StepCase{Qt::Key_Up, Qt::AltModifier, 103},
                                           StepCase{Qt::Key_PageUp, Qt::NoModifier, 120},
                                           StepCase{Qt::Key_PageDown, Qt::NoModifier, 80}));

// Neither the arrow key nor a direct IncrementValue call changes a read-only edit.
TEST_F(SerialField, ReadOnlyNeitherStepsNorFilters) {
  edit->SetValueInt(5);
  edit->setReadOnly(true);
  QTest::keyClick(edit, Qt::Key_Up);
  edit->IncrementValue(1, true);
  EXPECT_EQ(edit->ValueInt(), 5);
}

// With two decimals the tolerance is 0.005. 1.004 is within it of 1.0, so the value stays 1.0.
// 1.006 is 0.006 away, so it is stored exactly and shown as "1.01". No textChanged is emitted in
// either case.
TEST(FloatEdit, FloatAssignmentWithinTheToleranceChangesNothing) {
  TFloatEdit edit;
  edit.SetIntegerMode(false);
  edit.SetValueFloat(1.0L);
  EXPECT_EQ(edit.text(), Dec("1.00"));
  QSignalSpy changes(&edit, &QLineEdit::textChanged);
  edit.SetValueFloat(1.004L);
  EXPECT_EQ(edit.text(), Dec("1.00"));
  EXPECT_EQ(edit.ValueFloat(), 1.0L);
  edit.SetValueFloat(1.006L);
  EXPECT_EQ(edit.text(), Dec("1.01"));
  EXPECT_EQ(edit.ValueFloat(), 1.006L);
  EXPECT_EQ(changes.count(), 0);  // showing a value is not a change
  EXPECT_FALSE(edit.TextChanged());
}

TEST(FloatEdit, PrecisionAndDigitsShapeTheShownValue) {
  TFloatEdit edit;
  edit.SetIntegerMode(false);
  edit.SetMaxValueFloat(1e30L);
  edit.SetPrecisionDigits(-6, 3);
  EXPECT_EQ(edit.Precision(), 6);
  EXPECT_EQ(edit.ValueFloatComp(), 0.0005L);
  edit.SetValueFloat(12.5L);
  EXPECT_EQ(edit.text(), Dec("12.500"));
  edit.SetValueFloat(12345.678L);
  EXPECT_EQ(edit.text(), Dec("12345.700"));  // six significant digits
  edit.SetValueFloat(1234567.0L);
  EXPECT_TRUE(edit.text().contains(QLatin1Char('e'))) << edit.text().toStdString();
}

// error_pos 0 means the whole text was read; otherwise it is the expected 1-based position where
// reading stopped.
struct ReadCase {
  const char* text;
  bool integer_mode;
  long double value;
  int error_pos;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << '"' << c.text << (c.integer_mode ? "\" integer" : "\" float");
}

class Reading : public ::testing::TestWithParam<ReadCase> {};

// setText leaves the value unsynchronized; reading the value converts the text and synchronizes
// it.
TEST_P(Reading, ConvertsTheText) {
  const ReadCase& c = GetParam();
  TFloatEdit edit;
  edit.SetMaxValueFloat(1e6L);
  edit.SetMaxValueInt(1000000);
  edit.SetIntegerMode(c.integer_mode);
  edit.setText(QString::fromLatin1(c.text));
  EXPECT_FALSE(edit.ValueSynchronized());
  if (c.integer_mode)
    EXPECT_EQ(edit.ValueInt(), static_cast<std::int64_t>(c.value));
  else
    EXPECT_EQ(edit.ValueFloat(), c.value);
  EXPECT_EQ(edit.ConvertErrorPos(), c.error_pos);
  EXPECT_TRUE(edit.ValueSynchronized());
}

// A comma reads as a decimal point. "12.7" in integer mode reads 12 and stops at 3, the dot.
// "1.5e" reads 0 and stops at 5, one past its end. "1e3" in integer mode reads 1000 yet reports
// position 2.
INSTANTIATE_TEST_SUITE_P(FloatEdit, Reading,
                         ::testing::Values(ReadCase{"1,5", false, 1.5L, 0},
                                           ReadCase{"1.5e3", false, 1500.0L, 0},
                                           ReadCase{"abc", false, 0.0L, 1},
                                           ReadCase{"", false, 0.0L, 1},
                                           ReadCase{"  -2.25", false, -2.25L, 0},
                                           ReadCase{"1.5e", false, 0.0L, 5},
                                           ReadCase{"12.7", true, 12.0L, 3},
                                           ReadCase{"1e3", true, 1000.0L, 2},
                                           ReadCase{"+77", true, 77.0L, 0},
                                           ReadCase{"7a", true, 0.0L, 2}));

// An allowed empty text reads 0 but gives an invalid QVariant; forbidding empty again shows "0".
TEST(FloatEdit, EmptyTextWhenAllowedReadsZeroAndAsNoValue) {
  TFloatEdit edit;
  edit.SetEnableEmpty(true);
  edit.setText(QString());
  EXPECT_EQ(edit.ValueInt(), 0);
  EXPECT_FALSE(edit.ValueVar().isValid());
  edit.SetEnableEmpty(false);
  EXPECT_EQ(edit.text(), QStringLiteral("0"));
}

// An integer comes back as qlonglong. A string that is no number falls back to the default 7. An
// invalid QVariant clears the text when empty is allowed. In float mode a double comes back.
TEST(FloatEdit, ValueVar) {
  TFloatEdit edit;
  edit.SetValueVar(QVariant(42));
  EXPECT_EQ(edit.ValueVar(), QVariant(qlonglong(42)));
  edit.SetValueDefaultInt(7);
  edit.SetValueVar(QVariant(QStringLiteral("nonsense")));
  EXPECT_EQ(edit.ValueInt(), 7);
  edit.SetEnableEmpty(true);
  edit.SetValueVar(QVariant());
  EXPECT_TRUE(edit.text().isEmpty());
  edit.SetIntegerMode(false);
  edit.SetValueVar(QVariant(2.5));
  EXPECT_EQ(edit.ValueVar(), QVariant(2.5));
}

struct CorrectCase {
  const char* text;
  bool integer_mode;
  const char* corrected;
};

void PrintTo(const CorrectCase& c, std::ostream* os) {
  *os << '"' << c.text << (c.integer_mode ? "\" integer" : "\" float");
}

class Correcting : public ::testing::TestWithParam<CorrectCase> {};

// CorrectText reshapes the text and returns its value. When the corrected text reads fully, the
// value is compared with ReadFloat's result, truncated in integer mode.
TEST_P(Correcting, ShapesTheText) {
  const CorrectCase& c = GetParam();
  TFloatEdit edit;
  edit.SetIntegerMode(c.integer_mode);
  edit.SetMinValueFloat(-1e9L);
  edit.SetMaxValueFloat(1e9L);
  edit.SetMinValueInt(-1000000);
  edit.SetMaxValueInt(1000000);
  edit.setText(QString::fromLatin1(c.text));
  const long double value = edit.CorrectText();
  EXPECT_EQ(edit.text(), QString::fromLatin1(c.corrected));
  const FloatReading reading = ReadFloat(c.corrected);
  if (reading.error_pos == 0) {
    EXPECT_EQ(value, c.integer_mode ? std::trunc(reading.value) : reading.value);
  }
}

// Extra signs, a second dot or 'e', stray letters and spaces are dropped: "--1.2.3e+-4x" becomes
// "-1.23e+4". A trailing "3e" is kept; an exponent with no number before it, as in "e5", is
// removed.
INSTANTIATE_TEST_SUITE_P(FloatEdit, Correcting,
                         ::testing::Values(CorrectCase{"--1.2.3e+-4x", false, "-1.23e+4"},
                                           CorrectCase{"1-2.5", true, "125"},
                                           CorrectCase{"1,5", false, "1.5"},
                                           CorrectCase{"x.5", false, "5"},
                                           CorrectCase{"3e", false, "3e"},
                                           CorrectCase{"3ee5", false, "3e5"},
                                           CorrectCase{"e5", false, "5"},
                                           CorrectCase{"12 345", true, "12345"},
                                           CorrectCase{"+-+7", true, "+7"}));

// "-" does not convert and becomes the minimum 5. 900 is clamped to the maximum 50.
TEST(FloatEdit, CorrectionOfWhatDoesNotConvertGivesTheMinimum) {
  TFloatEdit edit;
  edit.SetMaxValueInt(50);
  edit.SetMinValueInt(5);
  edit.setText(QStringLiteral("-"));
  EXPECT_EQ(edit.CorrectText(), 5.0L);
  edit.setText(QStringLiteral("900"));
  EXPECT_EQ(edit.CorrectText(), 50.0L);
  edit.setText(QString());
  EXPECT_EQ(edit.CorrectText(), 0.0L);  // an empty text is left alone
  EXPECT_TRUE(edit.text().isEmpty());
}

// A minimum of 20 above the value 10 pulls the value and the default up to 20. A maximum of 15
// below that minimum becomes min + 1 = 21. A minimum of 500 above a maximum of 100 becomes max - 1
// = 99. Floats behave the same way: 50 is clamped to 30, and a minimum of 40 becomes 29.
TEST(FloatEdit, LimitSetters) {
  TFloatEdit edit;
  edit.SetValueInt(10);
  edit.SetMinValueInt(20);
  EXPECT_EQ(edit.ValueInt(), 20);
  EXPECT_EQ(edit.text(), QStringLiteral("20"));
  EXPECT_EQ(edit.ValueDefaultInt(), 20);
  edit.SetMaxValueInt(15);
  EXPECT_EQ(edit.MaxValueInt(), 21);
  EXPECT_EQ(edit.ValueInt(), 20);
  edit.SetMaxValueInt(100);
  edit.SetMinValueInt(500);
  EXPECT_EQ(edit.MinValueInt(), 99);

  edit.SetIntegerMode(false);
  edit.SetValueFloat(50);
  edit.SetMaxValueFloat(30);
  EXPECT_EQ(edit.ValueFloat(), 30.0L);
  edit.SetMinValueFloat(40);
  EXPECT_EQ(edit.MinValueFloat(), 29.0L);
}

// A float maximum of 120.7 in integer mode truncates the value to 120.
TEST(FloatEdit, FloatLimitInIntegerModeLandsInTheInteger) {
  TFloatEdit edit;
  edit.SetMaxValueInt(1000);
  edit.SetValueInt(150);
  edit.SetMaxValueFloat(120.7L);
  EXPECT_EQ(edit.ValueInt(), 120);
}

// Validate and IncrementValue each call the OnValidate callback once, with the edit as sender.
TEST(FloatEdit, TextChangesAreTrackedAndValidationReported) {
  TFloatEdit edit;
  int validations = 0;
  edit.SetOnValidate([&](TFloatEdit* sender) {
    EXPECT_EQ(sender, &edit);
    ++validations;
  });
  QSignalSpy changes(&edit, &QLineEdit::textChanged);
  edit.setText(QStringLiteral("5"));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(edit.TextChanged());
  EXPECT_FALSE(edit.ValueSynchronized());
  EXPECT_EQ(edit.Validate(true, false), 0);
  EXPECT_EQ(validations, 1);
  edit.IncrementValue(1, 1);
  EXPECT_EQ(validations, 2);
}

// The typed 'E' becomes 'e'. 1e5 reads 100000 even though the default maximum is 100.
TEST(FloatEdit, TypedCapitalsAreLowered) {
  TFloatEdit edit;
  edit.SetIntegerMode(false);
  edit.setText(QStringLiteral("1"));
  edit.setCursorPosition(1);
  QTest::keyClicks(&edit, QStringLiteral("E5"));
  EXPECT_EQ(edit.text(), QStringLiteral("1e5"));
  EXPECT_EQ(edit.ValueFloat(), 100000.0L);  // reading never clamps
}

// In password mode the value is shown as "----". Validation accepts it, and the value stays 42, so
// the dashes are not read back.
TEST(FloatEdit, PasswordCharacterHidesTheValue) {
  TFloatEdit edit;
  edit.SetValueInt(42);
  edit.setEchoMode(QLineEdit::Password);
  edit.ShowValue();
  EXPECT_EQ(edit.text(), QStringLiteral("----"));
  EXPECT_EQ(edit.Validate(true, true), 0);
  EXPECT_EQ(edit.ValueInt(), 42);
}

// Another TFloatEdit receives the limits, value, page step, name, switches and tooltip; a plain
// QLineEdit receives only the text.
TEST(FloatEdit, AssignToCopiesSettingsAndValue) {
  TFloatEdit source;
  source.SetMaxValueInt(500);
  source.SetMinValueInt(3);
  source.SetValueInt(321);
  source.SetIncrementPg(25);
  source.SetFieldName(QStringLiteral("count"));
  source.SetAutoCorretion(false);
  source.setToolTip(QStringLiteral("how many"));
  TFloatEdit copy;
  source.AssignTo(&copy);
  EXPECT_EQ(copy.MaxValueInt(), 500);
  EXPECT_EQ(copy.MinValueInt(), 3);
  EXPECT_EQ(copy.ValueInt(), 321);
  EXPECT_EQ(copy.text(), QStringLiteral("321"));
  EXPECT_EQ(copy.IncrementPg(), 25.0L);
  EXPECT_EQ(copy.FieldName(), QStringLiteral("count"));
  EXPECT_FALSE(copy.AutoCorretion());
  EXPECT_EQ(copy.toolTip(), QStringLiteral("how many"));

  QLineEdit plain;
  source.AssignTo(&plain);
  EXPECT_EQ(plain.text(), QStringLiteral("321"));
}

// The up-down sits at the edit's right edge plus one and steps by the edit's increment 2. A click
// moves the focus to the edit. The up-down follows the edit's enabled state. Linking a second edit
// unlinks the first; deleting that edit leaves the up-down unlinked, and its clicks then do
// nothing.
TEST_F(SerialField, UpDownStepsTheEditAndFollowsItsEnabledState) {
  auto* updown = new TFloatUpDown(&form);
  edit->SetIncrement(2);
  edit->SetValueInt(40);
  updown->SetAssociateFL(edit);
  EXPECT_EQ(edit->ValueInt(), 40);
  EXPECT_EQ(edit->text(), QStringLiteral("40"));
  EXPECT_EQ(edit->AssociateUpDn(), updown);
  EXPECT_EQ(updown->x(), edit->geometry().right() + 1);

  other->setFocus();
  QTest::mouseClick(updown->UpButton(), Qt::LeftButton);
  EXPECT_EQ(edit->ValueInt(), 42);
  EXPECT_TRUE(edit->hasFocus());
  QTest::mouseClick(updown->DownButton(), Qt::LeftButton);
  EXPECT_EQ(edit->ValueInt(), 40);

  edit->setEnabled(false);
  EXPECT_FALSE(updown->isEnabled());
  edit->setEnabled(true);
  EXPECT_TRUE(updown->isEnabled());

  auto* second = new TFloatEdit(&form);
  updown->SetAssociateFL(second);
  EXPECT_EQ(edit->AssociateUpDn(), nullptr);
  delete second;
  EXPECT_EQ(updown->AssociateFL(), nullptr);
  QTest::mouseClick(updown->UpButton(), Qt::LeftButton);  // bound to nothing: no effect, no crash
  EXPECT_EQ(edit->ValueInt(), 40);
}

}  // namespace
}  // namespace varo::gui

/*
 * Declares a numeric line edit that keeps paired integer and long-double settings: separate limits
 * and defaults for each, and one set of three step sizes for the small, normal and large modes.
 * Precision and digit count are changed only as a pair, and the auto-correction flags stored here
 * are what doValidate passes on to Validate. The last accepted number is cached in both an integer
 * and a float field by the private SetCache overloads. A TFloatUpDown steps the edit through
 * IncrementValue with the normal mode. The edit and the up-down hold pointers to each other, and
 * the up-down's SetAssociateFL sets both directions.
 */
#pragma once
// A one-line edit that holds a number (64-bit integer or long double) within
// limits: it filters keys, steps with arrows, page keys, wheel and an
// attached up-down, and validates when left or on Enter.
#include <QLineEdit>
#include <QPointer>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <string>

namespace varo {
class MessageBoxes;
}

namespace varo::gui {

class TFloatUpDown;

class TFloatEdit : public QLineEdit {
  Q_OBJECT

 public:
  using TNotifyEvent = std::function<void(TFloatEdit* sender)>;

  explicit TFloatEdit(QWidget* parent = nullptr);
  ~TFloatEdit() override;

  long double MaxValueFloat() const { return FMaxValueFloat; }
  void SetMaxValueFloat(long double value);
  long double MinValueFloat() const { return FMinValueFloat; }
  void SetMinValueFloat(long double value);
  std::int64_t MaxValueInt() const { return FMaxValueInt; }
  void SetMaxValueInt(std::int64_t value);
  std::int64_t MinValueInt() const { return FMinValueInt; }
  void SetMinValueInt(std::int64_t value);

  std::int64_t ValueInt();
  void SetValueInt(std::int64_t value);
  long double ValueFloat();
  void SetValueFloat(long double value);
  QVariant ValueVar();
  void SetValueVar(const QVariant& value);

  std::int64_t ValueDefaultInt() const { return FValueDefaultInt; }
  void SetValueDefaultInt(std::int64_t value);
  long double ValueDefaultFloat() const { return FValueDefaultFloat; }
  void SetValueDefaultFloat(long double value);

  int Precision() const { return FPrecision; }
  // SetPrecision and SetDigits both pass the other current value through unchanged, so any rule in
  // SetPrecisionDigits applies to either setter.
  void SetPrecision(int value) { SetPrecisionDigits(value, FDigits); }
  int Digits() const { return FDigits; }
  void SetDigits(int value) { SetPrecisionDigits(FPrecision, value); }
  void SetPrecisionDigits(int aPrecision, int aDigits);

  bool IntegerMode() const { return FIntegerMode; }
  void SetIntegerMode(bool value);
  bool EnableEmpty() const { return FEnableEmpty; }
  void SetEnableEmpty(bool value);

  long double IncrementSM() const { return FIncrementSM; }
  void SetIncrementSM(long double value);
  long double Increment() const { return FIncrement; }
  void SetIncrement(long double value);
  long double IncrementPg() const { return FIncrementPg; }
  void SetIncrementPg(long double value);

  QString FieldName() const { return FFieldName; }
  void SetFieldName(const QString& value) { FFieldName = value; }
  bool AutoCorretion() const { return FAutoCorretion; }
  void SetAutoCorretion(bool value) { FAutoCorretion = value; }
  bool AutoCorretionAsk() const { return FAutoCorretionAsk; }
  void SetAutoCorretionAsk(bool value) { FAutoCorretionAsk = value; }
  bool SoftValidate() const { return FSoftValidate; }
  void SetSoftValidate(bool value) { FSoftValidate = value; }
  const TNotifyEvent& OnValidate() const { return FOnValidate; }
  void SetOnValidate(TNotifyEvent handler) { FOnValidate = std::move(handler); }

  TFloatUpDown* AssociateUpDn() const;
  void SetAssociateUpDn(TFloatUpDown* value);
  int ConvertErrorPos() const { return FErrorPos; }
  bool TextChanged() const { return FTextChanged; }
  void SetTextChanged(bool value) { FTextChanged = value; }
  bool ValueSynchronized() const { return FValueSynchronized; }
  long double ValueFloatComp() const { return FValueFloatComp; }

  // 0 valid (maybe after correction), > 0 the bad character's position, -1 out of range.
  int Validate(bool AutoCorrect, bool AutoCorrectAsk);
  // The result code is dropped, so a caller that needs the 0, position or -1 answer must call
  // Validate itself.
  void doValidate() { Validate(FAutoCorretion, FAutoCorretionAsk); }
  // Rewrites the text into a number and returns its value within the limits.
  long double CorrectText();
  // aIncMode: 0 small, 2 large, otherwise normal.
  void IncrementValue(int Increments, int aIncMode);
  // true maps to the large mode 2 and false to the normal mode 1, so the small mode 0 is reachable
  // only through the int overload.
  void IncrementValue(int Increments, bool aLargeInc) { IncrementValue(Increments, aLargeInc ? 2 : 1); }
  void ShowValue();
  // Copies settings and value to another edit.
  void AssignTo(QLineEdit* dest);

  // Where the questions go; the default boxes when never set.
  void SetMessageBoxes(MessageBoxes* boxes) { boxes_ = boxes; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void OnTextChanged();
  void OnTextEdited(const QString& text);
  // Both caches move together.
  void SetCache(long double value);
  void SetCache(std::int64_t value);
  void AssignCorrected(long double value);
  QString FormatFloat(long double value) const;
  // Every echo mode other than Normal counts, including NoEcho and PasswordEchoOnEdit, not only
  // Password.
  bool HasPasswordChar() const { return echoMode() != QLineEdit::Normal; }
  bool AskToCorrect(const std::string& question) const;

  // Returned as is by ConvertErrorPos and starts at 0.
  int FErrorPos = 0;
  // Out of the box the edit is in integer mode with limits 0 to 100 in both representations, 2
  // digits, precision 10 and steps of 1, 1 and 10.
  bool FIntegerMode = true;
  long double FMaxValueFloat = 100;
  long double FMinValueFloat = 0;
  std::int64_t FMinValueInt = 0;
  std::int64_t FMaxValueInt = 100;
  bool FEnableEmpty = false;
  int FDigits = 2;
  int FPrecision = 10;
  long double FIncrementPg = 10;
  long double FIncrement = 1;
  QString FFieldName;
  bool ValidatingFlag = false;
  bool FAutoCorretion = true;
  bool FTextChanged = false;
  TNotifyEvent FOnValidate;
  bool FAutoCorretionAsk = true;
  bool FSoftValidate = false;
  long double FIncrementSM = 1;
  long double FValueDefaultFloat = 0;
  std::int64_t FValueDefaultInt = 0;
  long double FValueFloatComp = 0.005L;
  // The two caches below are written together through SetCache; ValueSynchronized reads the flag
  // after them.
  std::int64_t FValueInt = 0;
  long double FValueFloat = 0;
  bool FValueSynchronized = false;
  // As a QPointer this turns null by itself when the up-down is destroyed;
  // TFloatUpDown::SetAssociateFL clears the old edit's link before setting the new one.
  QPointer<TFloatUpDown> FAssociateUpDn;

  MessageBoxes* boxes_ = nullptr;
};

}  // namespace varo::gui

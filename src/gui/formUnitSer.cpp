// TFormSerial: the serial-number dialog and its device poll.
#include "gui/formUnitSer.h"

#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "app/message_box.h"
#include "device/UnitDieselTerminalCOM.h"
#include "gui/FormUnitSerInfoView.h"
#include "gui/controls/CompFloatEdit.h"
#include "gui/controls/CompFloatUpDown.h"
#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/controls/glyphs.h"
#include "gui/controls/qt_message_boxes.h"
#include "package/ansi_text.h"
#include "serialno/serial_settings.h"

namespace varo::gui {

namespace {

// Register 0 is read as the device's ident text, register 2 as its serial number; each poll tick
// asks for both in one request.
constexpr std::uint8_t kIdentRegister = 0;
constexpr std::uint8_t kSerialRegister = 2;
// A device reporting this serial value is shown as "no serial" instead of the number.
constexpr std::uint16_t kNoSerial = 65535;
// The poll runs every half second while the dialog is open and the terminal stays initialized.
constexpr auto kPollInterval = std::chrono::milliseconds(500);

// Designed inner width of both groups; right-anchored controls keep their
// distance to the right edge when the window is widened.
constexpr int kGroupDesignWidth = 444;
// The right column's left edge at design width; eventFilter adds the group's extra width to it, so
// a group widened by 100 puts these buttons at 456.
constexpr int kButtonLeft = 356;
constexpr int kMemoLeft = 85;
constexpr int kMemoWidth = 261;
// The log file's name, between the folder button and "View...".
constexpr int kFileLeft = 48;
// 356 - 48 - 6 = 302 pixels, which leaves a 6-pixel gap between the file name and the "View..."
// button.
constexpr int kFileWidth = kButtonLeft - kFileLeft - 6;

// Placeholder text for any value not yet read, or cleared after a failed exchange.
const QString kUnknown = QStringLiteral("<>");

// Sizes are in pixels, not points, so the layout's fixed geometry fits the text regardless of
// screen DPI settings.
QFont TahomaFont(int pixels, bool bold = false) {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// Field names end where the values begin, whatever width the font gives
// them (Tahoma is not everywhere), so they are laid out from their right edge.
constexpr int kFieldNameRight = 82;

// The label spans x 2 to 82 and is right-aligned, so its text ends at 82 and the value columns at
// x 85 start 3 pixels after it.
QLabel* FieldName(QWidget* parent, const char* text, int y) {
  auto* label = new QLabel(QString::fromUtf8(text), parent);
  label->setFont(TahomaFont(11, true));
  label->setAlignment(Qt::AlignRight | Qt::AlignTop);
  label->setGeometry(2, y, kFieldNameRight - 2, label->sizeHint().height());
  return label;
}

// Each value starts as the placeholder and is mouse-selectable so a user can copy it.
QLabel* FieldValue(QWidget* parent, int x, int y) {
  auto* label = new QLabel(kUnknown, parent);
  label->setGeometry(x, y, 260, 16);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Default folder picker when Services gives none. A dialog caption is one line, so
// "...serial-DB\r\nLast path: C:\sn\" becomes "...serial-DB - Last path: C:\sn\". Cancelling
// returns nullopt.
std::optional<std::string> ChooseFolderWithDialog(QWidget* parent, const std::string& prompt,
                                                  const std::string& start) {
  QString caption = QString::fromStdString(prompt);
  caption.replace(QStringLiteral("\r\n"), QStringLiteral(" - "));
  const QString chosen = QFileDialog::getExistingDirectory(parent, caption, QString::fromStdString(start));
  if (chosen.isEmpty()) return std::nullopt;
  // Stored and shown as the system writes folders (C:\serials\ on Windows).
  return QDir::toNativeSeparators(chosen).toStdString();
}

}  // namespace

// The controls exist right after construction; the terminal, file name and values are filled in
// afterwards by doExecute.
TFormSerial::TFormSerial(QWidget* aowner, Services services)
    : QDialog(aowner), services_(std::move(services)) {
  BuildControls();
}

TFormSerial::~TFormSerial() = default;

// Uses the boxes supplied through Services, falling back to the default set when none was given.
MessageBoxes& TFormSerial::Boxes() const {
  return services_.boxes != nullptr ? *services_.boxes : DefaultMessageBoxes();
}

// Height is fixed at 261 and width may only grow from 454, so only horizontal resizing reaches
// eventFilter; GroupBox1 keeps 105 pixels and GroupBox2 takes the rest.
void TFormSerial::BuildControls() {
  setWindowTitle(QStringLiteral("Serial number"));
  setWindowFlag(Qt::Tool);
  setFont(TahomaFont(11));
  resize(454, 261);
  setFixedHeight(261);
  setMinimumWidth(454);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->setSpacing(0);

  GroupBox1 = new QGroupBox(QStringLiteral("DB info:"), this);
  GroupBox1->setFixedHeight(105);
  layout->addWidget(GroupBox1);
  Label4 = FieldName(GroupBox1, "max serial:", 26);
  LabelMaxS = FieldValue(GroupBox1, 85, 26);
  Label5 = FieldName(GroupBox1, "last serial:", 45);
  LabelLastS = FieldValue(GroupBox1, 85, 45);

  BtnSetPath = new TGraphicBitBtn(GroupBox1);
  BtnSetPath->setGeometry(6, 66, 36, 31);
  BtnSetPath->SetCaption(QStringLiteral(" "));
  BtnSetPath->SetGlyphUp(LoadGlyph("setpath", "up"));
  BtnSetPath->SetGlyphDown(LoadGlyph("setpath", "down"));
  BtnSetPath->SetGlyphDisabled(LoadGlyph("setpath", "disabled"));
  // A right-click on the folder button opens this menu; its default item does the same as a plain
  // click.
  PopupMenu1 = new QMenu(BtnSetPath);
  N11 = PopupMenu1->addAction(QStringLiteral("Change default path..."));
  N21 = PopupMenu1->addAction(QStringLiteral("Reset to defaults..."));
  PopupMenu1->setDefaultAction(N11);
  BtnSetPath->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(BtnSetPath, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(BtnSetPath->mapToGlobal(at)); });
  // Both the button and the "Change default path..." item end in BtnSetPathClick, which checks the
  // button's enabled state itself.
  connect(BtnSetPath, &QAbstractButton::clicked, this, &TFormSerial::BtnSetPathClick);
  connect(N11, &QAction::triggered, this, &TFormSerial::BtnSetPathClick);
  connect(N21, &QAction::triggered, this, &TFormSerial::N21Click);

  // The log in use, in plain sight: a log that moved is said here loudly.
  LabelFile = new QLabel(kUnknown, GroupBox1);
  LabelFile->setGeometry(kFileLeft, 74, kFileWidth, 16);
  LabelFile->setTextInteractionFlags(Qt::TextSelectableByMouse);

  BtnView = new TGraphicBitBtn(GroupBox1);
  BtnView->setGeometry(kButtonLeft, 66, 74, 31);
  BtnView->SetCaption(QStringLiteral("View..."));
  connect(BtnView, &QAbstractButton::clicked, this, &TFormSerial::BtnViewClick);

  GroupBox2 = new QGroupBox(QStringLiteral("Device:"), this);
  layout->addWidget(GroupBox2, 1);
  Label1 = FieldName(GroupBox2, "ident:", 26);
  LabelIdent = FieldValue(GroupBox2, 85, 26);
  Label7 = FieldName(GroupBox2, "serial:", 45);
  LabelcurSer = FieldValue(GroupBox2, 85, 45);

  ButtonRead = new TGraphicBitBtn(GroupBox2);
  ButtonRead->setGeometry(kButtonLeft, 26, 74, 31);
  ButtonRead->SetCaption(QStringLiteral(" Read"));
  ButtonRead->SetGlyphUp(LoadGlyph("read", "up"));
  ButtonRead->SetGlyphDisabled(LoadGlyph("read", "disabled"));
  // Read and Write stay disabled until a poll tick finds an initialized terminal.
  ButtonRead->setEnabled(false);
  connect(ButtonRead, &QAbstractButton::clicked, this, &TFormSerial::ButtonReadClick);

  Label9 = FieldName(GroupBox2, "new serial:", 84);
  EditSer = new TFloatEdit(GroupBox2);
  EditSer->setGeometry(85, 80, 60, 24);
  QFont courier(QStringLiteral("Courier New"));
  courier.setPixelSize(13);
  EditSer->setFont(courier);
  // The edit holds whole numbers from 1 to 65535, starting at 1, stepping by 1 and by 10 per page.
  EditSer->SetMessageBoxes(services_.boxes);
  EditSer->SetMaxValueFloat(100);
  EditSer->SetMaxValueInt(65535);
  EditSer->SetMinValueInt(1);
  EditSer->SetValueInt(1);
  EditSer->SetValueFloat(1);
  EditSer->SetValueDefaultInt(1);
  EditSer->SetPrecisionDigits(10, 2);
  EditSer->SetEnableEmpty(false);
  EditSer->SetIncrementSM(1);
  EditSer->SetIncrement(1);
  EditSer->SetIncrementPg(10);
  EditSer->SetAutoCorretion(true);
  EditSer->SetAutoCorretionAsk(true);
  EditSer->SetSoftValidate(false);
  // The up-down control steps the value of EditSer through this association.
  FloatUpDown1 = new TFloatUpDown(GroupBox2);
  FloatUpDown1->setGeometry(145, 80, 17, 24);
  FloatUpDown1->SetAssociateFL(EditSer);

  EditHEX = new QLineEdit(GroupBox2);
  EditHEX->setGeometry(192, 80, 154, 24);
  EditHEX->setFont(TahomaFont(13));

  Label10 = FieldName(GroupBox2, "info:", 113);
  EditMemo = new QLineEdit(GroupBox2);
  EditMemo->setGeometry(kMemoLeft, 110, kMemoWidth, 21);

  ButtonWr = new TGraphicBitBtn(GroupBox2);
  ButtonWr->setGeometry(kButtonLeft, 80, 74, 51);
  ButtonWr->SetCaption(QStringLiteral("Write"));
  ButtonWr->SetDefault(true);
  // Clicking Write ends exec() with mrOk, the only result doExecute treats as acceptance; as the
  // default button it also answers Enter.
  ButtonWr->SetModalResult(mrOk);
  ButtonWr->setEnabled(false);

  // Tab order runs from the new serial to Write, then the memo, so the usual entry path is short.
  setTabOrder(EditSer, ButtonWr);
  setTabOrder(ButtonWr, EditMemo);
  setTabOrder(EditMemo, ButtonRead);
  setTabOrder(ButtonRead, EditHEX);
  setTabOrder(EditHEX, BtnView);
  setTabOrder(BtnView, BtnSetPath);

  // Resize events of both groups come to eventFilter, which keeps right-anchored controls in
  // place.
  GroupBox1->installEventFilter(this);
  GroupBox2->installEventFilter(this);

  // Esc closes with Cancel wherever the focus is, edits included.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // Window context makes Esc fire even when a child edit holds the focus.
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, [this] { done(mrCancel); });

  // Polling starts as soon as the dialog is built; doExecute also runs one tick before exec so the
  // first state shows at once.
  Timer1 = new QTimer(this);
  Timer1->setInterval(kPollInterval);
  connect(Timer1, &QTimer::timeout, this, &TFormSerial::Timer1Timer);
  Timer1->start();
}

// right_shift is the group's width beyond 444. At width 544 it is 100, so View moves to 456 and
// LabelFile grows to 402. The file text is elided again for the new width, and the event is always
// passed on to QDialog.
bool TFormSerial::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize && (watched == GroupBox1 || watched == GroupBox2)) {
    const int right_shift = static_cast<QWidget*>(watched)->width() - kGroupDesignWidth;
    if (watched == GroupBox1) {
      BtnView->move(kButtonLeft + right_shift, BtnView->y());
      LabelFile->resize(kFileWidth + right_shift, LabelFile->height());
      ShowFile();
    } else {
      ButtonRead->move(kButtonLeft + right_shift, ButtonRead->y());
      ButtonWr->move(kButtonLeft + right_shift, ButtonWr->y());
      EditMemo->resize(kMemoWidth + right_shift, EditMemo->height());
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TFormSerial::ShowFile() {
  const QString file = FileName.empty() ? QStringLiteral("<none>") : QString::fromStdString(FileName);
  const QString text = LogNotice.empty() ? file : QStringLiteral("CHANGED: ") + file;
  // The end of a long path names the file: it is what stays in view.
  LabelFile->setText(LabelFile->fontMetrics().elidedText(text, Qt::ElideLeft, LabelFile->width()));
  // With a notice, the tooltip carries the notice text and the label turns bold red; otherwise the
  // tooltip is the plain file name and the style is cleared.
  LabelFile->setToolTip(LogNotice.empty() ? file : QString::fromStdString(LogNotice));
  LabelFile->setStyleSheet(LogNotice.empty() ? QString() : QStringLiteral("color: #c00000; font-weight: bold;"));
}

// Keeps everything up to and including the last separator of either kind: "C:\serials\db.csv"
// gives "C:\serials\", and a name with no separator gives an empty folder.
std::string TFormSerial::Folder() const {
  // A folder typed or stored on Windows may use either separator.
  const std::size_t slash = FileName.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : FileName.substr(0, slash + 1);
}

void TFormSerial::SetConnected(bool Value) {
  ButtonRead->setEnabled(Value);
  ButtonWr->setEnabled(Value);
  // The group title states the connection, since the disabled buttons alone do not say why.
  GroupBox2->setTitle(Value ? QStringLiteral("Device (connection active)")
                            : QStringLiteral("Device (no connection )"));
}

void TFormSerial::Timer1Timer() {
  // Without an initialized terminal the timer stops for good, and only the Read button starts it
  // again.
  if (Term == nullptr || !Term->TerminalInitialized()) {
    Timer1->stop();
    SetConnected(false);
    return;
  }
  SetConnected(true);
  device::TRegistersAdresSet wanted;
  wanted.set(kIdentRegister);
  wanted.set(kSerialRegister);
  (void)Term->ReadRegisters(wanted, true);
  const device::tOpResult result = Term->OpResult();
  // Only a pending or finished exchange keeps the cached values. Any other result empties both
  // registers, so the labels below fall back to the placeholder.
  if (result != device::orWaiting && result != device::orRegistersRWdone) {
    // A failed exchange must not leave the last device's values on screen.
    Term->SetRegisters(kIdentRegister, device::TRegisterValue());
    Term->SetRegisters(kSerialRegister, device::TRegisterValue());
  }
  const device::TRegisterValue ident = Term->Registers(kIdentRegister);
  LabelIdent->setText(ident.IsEmpty() ? kUnknown
                                      : QString::fromStdString(AnsiToUtf8(ident.AsText())));
  const device::TRegisterValue serial = Term->Registers(kSerialRegister);
  const std::optional<std::int64_t> value = serial.AsInt64();
  // An empty or non-integer serial shows the placeholder and leaves CurSerial as it was.
  if (serial.IsEmpty() || !value) {
    LabelcurSer->setText(kUnknown);
    return;
  }
  CurSerial = static_cast<int>(*value);
  // CurSerial takes even the "no serial" value; only the label treats it specially.
  LabelcurSer->setText(*value == kNoSerial ? QStringLiteral("no serial") : QString::number(*value));
}

// Restarts polling after a stop and blanks both labels until the next tick, up to half a second
// later, fills them again.
void TFormSerial::ButtonReadClick() {
  Timer1->start();
  LabelIdent->setText(kUnknown);
  LabelcurSer->setText(kUnknown);
}

void TFormSerial::BtnViewClick() {
  TFormSerInfoView::doShow(this, QString::fromStdString(FileName), Boxes());
}

void TFormSerial::BtnSetPathClick() {
  if (!BtnSetPath->isEnabled()) return;
  const std::string dir = Folder();
  // The chooser from Services, when given, replaces the file dialog.
  auto choose = services_.choose_folder ? services_.choose_folder : ChooseFolderWithDialog;
  std::optional<std::string> path =
      choose(this, "Select new path for serial-DB\r\nLast path: " + dir, dir);
  if (!path) return;
  // A chosen "D:\sn" becomes "D:\sn\" on Windows, so the stored path always ends in a separator.
  if (path->empty() || (path->back() != '/' && path->back() != '\\'))
    *path += static_cast<char>(std::filesystem::path::preferred_separator);
  if (Boxes().ShowBox("Save new path for serial-DB:\r\n" + *path, "Warning", BoxIcon::kQuestion,
                      BoxButtons::kYesNo) != BoxAnswer::kYes)
    return;
  // The dialog ends with Cancel, so doExecute returns false and nothing is written in this
  // session; only then is the new path stored.
  done(mrCancel);
  serialno::SetDefSerialPath(*path);
}

void TFormSerial::N21Click() {
  if (!BtnSetPath->isEnabled()) return;
  if (Boxes().ShowBox("Reset to default path for serial-DB ?", "Warning", BoxIcon::kWarning,
                      BoxButtons::kYesNo) != BoxAnswer::kYes)
    return;
  done(mrCancel);
  // Same order as BtnSetPathClick: the dialog closes with Cancel, then an empty path is handed to
  // SetDefSerialPath.
  serialno::SetDefSerialPath("");
}

void TFormSerial::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (services_.on_shown) {
    // Once the modal loop runs, so the script sees the dialog as the user does.
    QMetaObject::invokeMethod(this, [this] { services_.on_shown(*this); }, Qt::QueuedConnection);
  }
}

void TFormSerial::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // The info view is closed with the dialog so it does not stay open on its own.
  TFormSerInfoView::doClose();
}

// Runs the dialog modally on the stack. A return of false means Esc, closing the window, or a
// folder change; only Write gives true and replaces aNewSer, aNewMemo and aNewHEX.
bool TFormSerial::doExecute(QWidget* aowner, device::TDieselTerminalCOMSearch* aTerm,
                            const std::string& aFile, const std::string& aMaxSer,
                            const std::string& aLastSer, int& aNewSer, std::string& aNewMemo,
                            std::string& aNewHEX, bool aDefPath, Services services,
                            const std::string& aLogNotice) {
  TFormSerial form(aowner, std::move(services));
  // Cleared first so that every false return leaves no hex text behind.
  aNewHEX.clear();
  form.Term = aTerm;
  form.FileName = aFile;
  form.LogNotice = aLogNotice;
  form.ShowFile();
  form.LabelMaxS->setText(QString::fromStdString(aMaxSer));
  form.LabelLastS->setText(QString::fromStdString(aLastSer));
  form.EditSer->SetValueInt(aNewSer);
  form.EditMemo->setText(QString::fromStdString(aNewMemo));
  // aDefPath decides whether the folder can be changed; that also gates the menu items through
  // their enabled-state checks.
  form.BtnSetPath->setEnabled(aDefPath);
  form.BtnSetPath->setToolTip(QString::fromStdString("Current path for serial-DB:\n" + form.Folder()));
  form.BtnView->setToolTip(QString::fromStdString("Current serial-DB:\n" + aFile));
  // One immediate tick sets the connection state and values, and stops the timer at once when
  // there is no terminal.
  form.Timer1Timer();

  if (form.exec() != mrOk) return false;

  // The edit clamps what it shows; a text left unvalidated must not reach the device.
  const SerialDialogReply reply = ApplySerialDialogRules(
      true, true, aNewSer, aNewMemo, static_cast<int>(std::clamp<std::int64_t>(form.EditSer->ValueInt(), 1, 65535)),
      form.EditMemo->text().toStdString(), form.EditHEX->text().toStdString());
  aNewSer = reply.serial;
  aNewMemo = reply.memo;
  aNewHEX = reply.hex;
  return true;
}

}  // namespace varo::gui

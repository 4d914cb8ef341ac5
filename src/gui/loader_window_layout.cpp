// The main window's layout: its actions with their keys and captions, and the
// controls at the places of the design.
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "app/ports_at_once_setting.h"
#include "gui/action_link.h"
#include "gui/anchors.h"
#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/controls/glyphs.h"
#include "gui/formUnitLoaderMain.h"
#include "gui/history_combo.h"
#include "gui/port_list_model.h"

namespace varo::gui {

namespace {
constexpr char kCaption[] = "Varo FirmWare Update 4.2";
constexpr QSize kClientSize{447, 261};
constexpr int kPanelBotHeight = 31;
constexpr int kPortRowHeight = 13;
// Outer limits 293..400 high and 350 wide less the frame of the design.
constexpr int kFrameHeight = 32, kFrameWidth = 16;
// Example: the minimum height is 293 - 32 = 261, which is the design client height. The maximum is
// 368 and the minimum width is 334.
constexpr int kMinHeight = 293 - kFrameHeight, kMaxHeight = 400 - kFrameHeight, kMinWidth = 350 - kFrameWidth;

// The size is set in pixels rather than points, so text keeps the design's pixel measures whatever
// the screen's dots per inch.
QFont PixelFont(const QString& family, int pixels, bool bold) {
  QFont f(family);
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// Rows of the port list are 13 pixels high whatever the style asks.
class FixedRowHeight : public QStyledItemDelegate {
 public:
  // The width still comes from the style and only the height is fixed. With uniform item sizes set
  // on the view, every row takes this hint.
  FixedRowHeight(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

}  // namespace

// Actions are built before controls because the buttons and the list's menu link to them.
// BuildActions calls into run_ and detection_, so both must exist before this runs.
void TFormLoaderMain::BuildWindow() {
  setObjectName(QStringLiteral("TFormLoaderMain"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setFont(PixelFont(QStringLiteral("Tahoma"), 11, false));
  resize(kClientSize);
  setMinimumSize(kMinWidth, kMinHeight);
  setMaximumHeight(kMaxHeight);
  BuildActions();
  BuildControls();
}

QAction* TFormLoaderMain::MakeAction(const QString& caption, const QString& hint, const QKeySequence& key,
                                     void (TFormLoaderMain::*slot)()) {
  // The hint is stored as a property under kHintProperty, not as a tooltip. The action is added to
  // the window because Qt fires a shortcut only for an action on a widget, and WindowShortcut lets
  // the key work from any control in the window.
  auto* a = new QAction(caption, this);
  a->setProperty(kHintProperty, hint);
  a->setShortcut(key);
  a->setShortcutContext(Qt::WindowShortcut);
  connect(a, &QAction::triggered, this, slot);
  addAction(a);
  return a;
}

void TFormLoaderMain::BuildActions() {
  // Actions given this empty string have no hint.
  const QString none;
  ActionSend = MakeAction(QStringLiteral("Update FirmWare (F5)"), none, Qt::Key_F5, &TFormLoaderMain::ActionSendExecute);
  ActionStop = MakeAction(QStringLiteral("Cancel (ESC)"), none, Qt::Key_Escape, &TFormLoaderMain::ActionStopExecute);
  // ActionDetect gets no key; F3 is bound only to ActionStopDetect, which starts disabled.
  ActionDetect = MakeAction(QStringLiteral("Detect (F3)"), none, {}, &TFormLoaderMain::ActionDetectExecute);
  ActionRefreshCom = MakeAction(QStringLiteral("ActionRefreshCom"), none, {}, &TFormLoaderMain::ActionRefreshComExecute);
  ActionStopDetect = MakeAction(QStringLiteral("Cancel (F3)"), none, Qt::Key_F3, &TFormLoaderMain::ActionStopDetectExecute);
  ActionStopDetect->setEnabled(false);
  ActionOpenfile = MakeAction(QStringLiteral("Open file"), QStringLiteral("Open file..."), Qt::Key_F8,
                              &TFormLoaderMain::ActionOpenfileExecute);
  ActionReload = MakeAction(QStringLiteral("ActionReload"), QStringLiteral("Reload selected file"), Qt::Key_F7,
                            &TFormLoaderMain::ActionReloadExecute);
  ActionSearch = MakeAction(QStringLiteral("Search file"), QStringLiteral("Search file"), Qt::Key_F6,
                            &TFormLoaderMain::ActionSearchExecute);
  ActionShowInfo = MakeAction(QStringLiteral("ActionShowInfo"), QStringLiteral("Show info"), Qt::Key_F1,
                              &TFormLoaderMain::ActionShowInfoExecute);
  ActionSerial = MakeAction(QStringLiteral("S"), QStringLiteral("Set Serial..."), QKeySequence(Qt::ALT | Qt::Key_F10),
                            &TFormLoaderMain::ActionSerialExecute);
  // This action is not built by MakeAction: it has no key, is not added to the window, and is
  // reached only through the port list's menu. Its effect is the toggled handler below.
  ActionSendAll = new QAction(QStringLiteral("Update all selected ports at once"), this);
  ActionSendAll->setCheckable(true);
  // The Update button says so while the setting is on: it is what the
  // technician looks at before pressing F5 (and /START, /SEARCH follow it too).
  const auto portsAtOnce = [this](bool on) {
    run_->SetParallel(on);
    detection_->SetParallel(on);
    ActionSend->setText(on ? QStringLiteral("Update all at once (F5)")
                           : QStringLiteral("Update FirmWare (F5)"));
  };
  // The check state is set before the toggled connection exists, so loading the saved setting does
  // not save it again. The direct call on the next line still applies it to both runs and to the
  // Update caption.
  ActionSendAll->setChecked(GetPortsAtOnce());
  portsAtOnce(ActionSendAll->isChecked());
  // A toggle first stores the new setting, then applies it.
  connect(ActionSendAll, &QAction::toggled, this, [portsAtOnce](bool on) {
    SetPortsAtOnce(on);
    portsAtOnce(on);
  });
  ActionTrace = MakeAction(QStringLiteral("Trace port traffic..."), none, {}, &TFormLoaderMain::ActionTraceExecute);
  // Being checkable lets the action show on the menu whether tracing is on.
  ActionTrace->setCheckable(true);
  ActionRecord = MakeAction(QStringLiteral("Production record..."), none, {}, &TFormLoaderMain::ActionRecordExecute);
  ActionStation = MakeAction(QStringLiteral("Station mode..."), none, {}, &TFormLoaderMain::ActionStationExecute);
}

void TFormLoaderMain::BuildControls() {
  // The outer layout has no margins. PanelR takes all the spare height, while PanelBot keeps its
  // fixed 31 pixels.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  PanelR = new QWidget(this);
  PanelR->setObjectName(QStringLiteral("PanelR"));
  PanelBot = new QWidget(this);
  PanelBot->setObjectName(QStringLiteral("PanelBot"));
  PanelBot->setFixedHeight(kPanelBotHeight);
  outer->addWidget(PanelR, 1);
  outer->addWidget(PanelBot, 0);
  // Example: the design area is 447 x (261 - 31) = 447 x 230. Every rectangle passed to Place
  // below is in these design coordinates, and AnchorKeeper moves each control from there as PanelR
  // resizes.
  const QSize design(kClientSize.width(), kClientSize.height() - kPanelBotHeight);
  PanelR->resize(design);
  anchors_ = new AnchorKeeper(PanelR, design);

  LabelInfo = new QLabel(QStringLiteral("FirmWare version:"), PanelR);
  LabelInfo->setFont(PixelFont(QStringLiteral("Tahoma"), 13, true));
  LabelInfo->setWordWrap(true);
  LabelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The width is 447 - 4 = 443, which leaves 2 pixels on each side.
  anchors_->Place(LabelInfo, {2, 1, design.width() - 4, 40}, kAnchorStretch);

  Bevel1 = new QFrame(PanelR);
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);
  anchors_->Place(Bevel1, {4, 33, 439, 8}, kAnchorStretch);

  Label1 = new QLabel(QStringLiteral("Select port:"), PanelR);
  Label1->setFont(PixelFont(QStringLiteral("Tahoma"), 11, true));
  Label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
  // adjustSize runs first so that the label's own text size is the rectangle it is placed with.
  Label1->adjustSize();
  anchors_->Place(Label1, {9, 49, Label1->width(), Label1->height()});

  Label4 = new QLabel(QStringLiteral("Data file:"), PanelR);
  Label4->setFont(PixelFont(QStringLiteral("Tahoma"), 11, true));
  Label4->adjustSize();
  anchors_->Place(Label4, {247, 46, Label4->width(), Label4->height()}, kAnchorTopRight);

  // Each speed button shows a single-blank caption with only its glyph. ActionLink ties the button
  // to its action, and the button stays anchored to the top right.
  auto speedButton = [this](QAction* action, const QRect& r, const char* glyph) {
    auto* b = new TGraphicSpeedButton(PanelR);
    b->SetCaption(QStringLiteral(" "));
    b->SetFlat(true);
    b->SetGlyphUp(LoadGlyph(glyph, "up"));
    b->SetGlyphDisabled(LoadGlyph(glyph, "disabled"));
    new ActionLink(b, action);
    anchors_->Place(b, r, kAnchorTopRight);
    return b;
  };
  GraphicSpeedButton3 = speedButton(ActionSearch, {303, 42, 27, 25}, "search");
  GraphicSpeedButton2 = speedButton(ActionReload, {332, 42, 27, 25}, "reload");
  GraphicSpeedButton1 = speedButton(ActionOpenfile, {360, 42, 27, 25}, "open");
  GraphicSpeedButton4 = speedButton(ActionShowInfo, {388, 42, 27, 25}, "info");
  GraphicSpeedButton5 = new TGraphicSpeedButton(PanelR);
  // This button has no glyph; its caption is taken from ActionSerial's text, so changing that text
  // changes the button.
  GraphicSpeedButton5->SetCaption(ActionSerial->text());
  GraphicSpeedButton5->SetFlat(true);
  GraphicSpeedButton5->setFont(PixelFont(QStringLiteral("Arial"), 11, true));
  new ActionLink(GraphicSpeedButton5, ActionSerial);
  anchors_->Place(GraphicSpeedButton5, {417, 42, 26, 25}, kAnchorTopRight);

  EditPort = new QLineEdit(QStringLiteral("COM1"), PanelR);
  // The port field cannot be typed into; the port model's sink below sets its text.
  EditPort->setReadOnly(true);
  EditPort->setFont(PixelFont(QStringLiteral("Tahoma"), 11, true));
  anchors_->Place(EditPort, {9, 69, 264, 21}, kAnchorStretch);

  EditFn = new QLineEdit(PanelR);
  EditFn->setReadOnly(true);
  // The file field takes the focus only when clicked.
  EditFn->setFocusPolicy(Qt::ClickFocus);
  anchors_->Place(EditFn, {285, 69, 155, 21}, kAnchorTopRight);

  ListBoxPort = new QListView(PanelR);
  // Extended selection lets several ports be selected, which the "all selected ports at once"
  // setting on this list's menu works with.
  ListBoxPort->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBoxPort->setUniformItemSizes(true);
  ListBoxPort->setItemDelegate(new FixedRowHeight(kPortRowHeight, ListBoxPort));
  ListBoxPort->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListBoxPort->setContextMenuPolicy(Qt::ActionsContextMenu);
  ListBoxPort->addAction(ActionSendAll);
  port_model_ = new PortListModel(ports_, this);
  port_model_->SetPortFieldSink([this](const QString& text) { EditPort->setText(text); });
  port_model_->AttachView(ListBoxPort);
  port_model_->SetRowChosenSink([this] {
    // While send_processed_ is set, choosing a row leaves state_.PortName unchanged; the actions
    // are updated either way.
    if (!send_processed_) state_.PortName = ports_.PortName();
    UpdateActions();
  });
  connect(ListBoxPort->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
  anchors_->Place(ListBoxPort, {9, 92, 264, 90}, kAnchorAll);

  // The link is returned alongside the button because the Detect button keeps its link in
  // detect_link_.
  auto bitButton = [this](QAction* action, const QRect& r, unsigned anchors, const char* glyph,
                          TButtonLayout layout) {
    auto* b = new TGraphicBitBtn(PanelR);
    b->SetLayout(layout);
    b->SetGlyphUp(LoadGlyph(glyph, "up"));
    b->SetGlyphDown(LoadGlyph(glyph, "down"));
    b->SetGlyphDisabled(LoadGlyph(glyph, "disabled"));
    auto* link = new ActionLink(b, action, true);
    anchors_->Place(b, r, anchors);
    return std::make_pair(b, link);
  };
  // BtnSend and BtnStop share one rectangle; BtnStop is hidden, so only BtnSend shows at start.
  BtnSend = bitButton(ActionSend, {285, 95, 156, 75}, kAnchorTopRight, "update", blGlyphTop).first;
  BtnStop = bitButton(ActionStop, {285, 95, 156, 75}, kAnchorTopRight, "stop", blGlyphTop).first;
  BtnStop->hide();

  ProgressBar1 = new QProgressBar(PanelR);
  // The bar runs from 0 to 100.
  ProgressBar1->setRange(0, 100);
  anchors_->Place(ProgressBar1, {287, 170, 152, 17}, kAnchorTopRight);

  LabelBlink = new QLabel(QStringLiteral("Turn device power On|Off "), PanelR);
  LabelBlink->setAlignment(Qt::AlignCenter);
  LabelBlink->setWordWrap(true);
  LabelBlink->setFont(PixelFont(QStringLiteral("Arial"), 13, true));
  LabelBlink->hide();
  anchors_->Place(LabelBlink, {285, 190, 156, 32}, kAnchorTopRight);
  // blink_color_ is set before BlinkColor() is read for the label's text colour.
  blink_color_ = 0x0000FF;
  QPalette pal = LabelBlink->palette();
  pal.setColor(QPalette::WindowText, BlinkColor());
  LabelBlink->setPalette(pal);

  // Detect is anchored left, right and bottom, so it stays at the foot of PanelR and widens with
  // it.
  auto detect = bitButton(ActionDetect, {9, 183, 265, 41}, kAnchorLeft | kAnchorRight | kAnchorBottom, "detect",
                          blGlyphLeft);
  BtnDetect = detect.first;
  detect_link_ = detect.second;

  // The history list is laid out in PanelBot with 4-pixel margins rather than placed by the
  // anchors.
  ComboBoxMSG = new HistoryComboBox(PanelBot);
  ComboBoxMSG->setMaxVisibleItems(16);
  ComboBoxMSG->setFocusPolicy(Qt::ClickFocus);
  // The list's minimum width comes from 10 characters, not from its longest message.
  ComboBoxMSG->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ComboBoxMSG->setMinimumContentsLength(10);
  auto* bot = new QVBoxLayout(PanelBot);
  bot->setContentsMargins(4, 4, 4, 4);
  bot->addWidget(ComboBoxMSG);
  connect(ComboBoxMSG, &HistoryComboBox::DropDown, this, &TFormLoaderMain::ComboBoxMSGDropDown);
  connect(ComboBoxMSG, &HistoryComboBox::CloseUp, this, &TFormLoaderMain::ComboBoxMSGCloseUp);

  Timer1 = new QTimer(this);
  // The one-second timer starts here and runs for the life of the window.
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, &TFormLoaderMain::Timer1Timer);
  Timer1->start();

  // These calls give the Tab order from the port field through to the history list.
  setTabOrder(EditPort, ListBoxPort);
  setTabOrder(ListBoxPort, BtnDetect);
  setTabOrder(BtnDetect, EditFn);
  setTabOrder(EditFn, BtnSend);
  setTabOrder(BtnSend, BtnStop);
  setTabOrder(BtnStop, ComboBoxMSG);
  // The window has no menu bar: switches sit on right-click menus.
  for (QWidget* w : {static_cast<QWidget*>(ListBoxPort), static_cast<QWidget*>(ComboBoxMSG)}) {
    // The port list already carries ActionSendAll, so its menu lists that first and then these
    // three.
    w->setContextMenuPolicy(Qt::ActionsContextMenu);
    w->addAction(ActionTrace);
    w->addAction(ActionRecord);
    w->addAction(ActionStation);
  }
}

}  // namespace varo::gui

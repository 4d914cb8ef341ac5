// The window's shape: size limits, controls following their anchored edges,
// tab order with the skipped file field, fonts and the port dialog.
#include <QAbstractItemDelegate>
#include <QAction>
#include <QStyleOptionViewItem>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "gui/com_setup_dialog.h"
#include "gui/history_combo.h"
#include "gui_fixture.h"

namespace varo::gui::test {
namespace {

class WindowLayout : public ::testing::Test {
 protected:
  ScriptedPrompts prompts;
};

TEST_F(WindowLayout, SizeLimitsAndOnlyTheCloseBox) {
  TFormLoaderMain w(prompts);
  // The starting height equals the minimum height, so the window can only grow taller, up to 368,
  // and narrow no further than 334.
  EXPECT_EQ(w.size(), QSize(447, 261));
  EXPECT_EQ(w.minimumHeight(), 261);
  EXPECT_EQ(w.maximumHeight(), 368);
  EXPECT_EQ(w.minimumWidth(), 334);
  const Qt::WindowFlags f = w.windowFlags();
  EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(f & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(f & Qt::WindowMaximizeButtonHint);
}

TEST_F(WindowLayout, ControlsFollowTheirAnchoredEdges) {
  TFormLoaderMain w(prompts);
  w.show();
  // Pairs each control with the geometry it must have at the starting size of 447 by 261.
  struct Place {
    QWidget* control;
    QRect design;
  };
  const std::vector<Place> places = {
      {w.EditPort, {9, 69, 264, 21}},     {w.EditFn, {285, 69, 155, 21}},     {w.ListBoxPort, {9, 92, 264, 90}},
      {w.BtnSend, {285, 95, 156, 75}},    {w.ProgressBar1, {287, 170, 152, 17}}, {w.BtnDetect, {9, 183, 265, 41}},
      {w.GraphicSpeedButton5, {417, 42, 26, 25}}};
  // The failure message carries the control's class name to help tell which entry is off.
  for (const auto& p : places) EXPECT_EQ(p.control->geometry(), p.design) << p.control->metaObject()->className();

  w.resize(547, 301);  // 100 wider, 40 higher
  // Lets pending resize and layout events run so the geometries read below reflect the new size.
  QApplication::processEvents();
  // Each expected rectangle adds the 100 to the width of controls anchored left and right (264 to
  // 364) or to the x of those anchored right (285 to 385), and adds the 40 to the height (90 to
  // 130) or to the y (183 to 223) in the same way.
  EXPECT_EQ(w.EditPort->geometry(), QRect(9, 69, 364, 21));          // stretches
  EXPECT_EQ(w.EditFn->geometry(), QRect(385, 69, 155, 21));          // right
  EXPECT_EQ(w.ListBoxPort->geometry(), QRect(9, 92, 364, 130));      // both ways
  EXPECT_EQ(w.BtnSend->geometry(), QRect(385, 95, 156, 75));         // right
  EXPECT_EQ(w.BtnDetect->geometry(), QRect(9, 223, 365, 41));        // bottom, stretches
  EXPECT_EQ(w.GraphicSpeedButton5->geometry(), QRect(517, 42, 26, 25));
  EXPECT_EQ(w.PanelBot->height(), 31);
}

TEST_F(WindowLayout, TabOrderSkipsTheFileFieldAndTheSpeedButtons) {
  TFormLoaderMain w(prompts);
  w.FormCreate({"/P", "ttyX"});  // the built-in package and a port: the Update button takes part
  ASSERT_TRUE(w.BtnSend->isEnabled());
  w.activateWindow();
  // Tab moves focus only within the active window, so the test waits for activation before
  // pressing Tab.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.EditPort->setFocus();
  // Records the focus owner before and after each of three Tab presses, giving four widgets to
  // compare.
  std::vector<QWidget*> order = {QApplication::focusWidget()};
  for (int i = 0; i < 3; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget());
  }
  // The file field EditFn never appears in this order, although it sits beside EditPort.
  EXPECT_EQ(order, (std::vector<QWidget*>{w.EditPort, w.ListBoxPort, w.BtnDetect, w.BtnSend}));
  for (QWidget* b : {static_cast<QWidget*>(w.GraphicSpeedButton1), static_cast<QWidget*>(w.GraphicSpeedButton5)})
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
  // Only the Tab bit is checked, so the combo may still take focus in other ways.
  EXPECT_FALSE(w.ComboBoxMSG->focusPolicy() & Qt::TabFocus);
  EXPECT_FALSE(w.EditFn->focusPolicy() & Qt::TabFocus);
}

TEST_F(WindowLayout, FontsAndTexts) {
  TFormLoaderMain w(prompts);
  EXPECT_EQ(w.font().pixelSize(), 11);
  EXPECT_EQ(w.LabelInfo->font().pixelSize(), 13);
  EXPECT_TRUE(w.LabelInfo->font().bold());
  EXPECT_TRUE(w.LabelInfo->wordWrap());
  EXPECT_TRUE(w.Label1->font().bold());
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Select port:"));
  EXPECT_EQ(w.Label4->text(), QStringLiteral("Data file:"));
  EXPECT_TRUE(w.EditPort->font().bold());
  EXPECT_TRUE(w.EditPort->isReadOnly());
  EXPECT_TRUE(w.EditFn->isReadOnly());
  EXPECT_EQ(w.LabelBlink->font().pixelSize(), 13);
  EXPECT_TRUE(w.LabelBlink->font().bold());
  EXPECT_EQ(w.LabelBlink->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(w.ComboBoxMSG->maxVisibleItems(), 16);
  EXPECT_EQ(w.ListBoxPort->selectionMode(), QAbstractItemView::ExtendedSelection);
  // Asks the list's delegate for a row height using an option taken from the list and an invalid
  // index; each row is expected to be 13 high.
  QStyleOptionViewItem option;
  option.initFrom(w.ListBoxPort);
  EXPECT_EQ(w.ListBoxPort->itemDelegate()->sizeHint(option, QModelIndex()).height(), 13);
  EXPECT_EQ(w.Timer1->interval(), 1000);
  struct Key {
    QAction* action;
    QKeySequence key;
  };
  for (const auto& k : std::vector<Key>{{w.ActionSend, Qt::Key_F5},
                                        {w.ActionStop, Qt::Key_Escape},
                                        {w.ActionOpenfile, Qt::Key_F8},
                                        {w.ActionReload, Qt::Key_F7},
                                        {w.ActionSearch, Qt::Key_F6},
                                        {w.ActionShowInfo, Qt::Key_F1},
                                        {w.ActionSerial, QKeySequence(Qt::ALT | Qt::Key_F10)}})
    EXPECT_EQ(k.action->shortcut(), k.key) << k.action->text().toStdString();
}

// Answers the port dialog once it is shown.
template <typename F>
void WhenDialogShows(F answer) {
  // A zero timer fires on a later event-loop turn, so the lambda finds the dialog only if that
  // turn comes while the dialog is visible, as during the dialog call the test makes right after.
  QTimer::singleShot(0, [answer] {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<ComSetupDialog*>(t); d != nullptr && d->isVisible()) return answer(*d);
    // Reached when no visible ComSetupDialog is among the top-level widgets; the test then fails
    // instead of answering.
    ADD_FAILURE() << "no port dialog shown";
  });
}

TEST_F(WindowLayout, PortDialogAppliesTheChoiceOnOkOnly) {
  // The handler is installed for the whole serial layer and removed again at the end so that later
  // tests do not reach it.
  QtComConfigDialogHandler handler;
  serial::SetComConfigDialogHandler(&handler);
  serial::tComParam param = serial::DefaultComParam;
  param.Name = "ttyS3";
  WhenDialogShows([](ComSetupDialog& d) {
    d.ComboSpeed->setCurrentText(QStringLiteral("57600"));
    d.ComboDataBits->setCurrentIndex(d.ComboDataBits->findData(7));
    d.ComboParity->setCurrentIndex(d.ComboParity->findData(serial::kParityEven));
    d.ComboStopBits->setCurrentIndex(d.ComboStopBits->findData(serial::kStopBitsTwo));
    d.accept();
  });
  // Starts at -1 so the check below proves that the call wrote 0.
  std::int32_t error = -1;
  EXPECT_TRUE(serial::ComConfigDialog(0, param, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(param.DCB.baudRate, 57600u);
  EXPECT_EQ(param.DCB.byteSize, 7);
  EXPECT_EQ(param.DCB.parity, serial::kParityEven);
  EXPECT_EQ(param.DCB.stopBits, serial::kStopBitsTwo);
  // The flags are not among the dialog's choices and must come back unchanged.
  EXPECT_EQ(param.DCB.flags, serial::DefaultComParam.DCB.flags);

  // A copy of the accepted settings, to compare against after the cancelled dialog.
  const serial::LineSettings before = param.DCB;
  WhenDialogShows([](ComSetupDialog& d) {
    d.ComboSpeed->setCurrentText(QStringLiteral("1200"));
    d.reject();
  });
  // Cancel returns false and leaves every line setting as it was, including the speed that was
  // changed to 1200 inside the dialog.
  EXPECT_FALSE(serial::ComConfigDialog(0, param, error));
  EXPECT_EQ(error, 0);
  EXPECT_EQ(param.DCB, before);
  serial::SetComConfigDialogHandler(nullptr);
}

}  // namespace
}  // namespace varo::gui::test

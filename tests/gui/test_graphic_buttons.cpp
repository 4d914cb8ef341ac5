// The three-glyph buttons: layout, pictures by state, kinds, focus, pressing, groups, actions.
#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/controls/glyph_layout.h"
#include "gui/controls/glyphs.h"
#include "qt_app.h"

namespace varo::gui {
namespace {

using test::PixelAt;
using test::SolidPixmap;

struct LayoutCase {
  const char* name;
  TButtonLayout layout;
  int margin, spacing;
  bool rtl;
  QPoint glyph;
  QPoint caption;
};

// gtest finds this overload by argument lookup, so a failing row is reported by its name.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// Content 100 x 40 at (2, 3); picture 16 x 10; caption 30 x 12.
class LayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTable, PlacesPictureAndCaption) {
  const LayoutCase& c = GetParam();
  GlyphLayoutInput in;
  in.content = QRect(2, 3, 100, 40);
  in.glyph = QSize(16, 10);
  in.caption = QSize(30, 12);
  in.layout = c.layout;
  in.margin = c.margin;
  in.spacing = c.spacing;
  in.right_to_left = c.rtl;
  const GlyphPlacement place = LayoutGlyphAndCaption(in);
  // LeftSpread: margin 5 puts the picture at 2+5=7, and spacing (100-5-46)/2=24 puts the caption
  // at 7+16+24=47. RightGiven counts from the right edge instead: 102-3-16=83 for the picture,
  // 83-2-30=51 for the caption.
  EXPECT_EQ(place.glyph, c.glyph);
  // BottomGiven counts up from the content bottom at 43: picture top 43-1-10=32, caption top
  // 32-2-12=18. The horizontal position centres each item on its own.
  EXPECT_EQ(place.caption.topLeft(), c.caption);
  // Placement only moves the caption; its size always stays the measured 30 x 12.
  EXPECT_EQ(place.caption.size(), QSize(30, 12));
}

// Cross axis: picture top 3 + (40-10+1)/2 = 18, caption top 3 + (40-12+1)/2 = 17.
INSTANTIATE_TEST_SUITE_P(
    Buttons, LayoutTable,
    ::testing::Values(
        // centred group: margin (100 - (4+16+30) + 1) / 2 = 25
        LayoutCase{"LeftCentred", blGlyphLeft, -1, 4, false, {27, 18}, {2 + 25 + 20, 17}},
        // equal gaps: (100 - 46) / 3 = 18 everywhere
        LayoutCase{"LeftEqualGaps", blGlyphLeft, -1, -1, false, {20, 18}, {2 + 52, 17}},
        LayoutCase{"RightEqualGaps", blGlyphRight, -1, -1, false, {2 + 66, 18}, {2 + 18, 17}},
        // margin fixed, spacing spread: (100 - 5 - 46) / 2 = 24
        LayoutCase{"LeftSpread", blGlyphLeft, 5, -1, false, {7, 18}, {2 + 45, 17}},
        LayoutCase{"RightGiven", blGlyphRight, 3, 2, false, {2 + 81, 18}, {2 + 49, 17}},
        // right to left swaps glyph left into glyph right
        LayoutCase{"LeftMirrored", blGlyphLeft, 3, 2, true, {2 + 81, 18}, {2 + 49, 17}},
        // vertical: left (100-16+1)/2 = 42, caption (100-30+1)/2 = 35; gaps (40-22)/3 = 6
        LayoutCase{"TopEqualGaps", blGlyphTop, -1, -1, false, {44, 9}, {37, 3 + 22}},
        LayoutCase{"BottomGiven", blGlyphBottom, 1, 2, false, {44, 3 + 29}, {37, 3 + 15}}),
    [](const auto& info) { return std::string(info.param.name); });

// Widths 60 to 62 cover every remainder of the division by three. For example, 60 leaves 28/3=9
// rest 1, and 61 leaves 29/3=9 rest 2.
TEST(Layout, EqualGapsAddUpAlongTheAxis) {
  for (int width : {60, 61, 62, 97}) {
    // The fields are filled in order: content, picture, caption, layout, then margin -1 and
    // spacing -1, so margin and spacing both use equal gaps.
    GlyphLayoutInput in{QRect(0, 0, width, 20), QSize(12, 12), QSize(20, 10), blGlyphLeft, -1, -1};
    const GlyphPlacement p = LayoutGlyphAndCaption(in);
    const int edge = p.glyph.x();
    const int between = p.caption.left() - (p.glyph.x() + 12);
    EXPECT_EQ(edge, between) << width;
    // The right-hand gap is the edge gap plus what the division dropped. For width 61 the caption
    // ends at 9+12+9+20-1=49, so 61-49-1-9=2.
    EXPECT_LE(width - p.caption.right() - 1 - edge, 2) << width;  // remainder of the division
  }
}

TEST(Layout, NoCaptionOrNoPictureDropsTheSpacing) {
  // Spacing 10 is given, but with a zero-size caption the picture is centred alone:
  // (40-16+1)/2=12.
  GlyphLayoutInput in{QRect(0, 0, 40, 20), QSize(16, 16), QSize(0, 0), blGlyphLeft, -1, 10};
  EXPECT_EQ(LayoutGlyphAndCaption(in).glyph.x(), (40 - 16 + 1) / 2);
  in.glyph = QSize(0, 0);
  in.caption = QSize(20, 10);
  // The reverse case: with no picture, the caption alone is centred at (40-20+1)/2=10.
  EXPECT_EQ(LayoutGlyphAndCaption(in).caption.left(), (40 - 20 + 1) / 2);
}

TEST(SpeedButton, OneBlankCaptionShowsThePictureCentredAndTheDisabledOne) {
  QWidget form;
  TGraphicSpeedButton button(&form);
  button.setGeometry(0, 0, 30, 30);
  button.SetCaption(QStringLiteral(" "));
  button.SetGlyphUp(SolidPixmap({10, 10}, Qt::red));
  form.show();
  button.grab();
  // content is the button inset by 2: 26 x 26, picture at 2 + (26-10+1)/2 = 10
  EXPECT_EQ(button.LastPlacement().glyph, QPoint(10, 10));
  // (14, 14) lies inside the 10 x 10 picture that spans 10 to 19 on both axes.
  EXPECT_EQ(PixelAt(button, {14, 14}), QColor(Qt::red));

  button.setEnabled(false);
  EXPECT_NE(PixelAt(button, {14, 14}), QColor(Qt::red));  // empty disabled picture: nothing
  button.SetGlyphDisabled(SolidPixmap({10, 10}, Qt::blue));
  // Setting a disabled picture while disabled shows it at the same placement.
  EXPECT_EQ(PixelAt(button, {14, 14}), QColor(Qt::blue));
}

TEST(SpeedButton, ConstructionDefaults) {
  TGraphicSpeedButton button;
  EXPECT_EQ(button.size(), QSize(22, 23));
  EXPECT_EQ(button.Spacing(), 4);
  EXPECT_EQ(button.Margin(), -1);
  EXPECT_EQ(button.Layout(), blGlyphLeft);
  // A fresh speed button is not down, not flat and lets no group go all up; it belongs to group 0,
  // which the press tests treat as no group.
  EXPECT_TRUE(button.Transparent());
  EXPECT_EQ(button.GroupIndex(), 0);
  EXPECT_FALSE(button.Down() || button.AllowAllUp() || button.Flat());
}

TEST(Buttons, MarginBelowMinusOneIsIgnored) {
  TGraphicSpeedButton speed;
  TGraphicBitBtn bit;
  // Both button kinds get the same two calls: 5 is stored, then -2 is refused, leaving 5.
  for (auto set : {std::function<void(int)>([&](int v) { speed.SetMargin(v); }),
                   std::function<void(int)>([&](int v) { bit.SetMargin(v); })}) {
    set(5);
    set(-2);
  }
  EXPECT_EQ(speed.Margin(), 5);
  EXPECT_EQ(bit.Margin(), 5);
  speed.SetMargin(-1);
  // -1 itself is accepted; the layout cases use it for no fixed margin.
  EXPECT_EQ(speed.Margin(), -1);
}

TEST(BitBtn, ConstructionDefaults) {
  TGraphicBitBtn button;
  EXPECT_EQ(button.Kind(), bkCustom);
  EXPECT_EQ(button.Style(), bsAutoDetect);
  EXPECT_EQ(button.Layout(), blGlyphLeft);
  EXPECT_EQ(button.Spacing(), 4);
  EXPECT_EQ(button.Margin(), -1);
  EXPECT_FALSE(button.NoFocus());
  // A BitBtn starts with no picture for any state, so its pictures must be set or come from an
  // action.
  EXPECT_TRUE(button.GlyphUp().isNull() && button.GlyphDown().isNull() &&
              button.GlyphDisabled().isNull());
}

TEST(BitBtn, PicturePerState) {
  QWidget form;
  TGraphicBitBtn button(&form);
  button.setGeometry(0, 0, 80, 40);
  button.SetCaption(QStringLiteral(" "));
  button.SetGlyphUp(SolidPixmap({12, 12}, Qt::red));
  button.SetGlyphDown(SolidPixmap({12, 12}, Qt::green));
  button.SetGlyphDisabled(SolidPixmap({12, 12}, Qt::blue));
  form.show();

  button.grab();
  // The centre of the 12 x 12 picture, taken from the placement of the last paint.
  const QPoint centre = button.LastPlacement().glyph + QPoint(6, 6);
  EXPECT_EQ(PixelAt(button, centre), QColor(Qt::red));
  button.setDown(true);
  EXPECT_EQ(PixelAt(button, centre), QColor(Qt::green));
  EXPECT_EQ(button.LastPlacement().glyph + QPoint(6, 6), centre);  // the shift is drawn, not laid out
  button.setDown(false);
  button.setEnabled(false);
  EXPECT_EQ(PixelAt(button, centre), QColor(Qt::blue));
  // Equal cache keys show that Glyph() hands out the disabled pixmap itself while the button is
  // disabled.
  EXPECT_EQ(button.Glyph().cacheKey(), button.GlyphDisabled().cacheKey());
}

struct KindCase {
  TBitBtnKind kind;
  bool is_default, is_cancel;
  int modal_result;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << "kind " << c.kind; }

class KindTable : public ::testing::TestWithParam<KindCase> {};

// Each kind sets Default, Cancel and ModalResult together. Help and Close leave the modal result
// at mrNone; Close instead closes its window, as tested further down.
TEST_P(KindTable, SetsDefaultCancelAndModalResult) {
  const KindCase& c = GetParam();
  TGraphicBitBtn button;
  button.SetKind(c.kind);
  EXPECT_EQ(button.Default(), c.is_default);
  EXPECT_EQ(button.Cancel(), c.is_cancel);
  EXPECT_EQ(button.ModalResult(), c.modal_result);
  EXPECT_EQ(button.Kind(), c.kind);
}

INSTANTIATE_TEST_SUITE_P(Buttons, KindTable,
                         ::testing::Values(KindCase{bkOK, true, false, mrOk},
                                           KindCase{bkCancel, false, true, mrCancel},
                                           KindCase{bkYes, true, false, mrYes},
                                           KindCase{bkNo, false, true, mrNo},
                                           KindCase{bkAbort, false, false, mrAbort},
                                           KindCase{bkRetry, false, false, mrRetry},
                                           KindCase{bkIgnore, false, false, mrIgnore},
                                           KindCase{bkAll, false, false, mrAll},
                                           KindCase{bkHelp, false, false, mrNone},
                                           KindCase{bkClose, false, false, mrNone}));

TEST(BitBtn, KindDecaysToCustomWhenItsSettingsChange) {
  TGraphicBitBtn button;
  button.SetKind(bkOK);
  EXPECT_TRUE(button.Default());
  EXPECT_EQ(button.ModalResult(), mrOk);
  // Changing a setting away from what bkOK gave it makes the kind no longer hold, so Kind reads
  // bkCustom.
  button.SetModalResult(mrCancel);
  EXPECT_EQ(button.Kind(), bkCustom);

  button.SetKind(bkCancel);
  EXPECT_EQ(button.Kind(), bkCancel);
  // Clearing Cancel on a bkCancel button decays it the same way.
  button.SetCancel(false);
  EXPECT_EQ(button.Kind(), bkCustom);
}

TEST(BitBtn, ModalResultClosesTheDialogAndEscPressesTheCancelButton) {
  QDialog dialog;
  auto* ok = new TGraphicBitBtn(&dialog);
  auto* cancel = new TGraphicBitBtn(&dialog);
  auto* edit = new QLineEdit(&dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(edit);
  layout->addWidget(ok);
  layout->addWidget(cancel);
  ok->SetKind(bkOK);
  cancel->SetKind(bkCancel);

  dialog.open();
  ok->click();
  // The modal result becomes the dialog's result code, and the click closes the dialog.
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_FALSE(dialog.isVisible());

  dialog.open();
  // The dialog must be the active window before the key press, otherwise Esc would not reach its
  // cancel handling.
  QApplication::setActiveWindow(&dialog);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  edit->setFocus();
  QSignalSpy cancel_clicks(cancel, &QAbstractButton::clicked);
  // Esc is typed into the line edit, not the button; the dialog routes it to the Cancel button as
  // a click and closes with mrCancel.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(cancel_clicks.count(), 1);
  EXPECT_EQ(dialog.result(), mrCancel);
}

TEST(BitBtn, CloseKindClosesItsWindow) {
  QWidget form;
  auto* button = new TGraphicBitBtn(&form);
  button->SetKind(bkClose);
  form.show();
  button->click();
  EXPECT_FALSE(form.isVisible());
}

TEST(BitBtn, NoFocusIsSkippedByTabAndNeverLooksFocused) {
  QWidget form;
  auto* first = new QLineEdit(&form);
  auto* button = new TGraphicBitBtn(&form);
  auto* last = new QLineEdit(&form);
  auto* layout = new QVBoxLayout(&form);
  layout->addWidget(first);
  layout->addWidget(button);
  layout->addWidget(last);
  button->SetCaption(QStringLiteral("Go"));
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  first->setFocus();
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(button->hasFocus());  // the order as built, without NoFocus

  // The reference image is grabbed while focus is elsewhere, before NoFocus is set, so it shows
  // how the button looks unfocused.
  const QImage unfocused_before = [&] {
    last->setFocus();
    return button->grab().toImage();
  }();
  button->SetNoFocus(true);
  // Turning NoFocus on leaves focus where it was.
  EXPECT_TRUE(last->hasFocus());
  first->setFocus();
  QTest::keyClick(first, Qt::Key_Tab);
  // With NoFocus, Tab from the first edit skips the button and lands on the last edit.
  EXPECT_TRUE(last->hasFocus());
  EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);

  button->setFocus();  // even when forced, it draws no focus
  EXPECT_EQ(button->grab().toImage(), unfocused_before);
}

TEST(BitBtn, FollowsItsAction) {
  QWidget form;
  QAction action(QStringLiteral("Update (F5)"));
  action.setToolTip(QStringLiteral("Update the device"));
  auto* button = new TGraphicBitBtn(&form);
  button->SetAction(&action);
  // The action's text and tool tip are copied when the action is set.
  EXPECT_EQ(button->Caption(), QStringLiteral("Update (F5)"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Update the device"));
  QSignalSpy triggered(&action, &QAction::triggered);
  button->click();
  EXPECT_EQ(triggered.count(), 1);
  action.setEnabled(false);
  // Later changes to the action's enabled state and text still reach the button.
  EXPECT_FALSE(button->isEnabled());
  action.setText(QStringLiteral("Stop"));
  EXPECT_EQ(button->Caption(), QStringLiteral("Stop"));
}

// Two 30 x 30 buttons sit side by side. Click presses at (15, 15), the centre of the button it is
// given.
class SpeedButtonPress : public ::testing::Test {
 protected:
  void SetUp() override {
    form.resize(200, 100);
    a = new TGraphicSpeedButton(&form);
    b = new TGraphicSpeedButton(&form);
    a->setGeometry(10, 10, 30, 30);
    b->setGeometry(50, 10, 30, 30);
    form.show();
  }
  static void Click(TGraphicSpeedButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(15, 15));
  }

  QWidget form;
  TGraphicSpeedButton* a = nullptr;
  TGraphicSpeedButton* b = nullptr;
};

TEST_F(SpeedButtonPress, NonGroupedFiresOnReleaseInsideOnly) {
  QSignalSpy clicks(a, &TGraphicSpeedButton::clicked);
  QTest::mousePress(a, Qt::LeftButton, {}, QPoint(15, 15));
  // While the mouse is held, State follows the pointer: bsDown inside, bsUp once it moves out to
  // (100, 15).
  EXPECT_EQ(a->State(), bsDown);
  QTest::mouseMove(a, QPoint(100, 15));
  EXPECT_EQ(a->State(), bsUp);
  QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(100, 15));
  // A release outside the button fires no click.
  EXPECT_EQ(clicks.count(), 0);
  EXPECT_EQ(a->State(), bsUp);
  EXPECT_FALSE(a->Down());

  Click(a);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_FALSE(a->Down());  // outside a group a button never stays down
  EXPECT_EQ(a->State(), bsUp);
}

TEST_F(SpeedButtonPress, DisabledIgnoresThePress) {
  QSignalSpy clicks(a, &TGraphicSpeedButton::clicked);
  a->setEnabled(false);
  Click(a);
  // A disabled button takes no press, so no click is counted.
  EXPECT_EQ(clicks.count(), 0);
}

TEST_F(SpeedButtonPress, GroupKeepsOneButtonDown) {
  a->SetGroupIndex(1);
  b->SetGroupIndex(1);
  Click(a);
  EXPECT_TRUE(a->Down());
  // Inside a group, a clicked button stays down with the state bsExclusive, and clicking another
  // member releases it.
  EXPECT_EQ(a->State(), bsExclusive);
  Click(b);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  EXPECT_EQ(a->State(), bsUp);

  QSignalSpy clicks(b, &TGraphicSpeedButton::clicked);
  Click(b);  // without AllowAllUp the down button stays down
  EXPECT_TRUE(b->Down());
  EXPECT_EQ(clicks.count(), 1);
  b->SetDown(false);
  // Without AllowAllUp, SetDown(false) on the group's only down button is refused.
  EXPECT_TRUE(b->Down());

  // a press released outside leaves Down as it was
  QTest::mousePress(a, Qt::LeftButton, {}, QPoint(15, 15));
  QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(-20, 15));
  // The release at (-20, 15) is outside a, so a is not pushed down and b keeps its place.
  EXPECT_FALSE(a->Down());
  EXPECT_TRUE(b->Down());
}

TEST_F(SpeedButtonPress, AllowAllUpSpreadsThroughTheGroupAndReleases) {
  a->SetGroupIndex(2);
  b->SetGroupIndex(2);
  b->SetDown(true);
  a->SetAllowAllUp(true);
  // Setting AllowAllUp on one member is copied to every button of the same group.
  EXPECT_TRUE(b->AllowAllUp());
  Click(b);
  EXPECT_FALSE(b->Down());
  // With AllowAllUp, clicking the down button releases it and the group is left with none down.
  EXPECT_FALSE(a->Down());
}

TEST_F(SpeedButtonPress, OtherGroupsAreLeftAlone) {
  a->SetGroupIndex(1);
  b->SetGroupIndex(2);
  a->SetDown(true);
  b->SetDown(true);
  EXPECT_TRUE(a->Down());
  // Down states are exclusive only within one group index, so buttons in groups 1 and 2 both stay
  // down.
  EXPECT_TRUE(b->Down());
}

TEST_F(SpeedButtonPress, DoubleClickFiresOnlyWhenDown) {
  QSignalSpy doubles(a, &TGraphicSpeedButton::doubleClicked);
  QTest::mouseDClick(a, Qt::LeftButton, {}, QPoint(15, 15));
  EXPECT_EQ(doubles.count(), 0);
  a->SetGroupIndex(1);
  a->SetDown(true);
  QTest::mouseDClick(a, Qt::LeftButton, {}, QPoint(15, 15));
  // The first double click finds a not down, since it has no group, and fires nothing. Grouped and
  // set down, it fires once.
  EXPECT_EQ(doubles.count(), 1);
}

TEST_F(SpeedButtonPress, FlatButtonTracksHover) {
  a->SetFlat(true);
  QTest::mouseMove(a, QPoint(15, 15));
  EXPECT_TRUE(a->MouseInControl());
  QTest::mouseMove(&form, QPoint(150, 80));
  QEvent leave(QEvent::Leave);
  // The Leave event is sent directly so that the hover reset is checked on its own.
  QApplication::sendEvent(a, &leave);
  EXPECT_FALSE(a->MouseInControl());
}

TEST_F(SpeedButtonPress, FollowsItsActionAndItsGroup) {
  QAction first(QStringLiteral("One"));
  QAction second(QStringLiteral("Two"));
  for (QAction* action : {&first, &second}) {
    action->setCheckable(true);
    // The group index travels as a property on the action, and the button reads it when the action
    // is set.
    action->setProperty(kActionGroupIndexProperty, 3);
  }
  a->SetAction(&first);
  b->SetAction(&second);
  EXPECT_EQ(a->GroupIndex(), 3);
  EXPECT_EQ(a->Caption(), QStringLiteral("One"));

  QSignalSpy triggered(&second, &QAction::triggered);
  a->SetDown(true);
  first.setChecked(true);
  Click(b);
  // Clicking b triggers its own action once, takes the group's down place from a, and unchecks a's
  // action.
  EXPECT_EQ(triggered.count(), 1);
  EXPECT_TRUE(b->Down());
  EXPECT_FALSE(a->Down());
  EXPECT_FALSE(first.isChecked());  // released by the group, its action unchecked

  // the action's check mark moves the button only when it may be released
  a->SetAllowAllUp(true);
  first.setChecked(true);
  // Once a may be released, checking or unchecking its action moves a down or up.
  EXPECT_TRUE(a->Down());
  first.setChecked(false);
  EXPECT_FALSE(a->Down());

  second.setEnabled(false);
  // The button's enabled state follows its action's.
  EXPECT_FALSE(b->isEnabled());
}

TEST_F(SpeedButtonPress, MnemonicClicksTheButton) {
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  a->SetCaption(QStringLiteral("&S"));
  QSignalSpy clicks(a, &TGraphicSpeedButton::clicked);
  // The & in the caption makes Alt+S a mnemonic that clicks the button. Once the button is
  // disabled, the same keys click nothing.
  QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(clicks.count(), 1);
  a->setEnabled(false);
  QTest::keyClick(&form, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(clicks.count(), 1);
}

}  // namespace
}  // namespace varo::gui

namespace varo::gui {
namespace {

TEST(Glyphs, ThePicturesAreCompiledIn) {
  for (const char* name : {"update", "stop", "detect", "setpath"}) {
    for (const char* state : {"up", "down", "disabled"}) {
      const QPixmap picture = LoadGlyph(name, state);
      // The four main glyphs come in up, down and disabled forms, and each is square.
      EXPECT_FALSE(picture.isNull()) << name << "_" << state;
      EXPECT_EQ(picture.width(), picture.height()) << name << "_" << state;
    }
  }
  for (const char* name : {"open", "reload", "search", "info", "read"}) {
    // These glyphs only need up and disabled pictures.
    EXPECT_FALSE(LoadGlyph(name, "up").isNull()) << name;
    EXPECT_FALSE(LoadGlyph(name, "disabled").isNull()) << name;
  }
  // An unknown name gives a null pixmap rather than failing.
  EXPECT_TRUE(LoadGlyph("no such", "up").isNull());
}

TEST(SpeedButton, TakesTheActionIconAsItsUpPicture) {
  QWidget form;
  auto* button = new TGraphicSpeedButton(&form);
  button->setGeometry(0, 0, 30, 30);
  button->SetCaption(QStringLiteral(" "));
  QAction action(QStringLiteral(" "));
  button->SetAction(&action);
  // An action without an icon leaves the up picture empty.
  EXPECT_TRUE(button->GlyphUp().isNull());
  action.setIcon(QIcon(SolidPixmap({12, 12}, Qt::magenta)));
  ASSERT_FALSE(button->GlyphUp().isNull());
  // An icon set after SetAction still reaches the button and becomes its up picture at the icon's
  // own 12 x 12 size.
  EXPECT_EQ(button->GlyphUp().size(), QSize(12, 12));
  form.show();
  button->grab();
  EXPECT_EQ(PixelAt(*button, button->LastPlacement().glyph + QPoint(6, 6)), QColor(Qt::magenta));
}

}  // namespace
}  // namespace varo::gui

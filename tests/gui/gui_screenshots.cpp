// Draws the controls and the serial-number dialog into PNG files for a look
// by eye:  xvfb-run -a build/bin/varo-gui-screenshots <folder>
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

#include "gui/controls/CompFloatEdit.h"
#include "gui/controls/CompFloatUpDown.h"
#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/controls/glyphs.h"
#include "gui/formUnitSer.h"

using namespace varo::gui;

namespace {

// Builds a TGraphicBitBtn at a fixed box and loads its "up", "down" and "disabled" pictures from
// one glyph set. The parent owns the button, so callers that need no later change drop the
// returned pointer.
TGraphicBitBtn* BitBtn(QWidget* parent, const char* glyph, const QString& caption,
                       TButtonLayout layout, QRect box) {
  auto* button = new TGraphicBitBtn(parent);
  button->setGeometry(box);
  button->SetCaption(caption);
  button->SetLayout(layout);
  button->SetGlyphUp(LoadGlyph(glyph, "up"));
  button->SetGlyphDown(LoadGlyph(glyph, "down"));
  button->SetGlyphDisabled(LoadGlyph(glyph, "disabled"));
  return button;
}

// Speed buttons here get only an "up" and a "disabled" picture, no "down" one. The caption is a
// single space, not an empty text.
TGraphicSpeedButton* SpeedBtn(QWidget* parent, const char* glyph, QRect box) {
  auto* button = new TGraphicSpeedButton(parent);
  button->setGeometry(box);
  button->SetCaption(QStringLiteral(" "));
  button->SetGlyphUp(LoadGlyph(glyph, "up"));
  button->SetGlyphDisabled(LoadGlyph(glyph, "disabled"));
  return button;
}

// Grabs the widget as it is drawn now and writes folder/name.png. On success it prints the path to
// stdout; on failure it prints to stderr and returns false, which main folds into the exit code.
bool Save(QWidget& widget, const QString& folder, const char* name) {
  const QString path = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // With no argument the pictures go to the current folder.
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  // Each save is written as Save(...) && ok, so the save runs first and every picture is still
  // written after an earlier failure.
  bool ok = true;

  QWidget buttons;
  buttons.resize(430, 200);
  BitBtn(&buttons, "update", QStringLiteral("Update (F5)"), blGlyphTop, {10, 10, 100, 60});
  auto* stop = BitBtn(&buttons, "stop", QStringLiteral("Cancel"), blGlyphTop, {120, 10, 100, 60});
  // Held down so the picture shows the "down" glyph next to the normal "update" button.
  stop->setDown(true);
  BitBtn(&buttons, "detect", QStringLiteral("Detect (F3)"), blGlyphLeft, {230, 10, 110, 30});
  // The same button again, 35 px lower and disabled, to compare it with the enabled one above.
  auto* off = BitBtn(&buttons, "detect", QStringLiteral("Detect (F3)"), blGlyphLeft, {230, 45, 110, 30});
  off->setEnabled(false);
  // A button with no glyph; it gets the focus before the grab, so the picture shows how focus is
  // drawn.
  auto* focused = new TGraphicBitBtn(&buttons);
  focused->setGeometry(350, 10, 70, 30);
  focused->SetCaption(QStringLiteral("Focused"));
  int x = 10;
  // Four buttons 25 px apart: x runs 10, 35, 60, 85 and ends at 110, so the disabled button sits
  // at 110 and the "S" button at 140.
  for (const char* glyph : {"open", "reload", "search", "info"}) {
    SpeedBtn(&buttons, glyph, {x, 90, 23, 22});
    x += 25;
  }
  auto* disabled = SpeedBtn(&buttons, "open", {x, 90, 23, 22});
  disabled->setEnabled(false);
  auto* serial = new TGraphicSpeedButton(&buttons);
  serial->setGeometry(x + 30, 90, 23, 22);
  serial->SetCaption(QStringLiteral("S"));
  serial->SetLayout(blGlyphTop);
  QFont arial(QStringLiteral("Arial"));
  arial.setBold(true);
  serial->setFont(arial);
  auto* flat_a = SpeedBtn(&buttons, "search", {10, 130, 30, 30});
  auto* flat_b = SpeedBtn(&buttons, "info", {45, 130, 30, 30});
  // flat_a and flat_b share group index 1, and only flat_b is down. The reload button is alone in
  // group 2 and is also down.
  for (auto* b : {flat_a, flat_b}) {
    b->SetFlat(true);
    b->SetGroupIndex(1);
  }
  flat_b->SetDown(true);
  auto* grouped = SpeedBtn(&buttons, "reload", {80, 130, 30, 30});
  grouped->SetGroupIndex(2);
  grouped->SetDown(true);

  auto* edit = new TFloatEdit(&buttons);
  edit->setGeometry(150, 130, 60, 24);
  edit->SetMaxValueInt(65535);
  edit->SetValueInt(1234);
  auto* updown = new TFloatUpDown(&buttons);
  updown->resize(17, 24);
  // Only resized, not placed: the association puts the up-down right after the edit, at its right
  // edge plus one.
  updown->SetAssociateFL(edit);
  auto* float_edit = new TFloatEdit(&buttons);
  float_edit->setGeometry(250, 130, 90, 24);
  float_edit->SetIntegerMode(false);
  float_edit->SetValueFloat(3.14159L);
  buttons.show();
  // The window is made active and the focus is set before the grab, or no focus frame would be
  // drawn.
  QApplication::setActiveWindow(&buttons);
  focused->setFocus();
  ok = Save(buttons, folder, "controls") && ok;
  // Three times larger, to judge the pictures pixel by pixel.
  const QString zoomed = folder + QStringLiteral("/controls_x3.png");
  // FastTransformation copies each pixel into a 3x3 block without smoothing, so single pixels stay
  // sharp. Unlike Save, this path is not printed.
  ok = buttons.grab().scaled(buttons.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
           .save(zoomed) && ok;

  // The labels, the stopped Timer1 and the disconnected state are all set before the dialog is
  // first shown and grabbed.
  TFormSerial dialog(nullptr);
  dialog.LabelMaxS->setText(QStringLiteral("No 00042:  batch 7"));
  dialog.LabelLastS->setText(QStringLiteral("No 00041:  batch 7"));
  dialog.Timer1->stop();
  dialog.SetConnected(false);
  dialog.show();
  ok = Save(dialog, folder, "serial_dialog_disconnected") && ok;
  // The second picture reuses the same dialog: connected, with sample texts, and widened to 560 px
  // at its current height.
  dialog.SetConnected(true);
  dialog.LabelIdent->setText(QStringLiteral("VARO-DEMO 1.00"));
  dialog.LabelcurSer->setText(QStringLiteral("no serial"));
  dialog.EditMemo->setText(QStringLiteral("batch 7, line 2"));
  dialog.resize(560, dialog.height());
  ok = Save(dialog, folder, "serial_dialog_connected_wide") && ok;
  // Exit code 1 if any picture could not be written.
  return ok ? 0 : 1;
}

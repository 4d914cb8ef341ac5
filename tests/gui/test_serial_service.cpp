// The serial-number run with the real dialog in front of it: the operator
// types a number and presses Write; the simulated device holds it and the
// serial log has its line.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app/serial_run.h"
#include "gui/controls/CompFloatEdit.h"
#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/formUnitSer.h"
#include "qt_app.h"
#include "scripted_boxes.h"
#include "serialno/serial_log.h"
#include "serialno/serial_settings.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui {
namespace {

class History : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override { lines.push_back(text); }
  void SetProgress(double) override {}
  std::vector<std::string> lines;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SerialService, WriteFromTheDialogReachesTheDeviceAndTheLog) {
  test::TempDir folder;
  serialno::SetDefSerialPath(folder.Path() + "/");
  const std::string log = folder.Path() + "/VARO-DEMO.serial";
  std::string error;
  ASSERT_TRUE(serialno::CreateSerialLog(log, error)) << error;
  ASSERT_TRUE(serialno::AppendSerialLogLine(log, serialno::SerialLogLine(9, "01.12.2026", "first"),
                                            false, error))
      << error;

  test::SimProcess sim({"--speed", "9600"});
  SerialRunState state;
  state.PortName = sim.PortPath();
  state.DeviceIdentStr = "VARO-DEMO";
  state.DetectPortSpeed = 9600;

  TFormSerial::Services services;
  test::ScriptedBoxes boxes;
  services.boxes = &boxes;
  bool shown = false;
  services.on_shown = [&](TFormSerial& form) {
    shown = true;
    QApplication::setActiveWindow(&form);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_NE(form.LabelLastS->text().indexOf(QStringLiteral("00009")), -1);
    EXPECT_EQ(form.EditSer->text(), QStringLiteral("10"));  // the last number + 1
    EXPECT_TRUE(form.BtnSetPath->isEnabled());               // the default folder is in use
    EXPECT_EQ(form.LabelcurSer->text(), QStringLiteral("no serial"));
    form.EditSer->setFocus();
    form.EditSer->selectAll();
    QTest::keyClicks(form.EditSer, QStringLiteral("123"));
    form.EditMemo->setText(QStringLiteral("second"));
    QTest::mouseClick(form.ButtonWr, Qt::LeftButton);
  };
  FormSerialDialog dialog(nullptr, services);
  History history;
  SerialRun run(history, boxes, dialog);
  const SerialOutcome outcome = run.SetSerial(2, state);

  EXPECT_TRUE(shown);
  EXPECT_TRUE(outcome.dialog_accepted);
  EXPECT_EQ(outcome.serial, 123);
  EXPECT_TRUE(outcome.changed);
  ASSERT_TRUE(outcome.logged) << outcome.log_error;
  EXPECT_EQ(sim.State()["serial"], 123);
  EXPECT_NE(Slurp(log).find(outcome.log_line), std::string::npos);
  EXPECT_NE(outcome.log_line.find("second"), std::string::npos);
  EXPECT_EQ(state.SerialMemo, "second");
}

}  // namespace
}  // namespace varo::gui

// The serial-number run with the real dialog in front of it: the operator
// types a number and presses Write; the simulated device holds it and the
// serial log has its line. Write takes the log's lock and reads the log
// again, a number already in the log is written only when the operator says
// so, and a number the device acknowledged without confirming it is logged
// as spent with an error box.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/serial_run.h"
#include "gui/controls/qt_message_boxes.h"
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

// The run's history; another thread may wait for a line while the run goes on.
class History : public LoaderUi {
 public:
  void AddMessage(const std::string& text) override {
    {
      const std::lock_guard lock(mutex_);
      lines.push_back(text);
    }
    added_.notify_all();
  }
  void SetProgress(double) override {}
  // True once a line holding `text` is in, false when `patience` passes first.
  bool WaitForLine(const std::string& text, std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, patience, [&] {
      return std::any_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
    });
  }
  std::vector<std::string> lines;  // read directly once the run is over

 private:
  std::mutex mutex_;
  std::condition_variable added_;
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

// A log of one line for 9 in the default folder, a device on 9600 baud.
class SerialWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serialno::SetDefSerialPath(folder.Path() + "/");
    log = folder.Path() + "/VARO-DEMO.serial";
    std::ofstream(log, std::ios::binary) << "00009 01.12.2026 first\r\n";
    state.DeviceIdentStr = "VARO-DEMO";
    state.DetectPortSpeed = 9600;
  }
  // Runs the service with the real dialog; `whileOpen` acts on it, then Write is pressed.
  SerialOutcome RunWithDialog(test::SimProcess& sim, const std::function<void(TFormSerial&)>& whileOpen = {}) {
    state.PortName = sim.PortPath();
    TFormSerial::Services services;
    services.boxes = &boxes;
    services.on_shown = [&](TFormSerial& form) {
      ++shown;
      QApplication::setActiveWindow(&form);
      EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
      EXPECT_EQ(form.EditSer->text(), QStringLiteral("10"));
      form.EditMemo->setText(QStringLiteral("second"));
      if (whileOpen) whileOpen(form);
      QTest::mouseClick(form.ButtonWr, Qt::LeftButton);
    };
    FormSerialDialog dialog(nullptr, services);
    SerialRun run(history, boxes, dialog);
    return run.SetSerial(2, state);
  }

  test::TempDir folder;
  std::string log;
  SerialRunState state;
  test::ScriptedBoxes boxes;
  History history;
  int shown = 0;
};

// Another station logs the proposed number while the dialog is open: Write
// finds it in the log and asks; only Yes writes it.
TEST_F(SerialWriteTest, NumberTakenWhileTheDialogWasOpenIsWrittenOnlyWhenTheOperatorSaysSo) {
  for (const BoxAnswer answer : {BoxAnswer::kNo, BoxAnswer::kYes}) {
    SCOPED_TRACE(answer == BoxAnswer::kYes ? "Yes" : "No");
    std::ofstream(log, std::ios::binary | std::ios::trunc) << "00009 01.12.2026 first\r\n";
    boxes.boxes.clear();
    boxes.answers = {answer};
    test::SimProcess sim({"--speed", "9600"});
    const std::string other = "00010 01.12.2026 other station";
    const SerialOutcome out = RunWithDialog(sim, [&](TFormSerial&) {
      std::string error;
      ASSERT_TRUE(serialno::AppendSerialLogLine(log, other, false, error)) << error;
    });
    ASSERT_GE(boxes.boxes.size(), 1u);
    const auto& question = boxes.boxes[0];
    EXPECT_EQ(question.text, "Serial 00010 is already in the serial-DB:\r\n" + log +
                                 "\r\nWrite it into this device all the same?");
    EXPECT_EQ(question.caption, "Warning");
    EXPECT_EQ(question.buttons, BoxButtons::kYesNoDefaultNo);
    EXPECT_TRUE(out.duplicate);
    const std::string before = "00009 01.12.2026 first\r\n" + other + "\r\n";
    const auto st = sim.FinalState();
    if (answer == BoxAnswer::kNo) {
      EXPECT_EQ(out.write, varo::SerialWrite::kNone);
      EXPECT_EQ(st["serial"], 65535);
      EXPECT_TRUE(st["writes"].empty());
      EXPECT_EQ(Slurp(log), before);
      EXPECT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(history.lines.back(), "Serial 10 is already in " + log + "; not written");
    } else {
      EXPECT_EQ(out.write, varo::SerialWrite::kChanged);
      EXPECT_EQ(st["serial"], 10);
      EXPECT_EQ(Slurp(log), before + out.log_line + "\r\n");
    }
  }
}

// The question's default is No: Enter on the real box answers No.
TEST(SerialQuestion, DuplicateQuestionDefaultsToNo) {
  QtMessageBoxes qtBoxes;
  bool answered = false;
  std::function<void()> pressEnter = [&] {
    if (answered) return;
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr) {
      // The box is not up yet: look again once the events queued now are done.
      QTimer::singleShot(0, pressEnter);
      return;
    }
    QTest::keyClick(box, Qt::Key_Return);
  };
  QTimer::singleShot(0, pressEnter);
  const BoxAnswer answer = qtBoxes.ShowBox("Serial 00010 is already in the serial-DB", "Warning", BoxIcon::kWarning,
                                           BoxButtons::kYesNoDefaultNo);
  answered = true;
  EXPECT_EQ(answer, BoxAnswer::kNo);
}

// Write waits for the log's lock and reads the log once it has it: a line
// another station adds under its lock is seen before the device is written.
TEST_F(SerialWriteTest, WriteWaitsForTheLogsLockAndReadsTheLogAgain) {
  boxes.answers = {BoxAnswer::kNo};
  test::SimProcess sim({"--speed", "9600"});
  std::promise<void> held;
  std::thread otherStation;
  bool sawWaiter = false;
  const SerialOutcome out = RunWithDialog(sim, [&](TFormSerial&) {
    otherStation = std::thread([&] {
      serialno::LockedSerialLog station(log);
      held.set_value();
      ASSERT_TRUE(station.Ok()) << station.Error();
      // The run tells the history when it starts waiting for the lock.
      sawWaiter = history.WaitForLine("is in use by another station; waiting up to", std::chrono::seconds(60));
      EXPECT_TRUE(station.Append("00010 01.12.2026 other station")) << station.Error();
    });
    held.get_future().wait();
  });
  otherStation.join();
  EXPECT_TRUE(sawWaiter) << "Write did not wait for the log's lock";
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].buttons, BoxButtons::kYesNoDefaultNo);
  const auto st = sim.FinalState();
  EXPECT_EQ(st["serial"], 65535);
  EXPECT_EQ(Slurp(log), "00009 01.12.2026 first\r\n00010 01.12.2026 other station\r\n");
}

// The device acknowledges the number but never answers a read: it may hold
// the number, so the number is logged, marked, and an error box says so.
TEST_F(SerialWriteTest, AcknowledgedButUnconfirmedIsLoggedAsSpentWithAnErrorBox) {
  test::SimProcess sim({"--speed", "9600", "--refuse-reads", "1"});
  const SerialOutcome out = RunWithDialog(sim);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(out.write, varo::SerialWrite::kUnconfirmed);
  EXPECT_FALSE(out.changed);
  ASSERT_TRUE(out.logged) << out.log_error;
  const std::string line = "00010 " + serialno::TodayShortDate() + " UNCONFIRMED second";
  EXPECT_EQ(out.log_line, line);
  EXPECT_EQ(Slurp(log), "00009 01.12.2026 first\r\n" + line + "\r\n");
  EXPECT_EQ(sim.FinalState()["serial"], 10);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_EQ(boxes.boxes[0].text.rfind("The device acknowledged serial 10 but did not confirm it.", 0), 0u)
      << boxes.boxes[0].text;
  EXPECT_NE(boxes.boxes[0].text.find(line), std::string::npos) << boxes.boxes[0].text;
}

}  // namespace
}  // namespace varo::gui

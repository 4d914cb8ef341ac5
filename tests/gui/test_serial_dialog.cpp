// The serial-number dialog driven as an operator would, against the simulated
// device, with scripted message boxes and folder choice and real settings in
// a temporary folder; and the serial log viewer.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QAction>
#include <fstream>

#include "device/UnitDieselTerminalCOM.h"
#include "gui/FormUnitSerInfoView.h"
#include "gui/controls/CompFloatEdit.h"
#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/formUnitSer.h"
#include "qt_app.h"
#include "scripted_boxes.h"
#include "serialno/serial_settings.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui {
namespace {

using device::TDieselTerminalCOMSearch;
using test::ScriptedBoxes;
using test::SimProcess;

// One run of the dialog: the arguments going in, what came back.
struct DialogRun {
  // Null runs the dialog with no device. Tests that need one pass a terminal from Connect, which
  // talks to a SimProcess.
  TDieselTerminalCOMSearch* term = nullptr;
  std::string file = "/tmp/serials/VARO-DEMO.serial";
  std::string max = "No 00009:  first batch";
  std::string last = "No 00009:  first batch";
  int ser = 10;
  std::string memo = "batch 1";
  // Not empty on purpose. After a cancel it must come back empty, which shows the dialog clears it
  // on entry.
  std::string hex = "left over";
  // False stands for a log file given by an option. The folder button and its menu items are then
  // disabled, as FolderButtonIsUnusableWhenTheFileCameFromAnOption checks.
  bool def_path = true;
  // Set by Execute from doExecute's return value. It is true only when the dialog closes through
  // Write.
  bool result = false;
};

// Fixture for every dialog test. Settings are real but cleared per test, message boxes come from
// `boxes`' scripted answers, and the folder chooser is the lambda set in SetUp.
class SerialDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the same settings store the tests later read. Without this, a folder stored by an
    // earlier test would change tooltips, prompts and GetDefSerialPath here.
    QSettings(QStringLiteral("Korvane"), QStringLiteral("VaroFirmWare")).clear();
    services.boxes = &boxes;
    // Records each prompt and start folder so tests can compare them. It returns `chosen_folder`,
    // which stays empty unless a test sets it, and empty acts as a cancelled folder dialog.
    services.choose_folder = [this](QWidget*, const std::string& prompt, const std::string& start) {
      folder_prompts.push_back(prompt);
      folder_starts.push_back(start);
      return chosen_folder;
    };
  }

  // Shows the dialog modally; `script` acts on it once it is up.
  void Execute(DialogRun& run, std::function<void(TFormSerial&)> script) {
    // Runs once the modal dialog is up, inside its own event loop. If the script leaves the dialog
    // open, it is rejected so doExecute returns instead of blocking the test forever.
    services.on_shown = [script](TFormSerial& form) {
      QApplication::setActiveWindow(&form);
      if (!QTest::qWaitForWindowActive(&form)) ADD_FAILURE() << "dialog never became active";
      script(form);
      if (form.isVisible()) {
        ADD_FAILURE() << "the script left the dialog open";
        form.reject();
      }
    };
    // Blocks until the dialog closes. The number, memo and hex come back through the references
    // into `run`.
    run.result = TFormSerial::doExecute(nullptr, run.term, run.file, run.max, run.last, run.ser,
                                        run.memo, run.hex, run.def_path, services);
  }

  // Opens the port at 9600 baud and, when the terminal came up, reads the register set with bits 0
  // and 2 once before the dialog is shown. A port that fails to open skips the read but still
  // returns the terminal, so tests can pass a closed one.
  static device::TerminalPtr<TDieselTerminalCOMSearch> Connect(const std::string& port) {
    serial::tComParam param = device::TDieselTerminalCOM::DefComInitParam();
    param.DCB.baudRate = 9600;
    auto term = device::CreateTerminal<TDieselTerminalCOMSearch>(port, param);
    if (term->TerminalInitialized()) {
      device::TRegistersAdresSet both;
      both.set(0);
      both.set(2);
      EXPECT_TRUE(term->ReadRegisters(both, false)) << "the simulator did not answer";
    }
    return term;
  }

  ScriptedBoxes boxes;
  TFormSerial::Services services;
  // Empty means the folder chooser was cancelled. A value is returned as the chosen folder.
  std::optional<std::string> chosen_folder;
  std::vector<std::string> folder_prompts, folder_starts;
};

TEST_F(SerialDialog, ProposedZeroShowsOneAndEscCancelsFromAnEdit) {
  DialogRun run;
  // A proposed 0 is shown as 1 (checked on EditSer below). On cancel the caller's 0 is left as it
  // was.
  run.ser = 0;
  Execute(run, [](TFormSerial& form) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Serial number"));
    EXPECT_EQ(form.EditSer->text(), QStringLiteral("1"));
    EXPECT_EQ(form.LabelMaxS->text(), QStringLiteral("No 00009:  first batch"));
    EXPECT_EQ(form.EditMemo->text(), QStringLiteral("batch 1"));
    EXPECT_TRUE(form.EditHEX->text().isEmpty());
    form.EditMemo->setFocus();
    QTest::keyClick(form.EditMemo, Qt::Key_Escape);
  });
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.ser, 0);
  EXPECT_EQ(run.memo, "batch 1");
  EXPECT_EQ(run.hex, "");  // cleared on entry whatever the outcome
}

// The log in use is in view; a long path keeps its end (the file's name) in
// view; a log that moved since this program copy last used one is marked.
TEST_F(SerialDialog, TheLogInUseIsShownAndAMoveIsMarked) {
  // Long enough that the label must elide it. The leading part gives way to an ellipsis and the
  // file name stays at the end.
  const std::string longPath = "/srv/factory/line-3/station-7/shared/serial-logs/2026/december/VARO-DEMO.serial";
  struct Case {
    const char* name;
    std::string file, notice;
    QString starts, ends;  // of the label's text
    QString tip;
    bool marked;
  };
  const Case cases[] = {
      {"a short path", "/tmp/serials/VARO-DEMO.serial", "", "/tmp/serials/", "VARO-DEMO.serial",
       "/tmp/serials/VARO-DEMO.serial", false},
      {"no log", "", "", "<none>", "<none>", "<none>", false},
      {"a long path", longPath, "", QStringLiteral("\u2026"), "/VARO-DEMO.serial", QString::fromStdString(longPath),
       false},
      {"a log that moved", "/tmp/b/VARO-DEMO.serial", "The serial log-file changed: it was /tmp/a/VARO-DEMO.serial",
       "CHANGED: /tmp/b/", "VARO-DEMO.serial", "The serial log-file changed: it was /tmp/a/VARO-DEMO.serial", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services.on_shown = [&c](TFormSerial& form) {
      const QString text = form.LabelFile->text();
      EXPECT_TRUE(text.startsWith(c.starts)) << text.toStdString();
      EXPECT_TRUE(text.endsWith(c.ends)) << text.toStdString();
      // Whatever the path, the shown text fits the label's width. The full path is kept in the
      // tooltip.
      EXPECT_LE(form.LabelFile->fontMetrics().horizontalAdvance(text), form.LabelFile->width());
      EXPECT_EQ(form.LabelFile->toolTip(), c.tip);
      // Only a non-empty notice adds a color to the style sheet. It also puts "CHANGED: " in front
      // of the path and the notice in the tooltip.
      EXPECT_EQ(form.LabelFile->styleSheet().contains(QStringLiteral("color")), c.marked);
      form.reject();
    };
    // Built directly rather than through TFormSerial::doExecute so SetLogNotice can be called
    // before the dialog is shown.
    FormSerialDialog dialog(nullptr, services);
    dialog.SetLogNotice(c.notice);
    int ser = 3;
    std::string memo, hex;
    EXPECT_FALSE(dialog.doExecute(nullptr, c.file, "<>", "<>", ser, memo, hex, true));
  }
}

TEST_F(SerialDialog, EscInTheNumberFieldCancelsToo) {
  DialogRun run;
  Execute(run, [](TFormSerial& form) {
    form.EditSer->setFocus();
    // The typed 5 is thrown away by the cancel. `run.ser` stays at the proposed 10.
    QTest::keyClicks(form.EditSer, QStringLiteral("5"));
    QTest::keyClick(form.EditSer, Qt::Key_Escape);
  });
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.ser, 10);
}

TEST_F(SerialDialog, WithoutAPortThereIsNoConnectionAndNoWrite) {
  auto closed = device::CreateTerminal<TDieselTerminalCOMSearch>(
      "/nonexistent/tty", device::TDieselTerminalCOM::DefComInitParam());
  // A null terminal and one whose port could not be opened must give the same no-connection state.
  for (TDieselTerminalCOMSearch* term : {static_cast<TDieselTerminalCOMSearch*>(nullptr), closed.get()}) {
    DialogRun run;
    run.term = term;
    Execute(run, [](TFormSerial& form) {
      EXPECT_EQ(form.GroupBox2->title(), QStringLiteral("Device (no connection )"));
      EXPECT_FALSE(form.ButtonWr->isEnabled());
      EXPECT_FALSE(form.ButtonRead->isEnabled());
      EXPECT_FALSE(form.Timer1->isActive());
      EXPECT_EQ(form.LabelIdent->text(), QStringLiteral("<>"));
      // Return would press the default button, Write. It is disabled, so the dialog has to stay
      // up.
      QTest::keyClick(form.EditSer, Qt::Key_Return);  // the default button cannot fire
      EXPECT_TRUE(form.isVisible());
      form.reject();
    });
    EXPECT_FALSE(run.result);
  }
}

TEST_F(SerialDialog, DeviceWithoutSerialShowsNoSerial) {
  // No arguments: the simulated device holds no serial, which the dialog reads as 65535 and shows
  // as "no serial".
  SimProcess sim({});
  auto term = Connect(sim.PortPath());
  DialogRun run;
  run.term = term.get();
  Execute(run, [](TFormSerial& form) {
    EXPECT_EQ(form.GroupBox2->title(), QStringLiteral("Device (connection active)"));
    EXPECT_EQ(form.LabelIdent->text(), QStringLiteral("VARO-DEMO 1.00"));
    EXPECT_EQ(form.LabelcurSer->text(), QStringLiteral("no serial"));
    EXPECT_EQ(form.CurSerial, 65535);
    form.reject();
  });
}

TEST_F(SerialDialog, WriteHandsBackNumberInfoAndHex) {
  SimProcess sim({"--serial", "42"});
  auto term = Connect(sim.PortPath());
  DialogRun run;
  run.term = term.get();
  Execute(run, [](TFormSerial& form) {
    EXPECT_EQ(form.LabelcurSer->text(), QStringLiteral("42"));
    EXPECT_EQ(form.CurSerial, 42);
    ASSERT_TRUE(form.ButtonWr->isEnabled());
    form.EditSer->setFocus();
    form.EditSer->selectAll();
    QTest::keyClicks(form.EditSer, QStringLiteral("123"));
    // Tab, CR and LF each become a space. "line\tone\r\n" comes back as "line one" plus two
    // trailing spaces.
    form.EditMemo->setText(QStringLiteral("line\tone\r\n"));
    form.EditHEX->setText(QStringLiteral("01 0a FF"));
    QTest::mouseClick(form.ButtonWr, Qt::LeftButton);
  });
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.ser, 123);
  EXPECT_EQ(run.memo, "line one  ");
  EXPECT_EQ(run.hex, "01 0a FF");
}

TEST_F(SerialDialog, EnterInTheNumberFieldWrites) {
  SimProcess sim({"--serial", "42"});
  auto term = Connect(sim.PortPath());
  DialogRun run;
  run.term = term.get();
  Execute(run, [](TFormSerial& form) {
    form.EditSer->setFocus();
    form.EditSer->selectAll();
    // 70000 is above the 16-bit range. The dialog hands back 65535, as checked after the run.
    form.EditSer->insert(QStringLiteral("70000"));
    QTest::keyClick(form.EditSer, Qt::Key_Return);
  });
  EXPECT_TRUE(run.result);
  EXPECT_EQ(run.ser, 65535);
}

TEST_F(SerialDialog, ReadClearsTheDeviceLabelsAndRestartsThePoll) {
  SimProcess sim({"--serial", "42"});
  auto term = Connect(sim.PortPath());
  DialogRun run;
  run.term = term.get();
  Execute(run, [](TFormSerial& form) {
    // Stopped so the test, not the timer, decides when the poll runs.
    form.Timer1->stop();
    QTest::mouseClick(form.ButtonRead, Qt::LeftButton);
    EXPECT_EQ(form.LabelcurSer->text(), QStringLiteral("<>"));
    EXPECT_TRUE(form.Timer1->isActive());
    // One poll, run synchronously, refills the serial label from the device.
    form.Timer1Timer();
    EXPECT_EQ(form.LabelcurSer->text(), QStringLiteral("42"));
    form.reject();
  });
}

TEST_F(SerialDialog, FolderButtonIsUnusableWhenTheFileCameFromAnOption) {
  DialogRun run;
  run.def_path = false;
  Execute(run, [](TFormSerial& form) {
    EXPECT_FALSE(form.BtnSetPath->isEnabled());
    // N11 is the folder choice and N21 the reset. With the file from an option, neither asks for a
    // folder nor shows a box.
    form.N11->trigger();
    form.N21->trigger();
    EXPECT_TRUE(form.isVisible());
    form.reject();
  });
  EXPECT_TRUE(folder_prompts.empty());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SerialDialog, ConfirmingANewFolderClosesWithCancelAndStoresIt) {
  chosen_folder = "/srv/serials";
  // Answers the "Save new path" question.
  boxes.answers = {BoxAnswer::kYes};
  DialogRun run;
  Execute(run, [](TFormSerial& form) {
    EXPECT_EQ(form.BtnSetPath->toolTip(), QStringLiteral("Current path for serial-DB:\n/tmp/serials/"));
    QTest::mouseClick(form.BtnSetPath, Qt::LeftButton);
  });
  // A stored folder closes the dialog as cancelled. The serial is not written and `run.ser` keeps
  // 10.
  EXPECT_FALSE(run.result);
  EXPECT_EQ(run.ser, 10);
  ASSERT_EQ(folder_prompts.size(), 1u);
  EXPECT_EQ(folder_prompts[0], "Select new path for serial-DB\r\nLast path: /tmp/serials/");
  EXPECT_EQ(folder_starts[0], "/tmp/serials/");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // A chosen folder without a trailing separator gets '/' added: "/srv/serials" is stored as
  // "/srv/serials/".
  EXPECT_EQ(boxes.boxes[0].text, "Save new path for serial-DB:\r\n/srv/serials/");
  EXPECT_EQ(boxes.boxes[0].caption, "Warning");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kQuestion);
  EXPECT_EQ(serialno::GetDefSerialPath(), "/srv/serials/");
}

// Folders as Windows writes them: the hint and the browse start are the
// file's folder, and a chosen folder that ends in '\\' gets nothing added.
TEST_F(SerialDialog, BackslashFoldersAreFolders) {
  // Already ends in '\\', so it is stored unchanged as "D:\\logs\\".
  chosen_folder = "D:\\logs\\";
  boxes.answers = {BoxAnswer::kYes};
  DialogRun run;
  run.file = "C:\\serials\\VARO-DEMO.serial";
  Execute(run, [](TFormSerial& form) {
    EXPECT_EQ(form.BtnSetPath->toolTip(), QStringLiteral("Current path for serial-DB:\nC:\\serials\\"));
    form.N11->trigger();
  });
  ASSERT_EQ(folder_starts.size(), 1u);
  EXPECT_EQ(folder_starts[0], "C:\\serials\\");
  EXPECT_EQ(folder_prompts[0], "Select new path for serial-DB\r\nLast path: C:\\serials\\");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Save new path for serial-DB:\r\nD:\\logs\\");
  EXPECT_EQ(serialno::GetDefSerialPath(), "D:\\logs\\");
}

TEST_F(SerialDialog, DecliningOrCancellingTheFolderKeepsTheDialogOpen) {
  // The first No declines saving the folder chosen on the second click. The second declines the
  // reset from N21Click.
  boxes.answers = {BoxAnswer::kNo, BoxAnswer::kNo};
  DialogRun run;
  Execute(run, [this](TFormSerial& form) {
    form.BtnSetPathClick();  // folder dialog cancelled: nothing asked
    EXPECT_TRUE(boxes.boxes.empty());
    chosen_folder = "/srv/other/";
    // Now the chooser returns a folder, so the save question is asked and answered No.
    form.BtnSetPathClick();
    form.N21Click();
    EXPECT_TRUE(form.isVisible());
    form.reject();
  });
  EXPECT_EQ(boxes.boxes.size(), 2u);
  // No key is written when every question was declined.
  EXPECT_FALSE(QSettings(QStringLiteral("Korvane"), QStringLiteral("VaroFirmWare"))
                   .contains(QStringLiteral("DefSerialPath")));
}

TEST_F(SerialDialog, ResetClosesWithCancelAndForgetsTheFolder) {
  // Stores a folder first so the reset has something to forget.
  serialno::SetDefSerialPath("/srv/serials/");
  boxes.answers = {BoxAnswer::kYes};
  DialogRun run;
  Execute(run, [](TFormSerial& form) { form.N21->trigger(); });
  EXPECT_FALSE(run.result);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Reset to default path for serial-DB ?");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kWarning);
  // The reset leaves an empty value under the key. GetDefSerialPath then no longer returns the
  // stored folder.
  EXPECT_EQ(QSettings(QStringLiteral("Korvane"), QStringLiteral("VaroFirmWare"))
                .value(QStringLiteral("DefSerialPath")),
            QVariant(QString()));
  EXPECT_NE(serialno::GetDefSerialPath(), "/srv/serials/");
}

TEST_F(SerialDialog, ViewersOpenBesideTheDialogAndCloseWithIt) {
  test::TempDir dir;
  DialogRun run;
  run.file = dir.Path() + "/VARO-DEMO.serial";
  std::ofstream(run.file) << "No 00001:  first\nNo 00002:  second\n";
  // QPointer turns null when its viewer is deleted, so the checks below see each viewer being
  // freed.
  QPointer<TFormSerInfoView> first, second;
  Execute(run, [&](TFormSerial& form) {
    EXPECT_EQ(form.BtnView->toolTip(), QString::fromStdString("Current serial-DB:\n" + run.file));
    QTest::mouseClick(form.BtnView, Qt::LeftButton);
    // Last returns the viewer opened most recently. A second click opens another viewer rather
    // than reusing the first.
    first = TFormSerInfoView::Last();
    QTest::mouseClick(form.BtnView, Qt::LeftButton);
    second = TFormSerInfoView::Last();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(first->isVisible() && second->isVisible());
    EXPECT_EQ(second->windowTitle(), QString::fromStdString("View file: " + run.file));
    EXPECT_EQ(second->Memo1->toPlainText(), QStringLiteral("No 00001:  first\nNo 00002:  second\n"));
    EXPECT_TRUE(second->Memo1->isReadOnly());
    EXPECT_TRUE(form.isVisible());  // the modal dialog stays usable
    form.reject();
    EXPECT_FALSE(second);  // hiding frees the viewer opened last
    EXPECT_TRUE(first);
  });
  EXPECT_FALSE(first);  // the others go with the dialog
}

TEST_F(SerialDialog, ClosingAViewerFreesIt) {
  test::TempDir dir;
  const std::string file = dir.Path() + "/log.serial";
  std::ofstream(file) << "x\n";
  QWidget owner;
  // Opened directly with a plain owner widget, not through the dialog.
  QPointer<TFormSerInfoView> viewer = TFormSerInfoView::doShow(&owner, QString::fromStdString(file), boxes);
  ASSERT_TRUE(viewer);
  viewer->close();
  // Closing only schedules deletion. The viewer is freed once the posted DeferredDelete events are
  // delivered, and Last then returns null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(viewer);
  EXPECT_EQ(TFormSerInfoView::Last(), nullptr);
}

TEST_F(SerialDialog, AFileThatCannotBeReadIsReportedAndOpensNoViewer) {
  DialogRun run;
  run.file = "/nonexistent/VARO-DEMO.serial";
  Execute(run, [](TFormSerial& form) {
    // The file cannot be opened: an error box naming the path is shown, no viewer is created and
    // the dialog stays up.
    QTest::mouseClick(form.BtnView, Qt::LeftButton);
    EXPECT_EQ(TFormSerInfoView::Last(), nullptr);
    EXPECT_TRUE(form.isVisible());
    form.reject();
  });
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].caption, "Error");
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::kError);
  EXPECT_NE(boxes.boxes[0].text.find("/nonexistent/VARO-DEMO.serial"), std::string::npos);
}

}  // namespace
}  // namespace varo::gui

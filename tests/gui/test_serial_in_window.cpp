// The serial-number step after an update started from the window, and Set
// Serial (Alt+F10): the boxes and the dialog are shown on the window's thread
// while the run's own thread waits, and the number reaches the device and
// the log.
#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui_fixture.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

using varo::test::SimProcess;
using varo::test::TempDir;

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes the number it is told to, and notes on which thread it was asked.
class ScriptedSerialDialog : public SerialDialog {
 public:
  bool doExecute(device::TDieselTerminalCOMSearch*, const std::string& aFile, const std::string&,
                 const std::string&, int& aNewSer, std::string& aNewMemo, std::string& aNewHEX, bool) override {
    ++shown;
    onWindowThread = QThread::currentThread() == QApplication::instance()->thread();
    file = aFile;
    proposed = aNewSer;
    aNewSer = number;
    aNewMemo = "bench 3";
    aNewHEX.clear();
    return true;
  }
  int number = 4321;
  int shown = 0;
  int proposed = -1;
  bool onWindowThread = false;
  std::string file;
};

// The window over a simulated device and an empty serial log, idle; the
// dialog writes `number`.
class WindowOverAnEmptyLog {
 public:
  explicit WindowOverAnEmptyLog(int number) : w_((LoaderSettings().clear(), prompts_)) {
    std::ofstream(log_) << "";
    dialog_.number = number;
    w_.SetSerialDialog(&dialog_);
    w_.FormCreate(
        {"/F", WriteTestPackage(dir_.Path() + "/fw.frm", TestImage(1000)), "/P", sim_.PortPath(), "/SF", log_});
  }
  struct Parts {
    SimProcess& sim;
    const std::string& log;
    ScriptedSerialDialog& dialog;
    TFormLoaderMain& w;
  };
  Parts Refs() { return {sim_, log_, dialog_, w_}; }

 private:
  TempDir dir_;
  SimProcess sim_{SimArgs({"--ident", "VARO-DEMO 1.00"})};
  const std::string log_ = dir_.Path() + "/devices.serial";
  ScriptedPrompts prompts_;
  ScriptedSerialDialog dialog_;
  TFormLoaderMain w_;
};

// Alt+F10 starts the run on a thread of its own: the port and the record
// server may keep it waiting, the window goes on. Returns once it is over.
void PressAltF10AndWaitForTheRun(TFormLoaderMain& w, const ScriptedSerialDialog& dialog) {
  QSignalSpy finished(&w, &TFormLoaderMain::SerialFinished);
  QTest::keyClick(&w, Qt::Key_F10, Qt::AltModifier);
  // The dialog needs this thread's events: nothing was asked yet.
  EXPECT_TRUE(w.SerialRunning());
  EXPECT_EQ(dialog.shown, 0);
  EXPECT_FALSE(w.ActionSerial->isEnabled());
  EXPECT_FALSE(w.ActionOpenfile->isEnabled());
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_FALSE(w.SerialRunning());
  EXPECT_TRUE(w.ActionSerial->isEnabled());
}

TEST(SerialInWindow, SerialOptionAfterUpdateAsksOnTheWindowThreadAndWritesTheNumber) {
  LoaderSettings().clear();
  TempDir dir;
  SimProcess sim(SimArgs({"--ident", "VARO-DEMO 1.00"}));
  ScriptedPrompts prompts;
  prompts.answer = BoxAnswer::kYes;  // create the missing log
  bool boxOnWindowThread = false;
  prompts.onBox = [&] { boxOnWindowThread = QThread::currentThread() == QApplication::instance()->thread(); };
  ScriptedSerialDialog dialog;
  const std::string log = dir.Path() + "/devices.serial";

  TFormLoaderMain w(prompts);
  w.SetSerialDialog(&dialog);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(1000)), "/P", sim.PortPath(), "/START",
                "/SERIAL", "/SF", log});

  ASSERT_EQ(prompts.boxes.size(), 2u);
  EXPECT_TRUE(prompts.boxes[0].text.startsWith(QStringLiteral("Serial log-file not found: ")));
  EXPECT_EQ(prompts.boxes[1].text, QStringLiteral("Serial changed"));
  EXPECT_TRUE(boxOnWindowThread);
  EXPECT_EQ(dialog.shown, 1);
  EXPECT_TRUE(dialog.onWindowThread);
  EXPECT_EQ(dialog.file, log);
  EXPECT_EQ(w.ExitCode(), 0) << w.History().join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(sim.State()["serial"], 4321);
  const std::string text = FileText(log);
  EXPECT_NE(text.find("4321"), std::string::npos) << text;
}

TEST(SerialInWindow, WithoutTheSerialOptionAMissingLogSkipsTheStep) {
  LoaderSettings().clear();
  TempDir dir;
  SimProcess sim(SimArgs());
  ScriptedPrompts prompts;
  ScriptedSerialDialog dialog;
  TFormLoaderMain w(prompts);
  w.SetSerialDialog(&dialog);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(1000)), "/P", sim.PortPath(), "/START",
                "/SF", dir.Path() + "/none.serial"});
  EXPECT_EQ(w.ExitCode(), 0);
  EXPECT_EQ(dialog.shown, 0);
  EXPECT_TRUE(prompts.boxes.empty());
}

// A log that cannot be read (here a folder) is reported by its box; the
// device is not numbered, and the update that ran before stays a success.
TEST(SerialInWindow, LogThatCannotBeReadIsReportedAndTheUpdateStaysASuccess) {
  LoaderSettings().clear();
  TempDir dir;
  SimProcess sim(SimArgs({"--ident", "VARO-DEMO 1.00"}));
  const std::string log = dir.Path() + "/folder.serial";
  std::filesystem::create_directory(log);
  ScriptedPrompts prompts;
  ScriptedSerialDialog dialog;
  TFormLoaderMain w(prompts);
  w.SetSerialDialog(&dialog);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(1000)), "/P", sim.PortPath(), "/START",
                "/SERIAL", "/SF", log});
  EXPECT_EQ(w.ExitCode(), 0) << w.History().join(QStringLiteral("\n")).toStdString();
  ASSERT_EQ(prompts.boxes.size(), 1u);
  EXPECT_EQ(prompts.boxes[0].caption, QStringLiteral("Error"));
  EXPECT_TRUE(prompts.boxes[0].text.startsWith(QString::fromStdString("Can't open serial log-file: \r\r" + log)))
      << prompts.boxes[0].text.toStdString();
  EXPECT_EQ(dialog.shown, 0);
  EXPECT_EQ(sim.State()["serial"], 65535);
}

TEST(SerialInWindow, AltF10WritesTheNextNumberOfAnExistingLog) {
  WindowOverAnEmptyLog f(77);
  auto [sim, log, dialog, w] = f.Refs();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  ASSERT_TRUE(w.ActionSerial->isEnabled());
  PressAltF10AndWaitForTheRun(w, dialog);
  EXPECT_EQ(dialog.shown, 1);
  EXPECT_TRUE(dialog.onWindowThread);
  EXPECT_EQ(dialog.proposed, 0);  // an empty log: last + 1, which the dialog shows clamped
  EXPECT_EQ(sim.State()["serial"], 77);
  const std::string text = FileText(log);
  EXPECT_NE(text.find("77"), std::string::npos) << text;
}

// No log yet (a fresh station): Alt+F10 still opens the dialog, which shows
// where the log would be; Write asks to create it, and only then is the
// device numbered.
TEST(SerialInWindow, AltF10WithoutALogOpensTheDialogAndWriteAsksForTheLog) {
  struct Case {
    const char* name;
    BoxAnswer answer;
    bool numbered;
  };
  for (const Case c : {Case{"Yes: created and numbered", BoxAnswer::kYes, true},
                       Case{"No: nothing written", BoxAnswer::kNo, false}}) {
    SCOPED_TRACE(c.name);
    LoaderSettings().clear();
    TempDir dir;
    SimProcess sim(SimArgs({"--ident", "VARO-DEMO 1.00"}));
    const std::string log = dir.Path() + "/devices.serial";
    ScriptedPrompts prompts;
    prompts.answer = c.answer;
    ScriptedSerialDialog dialog;
    dialog.number = 5;
    TFormLoaderMain w(prompts);
    w.SetSerialDialog(&dialog);
    w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(1000)), "/P", sim.PortPath(), "/SF", log});
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    PressAltF10AndWaitForTheRun(w, dialog);
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_EQ(dialog.file, log);
    ASSERT_FALSE(prompts.boxes.empty());
    EXPECT_EQ(prompts.boxes[0].text, QString::fromStdString("Serial log-file not found: \r\n" + log +
                                                            "\r\nCreate new file?"));
    EXPECT_EQ(std::filesystem::exists(log), c.numbered);
    EXPECT_EQ(sim.State()["serial"], c.numbered ? 5 : 65535);
    EXPECT_EQ(HistoryHas(w, QString::fromStdString("Error: no serial-DB " + log + "; serial not written")),
              !c.numbered)
        << w.History().join(QStringLiteral("\n")).toStdString();
  }
}

// One window asks for a log once; a log it has used that then goes away is
// not made again (the numbers would start over): Write refuses, loudly.
TEST(SerialInWindow, ALogTheWindowUsedThatWentAwayStopsNumbering) {
  LoaderSettings().clear();
  TempDir dir;
  SimProcess sim(SimArgs({"--ident", "VARO-DEMO 1.00"}));
  const std::string log = dir.Path() + "/devices.serial";
  ScriptedPrompts prompts;
  prompts.answer = BoxAnswer::kYes;
  ScriptedSerialDialog dialog;
  dialog.number = 5;
  TFormLoaderMain w(prompts);
  w.SetSerialDialog(&dialog);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(1000)), "/P", sim.PortPath(), "/SF", log});
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  PressAltF10AndWaitForTheRun(w, dialog);
  ASSERT_TRUE(std::filesystem::exists(log));
  EXPECT_EQ(sim.State()["serial"], 5);

  std::filesystem::remove(log);  // moved away, a share not mounted
  prompts.boxes.clear();
  dialog.number = 6;
  dialog.shown = 0;
  PressAltF10AndWaitForTheRun(w, dialog);
  EXPECT_EQ(dialog.shown, 1) << "the dialog still shows where the log was";
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(sim.State()["serial"], 5);
  const QString asked = QString::fromStdString("Serial log-file not found: \r\n" + log + "\r\nCreate new file?");
  for (const auto& box : prompts.boxes) EXPECT_NE(box.text, asked);
  ASSERT_FALSE(prompts.boxes.empty());
  EXPECT_TRUE(prompts.boxes.back().text.contains(QStringLiteral("has disappeared since"))) << prompts.boxes.back().text.toStdString();
  EXPECT_TRUE(HistoryHas(w, QString::fromStdString("Error: serial-DB " + log +
                                                   " has disappeared since this program used it; no serial is "
                                                   "written until it is back or another log is chosen")))
      << w.History().join(QStringLiteral("\n")).toStdString();
}

// A close request while a number is being written waits for the write: the
// window closes once the run is over, with the number in the device and log.
TEST(SerialInWindow, CloseDuringSetSerialClosesOnceTheNumberIsWritten) {
  WindowOverAnEmptyLog f(31);
  auto [sim, log, dialog, w] = f.Refs();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QSignalSpy finished(&w, &TFormLoaderMain::SerialFinished);
  w.ActionSerial->trigger();
  ASSERT_TRUE(w.SerialRunning());
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(sim.State()["serial"], 31);
  const std::string text = FileText(log);
  EXPECT_NE(text.find("31"), std::string::npos) << text;
}

}  // namespace
}  // namespace varo::gui::test

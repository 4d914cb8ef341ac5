// Detection in the window: the searching state while a run is on, the find in
// the port field and the history, a close request that only stops the run,
// and a window that handles its events while a probe waits for a device.
#include <QAction>

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "gui_fixture.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

using varo::test::SimProcess;
using varo::test::TempDir;

class DetectionWindow : public ::testing::Test {
 protected:
  void SetUp() override { LoaderSettings().clear(); }
  TempDir dir;
  ScriptedPrompts prompts;
};

// What the window looked like at one moment of a run.
struct Seen {
  bool stopDetectEnabled = false, detectEnabled = true, f3OnStop = false, bold = false, timer = true;
  bool sendEnabled = true, stopEnabled = true, portEdit = true, portList = true, buttons = false, busy = false;
  QString caption;
};

Seen Look(TFormLoaderMain& w) {
  Seen s;
  s.stopDetectEnabled = w.ActionStopDetect->isEnabled();
  s.detectEnabled = w.ActionDetect->isEnabled();
  s.f3OnStop = w.ActionStopDetect->shortcut() == QKeySequence(Qt::Key_F3) && w.ActionDetect->shortcut().isEmpty();
  s.bold = w.BtnDetect->font().bold();
  s.timer = w.Timer1->isActive();
  s.sendEnabled = w.ActionSend->isEnabled();
  s.stopEnabled = w.ActionStop->isEnabled();
  s.portEdit = w.EditPort->isEnabled();
  s.portList = w.ListBoxPort->isEnabled();
  s.buttons = w.ButtonsActive() && w.ActionOpenfile->isEnabled() && w.ActionSerial->isEnabled();
  s.busy = QApplication::overrideCursor() != nullptr && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
  s.caption = w.BtnDetect->text();
  return s;
}

TEST_F(DetectionWindow, SearchingStateWhileProbingThenTheFindInPortFieldAndHistory) {
  SimProcess sim({"--ident", "VARO-DEMO 1.00", "--serial", "1234"});
  std::vector<Seen> during;
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(500)), "/P", sim.PortPath()});
  // Looks at the window each time the run changes the port field: it empties
  // it at the start and shows the find after the probe.
  QObject::connect(w.EditPort, &QLineEdit::textChanged, &w, [&] { during.push_back(Look(w)); });
  w.ActionDetect->trigger();
  ASSERT_TRUE(WaitForDetectionEnd(w));

  ASSERT_FALSE(during.empty());
  const Seen& s = during.back();
  EXPECT_TRUE(s.stopDetectEnabled);
  EXPECT_FALSE(s.detectEnabled);
  EXPECT_TRUE(s.f3OnStop);
  EXPECT_TRUE(s.bold);
  EXPECT_FALSE(s.timer);
  EXPECT_FALSE(s.sendEnabled);
  EXPECT_FALSE(s.stopEnabled);
  EXPECT_FALSE(s.portEdit);
  EXPECT_FALSE(s.portList);
  EXPECT_TRUE(s.buttons);
  EXPECT_TRUE(s.busy);
  EXPECT_EQ(s.caption, QStringLiteral("Cancel (F3) - ") + QString::fromStdString(sim.PortPath()));

  // Idle again, with the device in the port field and the history.
  EXPECT_FALSE(w.SearchMode());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(w.BtnDetect->text(), QStringLiteral("Detect (F3)"));
  EXPECT_FALSE(w.BtnDetect->font().bold());
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_TRUE(w.ActionDetect->isEnabled());
  EXPECT_EQ(w.ActionDetect->shortcut(), QKeySequence(Qt::Key_F3));
  EXPECT_EQ(w.ExitCode(), 0);
  EXPECT_TRUE(HistoryHas(w, QStringLiteral("Device detected at port: ") + QString::fromStdString(sim.PortPath()) +
                                QStringLiteral(" ")));
  EXPECT_EQ(w.EditPort->text(),
            QString::fromStdString(sim.PortPath()) + QStringLiteral(" - VARO-DEMO 1.00s/n:1234"));
  // The find is no row of the system's list: nothing selected, but the port
  // it was found on stays the current port, ready for F5.
  EXPECT_EQ(w.PortName(), QString::fromStdString(sim.PortPath()));
  EXPECT_TRUE(w.ActionSend->isEnabled());
}

TEST_F(DetectionWindow, CloseDuringDetectionStopsItAndASecondCloseCloses) {
  SimProcess sim({"--ident", "VARO-DEMO 1.00"});
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(500)), "/P", sim.PortPath()});
  w.ActionDetect->trigger();
  // Before any port: the run's thread first needs the window to hand it the
  // port list, and the window has handled no event yet.
  const bool firstClose = w.close();
  ASSERT_TRUE(WaitForDetectionEnd(w));

  EXPECT_FALSE(firstClose);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.SearchMode());
  EXPECT_EQ(sim.State()["frames_received"], 0);  // no port was probed
  EXPECT_TRUE(HistoryHas(w, QStringLiteral("No device found")));
  EXPECT_EQ(w.ExitCode(), 2);
  EXPECT_TRUE(w.close());
  EXPECT_TRUE(w.TerminateRequested());
}

TEST_F(DetectionWindow, F3CancelsARunningDetection) {
  SimProcess sim({"--ident", "VARO-DEMO 1.00"});
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(500)), "/P", sim.PortPath()});
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_F3);
  EXPECT_TRUE(w.SearchMode());
  QTest::keyClick(&w, Qt::Key_F3);  // before any port, as above
  ASSERT_TRUE(WaitForDetectionEnd(w));
  EXPECT_FALSE(w.SearchMode());
  EXPECT_EQ(sim.State()["frames_received"], 0);
  EXPECT_TRUE(HistoryHas(w, QStringLiteral("No device found")));
}

TEST_F(DetectionWindow, WindowHandlesEventsWhileAProbeWaitsAndF3DuringItStopsTheRun) {
  // Silent to the register protocol; its login would be heard in the bootloader pass.
  SimProcess loader(SimArgs({"--start-in-bootloader"}));
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(500)), "/P", loader.PortPath()});
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QSignalSpy finished(&w, &TFormLoaderMain::DetectionFinished);
  w.ActionDetect->trigger();
  const QString probing = QStringLiteral("Cancel (F3) - ") + QString::fromStdString(loader.PortPath());
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.BtnDetect->text() == probing; }, 60000));

  // The register probe waits for an answer that never comes; meanwhile a
  // queued call reaches the window.
  bool ran = false, searching = false;
  QMetaObject::invokeMethod(&w, [&] { ran = true; searching = w.SearchMode(); }, Qt::QueuedConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 60000));
  EXPECT_TRUE(searching);
  EXPECT_EQ(finished.count(), 0);

  QTest::keyClick(&w, Qt::Key_F3);
  // Idle at once; the probe under way still ends, and until then F3 starts nothing.
  EXPECT_FALSE(w.SearchMode());
  EXPECT_EQ(w.BtnDetect->text(), QStringLiteral("Detect (F3)"));
  EXPECT_TRUE(w.DetectionRunning());
  EXPECT_FALSE(w.ActionDetect->isEnabled());
  QTest::keyClick(&w, Qt::Key_F3);
  EXPECT_FALSE(w.SearchMode());

  ASSERT_TRUE(finished.count() == 1 || finished.wait(60000));
  EXPECT_EQ(finished.count(), 1);
  // The cancelled register pass is not followed by the bootloader pass.
  EXPECT_TRUE(HistoryHas(w, QStringLiteral("No device found")));
  EXPECT_FALSE(HistoryHas(w, QStringLiteral("Device detected at port: ") + QString::fromStdString(loader.PortPath()) +
                                 QStringLiteral(" ")));
  EXPECT_EQ(w.ExitCode(), 2);
  EXPECT_TRUE(w.ActionDetect->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace varo::gui::test

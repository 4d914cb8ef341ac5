// Detection in the window: the searching state while a run is on, the find in
// the port field and the history, and a close request that only stops the run.
#include <QAction>

#include <algorithm>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <QTest>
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
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(500)), "/P", sim.PortPath()});
  std::vector<Seen> during;
  // Looks at the window each time the run lets it handle its events.
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] { during.push_back(Look(w)); });
  look.start(0);
  w.ActionDetect->trigger();
  look.stop();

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
  const QString probing = QStringLiteral("Cancel (F3) - ") + QString::fromStdString(sim.PortPath());
  EXPECT_TRUE(std::any_of(during.begin(), during.end(), [&](const Seen& x) { return x.caption == probing; }));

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
  // The find is no row of the system's list: nothing selected, and the port
  // name stays empty, so there is nothing to update yet.
  EXPECT_EQ(w.PortName(), QString());
  EXPECT_FALSE(w.ActionSend->isEnabled());
}

TEST_F(DetectionWindow, CloseDuringDetectionStopsItAndASecondCloseCloses) {
  SimProcess sim({"--ident", "VARO-DEMO 1.00"});
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(500)), "/P", sim.PortPath()});
  bool firstClose = true;
  // Runs at the run's first look at the window's events, before any port.
  QTimer::singleShot(0, &w, [&] { firstClose = w.close(); });
  w.ActionDetect->trigger();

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
  QTimer::singleShot(0, &w, [&] { QTest::keyClick(&w, Qt::Key_F3); });
  QTest::keyClick(&w, Qt::Key_F3);
  EXPECT_FALSE(w.SearchMode());
  EXPECT_EQ(sim.State()["frames_received"], 0);
  EXPECT_TRUE(HistoryHas(w, QStringLiteral("No device found")));
}

}  // namespace
}  // namespace varo::gui::test

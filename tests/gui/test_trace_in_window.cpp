// The window's port trace switch: reached by right-click, the file asked for
// through the window's prompts, the traffic of the runs while it is on, and
// the errors of a file that cannot be written.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QListView>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "gui/history_combo.h"
#include "gui_fixture.h"
#include "serial/port_trace.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

using varo::test::SimProcess;
using varo::test::TempDir;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Right-clicks the widget and clicks the action in the menu that opens;
// false when the menu did not offer it.
bool TriggerFromContextMenu(QWidget* widget, QAction* action) {
  bool offered = false;
  QTimer::singleShot(0, widget, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    offered = menu->actions().contains(action);
    if (offered) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    else menu->close();
  });
  // A list takes the mouse on its viewport.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(widget)) widget = area->viewport();
  const QPoint at = widget->rect().center();
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
  QApplication::sendEvent(widget, &event);
  return offered;
}

TEST(TraceInWindow, SwitchTracesTheRunsWhileOnAndReportsAFileItCannotOpen) {
  LoaderSettings().clear();
  TempDir dir;
  SimProcess sim(SimArgs());
  ScriptedPrompts prompts;
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(1000)), "/P", sim.PortPath()});
  ASSERT_TRUE(w.ActionTrace->isCheckable());
  EXPECT_EQ(w.ActionTrace->text(), QStringLiteral("Trace port traffic..."));

  // The dialog cancelled: nothing starts.
  ASSERT_TRUE(TriggerFromContextMenu(w.ListBoxPort, w.ActionTrace));
  EXPECT_EQ(prompts.traceStarts.size(), 1);
  EXPECT_FALSE(w.ActionTrace->isChecked());
  EXPECT_EQ(serial::ProgramTrace(), nullptr);

  // A file in a missing folder: its error in the history, the switch stays off.
  const std::string missing = dir.Path() + "/no-such-folder/trace.log";
  prompts.traceAnswer = QString::fromStdString(missing);
  ASSERT_TRUE(w.ExecuteAction(w.ActionTrace));
  EXPECT_FALSE(w.ActionTrace->isChecked());
  EXPECT_EQ(serial::ProgramTrace(), nullptr);
  EXPECT_TRUE(w.History().front().contains(QString::fromStdString(missing))) << w.History().front().toStdString();

  // On from the history's menu: the update's traffic both ways lands in the file.
  const std::string trace = dir.Path() + "/trace.log";
  prompts.traceAnswer = QString::fromStdString(trace);
  ASSERT_TRUE(TriggerFromContextMenu(w.ComboBoxMSG, w.ActionTrace));
  ASSERT_TRUE(w.ActionTrace->isChecked());
  ASSERT_NE(serial::ProgramTrace(), nullptr);
  EXPECT_EQ(serial::ProgramTrace()->Path(), trace);
  ASSERT_TRUE(w.ExecuteAction(w.ActionSend));
  ASSERT_EQ(w.ExitCode(), 0) << w.History().join(QStringLiteral("\n")).toStdString();
  const std::string traced = ReadAll(trace);
  EXPECT_NE(traced.find("Port " + sim.PortPath()), std::string::npos) << traced.substr(0, 2000);
  EXPECT_NE(traced.find("\n  Wr "), std::string::npos);
  EXPECT_NE(traced.find("\n  Rd "), std::string::npos);

  // Off: the next update goes untraced; the dialog then offers the last file.
  ASSERT_TRUE(w.ExecuteAction(w.ActionTrace));
  EXPECT_FALSE(w.ActionTrace->isChecked());
  EXPECT_EQ(serial::ProgramTrace(), nullptr);
  SimProcess second(SimArgs());
  w.SetPortName(QString::fromStdString(second.PortPath()));
  ASSERT_TRUE(w.ExecuteAction(w.ActionSend));
  ASSERT_EQ(w.ExitCode(), 0) << w.History().join(QStringLiteral("\n")).toStdString();
  EXPECT_EQ(ReadAll(trace), traced);
  prompts.traceAnswer.clear();
  ASSERT_TRUE(w.ExecuteAction(w.ActionTrace));
  EXPECT_EQ(prompts.traceStarts.back(), QString::fromStdString(trace));
}

// A trace left on ends with the window, so later ports go untraced.
TEST(TraceInWindow, ClosingTheWindowStopsTheTrace) {
  LoaderSettings().clear();
  TempDir dir;
  ScriptedPrompts prompts;
  prompts.traceAnswer = QString::fromStdString(dir.Path() + "/trace.log");
  {
    TFormLoaderMain w(prompts);
    ASSERT_TRUE(w.ExecuteAction(w.ActionTrace));
    ASSERT_NE(serial::ProgramTrace(), nullptr);
  }
  EXPECT_EQ(serial::ProgramTrace(), nullptr);
}

}  // namespace
}  // namespace varo::gui::test

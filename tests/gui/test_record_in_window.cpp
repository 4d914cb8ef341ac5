// The production record in the window: an update leaves a row with what
// detection read of the device, and "Production record..." shows the rows,
// narrows them with its filter box and exports what it shows as CSV.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <sstream>

#include "gui/record_dialog.h"
#include "gui_fixture.h"
#include "record/production_record.h"
#include "record/record_location.h"
#include "record/record_queries.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

using varo::test::SimProcess;
using varo::test::TempDir;

class RecordInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    LoaderSettings().clear();
    std::filesystem::remove(record::DefaultRecordFile());
  }
  static record::ProductionRecord Record() { return record::ProductionRecord(record::ResolveRecordLocation()); }
  TempDir dir;
  ScriptedPrompts prompts;
};

QAction* ContextAction(QWidget* w, const QString& text) {
  for (QAction* a : w->actions())
    if (a->text() == text) return a;
  return nullptr;
}

std::string ReadFile(const QString& path) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(RecordInWindow, AnUpdateLeavesARowWithWhatDetectionRead) {
  SimProcess sim(SimArgs({"--serial", "4711"}));
  const std::string pkg = WriteTestPackage(dir.Path() + "/fw.frm", TestImage(700));
  {
    TFormLoaderMain w(prompts);
    w.FormCreate({"/F", pkg, "/P", sim.PortPath()});
    w.ActionDetect->trigger();
    ASSERT_TRUE(WaitForDetectionEnd(w));
    ASSERT_TRUE(HistoryHas(w, QStringLiteral("Device detected at port: ") + QString::fromStdString(sim.PortPath()) +
                                  QStringLiteral(" ")))
        << w.History().join(QStringLiteral("\n")).toStdString();
    // A port outside the system's list is named again for the update (as /P does).
    w.SetPortName(QString::fromStdString(sim.PortPath()));
    // The action follows the window's state on its next update.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.ActionSend->isEnabled(); }, 5000));
    w.ActionSend->trigger();
    ASSERT_TRUE(w.SendProcessed());
    ASSERT_TRUE(WaitForSendEnd(w));
    EXPECT_EQ(w.ExitCode(), 0);
  }
  const auto rows = Record().Updates({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].port, sim.PortPath());
  EXPECT_EQ(rows[0].outcome, "updated");
  EXPECT_EQ(rows[0].device_ident, "VARO-DEMO 1.00");
  EXPECT_EQ(rows[0].device_serial, 4711);
  EXPECT_EQ(rows[0].package_file, pkg);
  EXPECT_EQ(rows[0].package_version, "Test firmware 2.0");
  EXPECT_EQ(rows[0].blocks, 6);
  EXPECT_EQ(rows[0].closing_report, "update success.");
}

TEST_F(RecordInWindow, TheDialogFiltersAndExportsWhatItShows) {
  {
    auto rec = Record();
    for (const char* port : {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"}) {
      record::UpdateRow r;
      r.id = record::NewRowId();
      r.started_at = r.ended_at = "2026-12-15T10:00:00.000Z";
      r.station = "bench";
      r.operator_name = "anna";
      r.program_version = "4.2";
      r.port = port;
      r.outcome = std::string(port) == "/dev/ttyUSB1" ? "failed" : "updated";
      rec.Add(r);
    }
  }
  TFormLoaderMain w(prompts);
  QListView* list = w.findChild<QListView*>();
  ASSERT_NE(list, nullptr);
  QAction* action = ContextAction(list, QStringLiteral("Production record..."));
  ASSERT_NE(action, nullptr) << "on the port list's right-click menu";
  action->trigger();
  auto* dialog = w.findChild<RecordDialog*>(QStringLiteral("RecordDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  // The rows are read off the window's thread and arrive as an event.
  QSignalSpy loaded(dialog, &RecordDialog::Loaded);
  ASSERT_TRUE(loaded.wait(60000));
  EXPECT_EQ(dialog->ShownRows(), 3);

  QTest::keyClicks(dialog->FilterBox(), QStringLiteral("usb1"));
  EXPECT_EQ(dialog->ShownRows(), 1);
  EXPECT_EQ(dialog->Table()->model()->index(0, 8).data().toString(), QStringLiteral("failed"));

  prompts.csvAnswer = QString::fromStdString(dir.Path() + "/out.csv");
  auto* exportButton = dialog->findChild<QPushButton*>(QStringLiteral("ExportCsv"));
  ASSERT_NE(exportButton, nullptr);
  QTest::mouseClick(exportButton, Qt::LeftButton);
  const std::string csv = ReadFile(prompts.csvAnswer);
  EXPECT_EQ(csv.rfind("id,started_at,", 0), 0u) << csv;
  EXPECT_NE(csv.find(",/dev/ttyUSB1,"), std::string::npos);
  EXPECT_EQ(csv.find(",/dev/ttyUSB0,"), std::string::npos) << "only the rows shown";
  EXPECT_TRUE(dialog->Status()->text().contains(QStringLiteral("1 rows written")));

  // Cancelling the file dialog writes nothing.
  dialog->FilterBox()->clear();
  EXPECT_EQ(dialog->ShownRows(), 3);
  prompts.csvAnswer.clear();
  QTest::mouseClick(exportButton, Qt::LeftButton);
  EXPECT_EQ(prompts.csvStarts.size(), 2);
  EXPECT_EQ(ReadFile(QString::fromStdString(dir.Path() + "/out.csv")), csv);
}

TEST_F(RecordInWindow, ARecordThatCannotBeReadIsShownNotHidden) {
  RecordDialog dialog([]() -> std::vector<record::UpdateRow> { throw record::RecordError("disk on fire"); },
                      [] { return QString(); });
  QSignalSpy loaded(&dialog, &RecordDialog::Loaded);
  ASSERT_TRUE(loaded.wait(60000));
  EXPECT_EQ(dialog.ShownRows(), 0);
  EXPECT_TRUE(dialog.Status()->text().contains(QStringLiteral("disk on fire")));
}

}  // namespace
}  // namespace varo::gui::test

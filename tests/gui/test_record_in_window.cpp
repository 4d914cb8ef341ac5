// The production record in the window: an update leaves a row with what
// detection read of the device, and "Production record..." shows the rows,
// narrows them with its filter box and exports what it shows as CSV.
#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <optional>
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

// What the record says at start-up reaches the history that FormCreate
// starts afresh: a record that cannot be written, a password taken out.
TEST_F(RecordInWindow, StartUpLinesOutliveTheHistoryReset) {
  const std::string notADatabase = dir.Path() + "/record.sqlite";
  std::ofstream(notADatabase) << "this is no SQLite database, and long enough to show it.............";
  struct Case {
    const char* name;
    const char* key;
    std::string value;
    QString expected;
  };
  const Case cases[] = {
      {"record that cannot be written", "ProductionRecordFile", notADatabase,
       QStringLiteral("; nothing will be recorded")},
      {"password in the server address", "ProductionRecordServer",
       "postgresql://tech:secret@127.0.0.1:1/record?connect_timeout=1",
       QStringLiteral("the record server's connection string held a password")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoaderSettings().clear();
    LoaderSettings().setValue(QString::fromLatin1(c.key), QString::fromStdString(c.value));
    TFormLoaderMain w(prompts);
    // The record is asked on a thread of its own; its lines come as an event.
    QSignalSpy shown(&w, &TFormLoaderMain::RecordStartLinesShown);
    w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/fw.frm", TestImage(700))});
    if (shown.isEmpty()) {
      ASSERT_TRUE(shown.wait(60000));
    }
    EXPECT_FALSE(w.History().filter(c.expected).isEmpty()) << w.History().join(QStringLiteral("\n")).toStdString();
    EXPECT_FALSE(w.History().join(QStringLiteral("\n")).contains(QStringLiteral("secret")));
  }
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

// F5 without a detection first: the run asks the device who it is just before
// its reset. A device that fails leaves the last history line saying what to do.
TEST_F(RecordInWindow, AnUpdateWithoutDetectionKnowsTheUnit) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    const char* outcome;
    std::optional<int> serial;
    bool leftWaiting;
  };
  const Case cases[] = {
      {"a good device", {}, "updated", 4712, false},
      {"a device that never answers its reset", {"--ignore-reset"}, "failed", 4712, true},
  };
  const std::string pkg = WriteTestPackage(dir.Path() + "/fw.frm", TestImage(300));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(record::DefaultRecordFile());
    std::vector<std::string> args = {"--serial", "4712"};
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    SimProcess sim(SimArgs(args));
    QStringList history;
    {
      TFormLoaderMain w(prompts);
      w.FormCreate({"/F", pkg, "/P", sim.PortPath()});
      ASSERT_TRUE(QTest::qWaitFor([&] { return w.ActionSend->isEnabled(); }, 5000));
      w.ActionSend->trigger();
      ASSERT_TRUE(WaitForSendEnd(w));
      history = w.History();
    }
    const auto rows = Record().Updates({});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, c.outcome);
    EXPECT_EQ(rows[0].device_ident, "VARO-DEMO 1.00");
    EXPECT_EQ(rows[0].device_serial, c.serial);
    ASSERT_FALSE(history.isEmpty());
    EXPECT_EQ(history.front().contains(QStringLiteral("may be left waiting in its bootloader: switch its power off "
                                                      "and on, then update it again")),
              c.leftWaiting)
        << history.join(QStringLiteral("\n")).toStdString();
  }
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
  EXPECT_EQ(dialog->Table()->model()->index(0, 3).data().toString(), QStringLiteral("failed"));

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

// Columns as wide as their widest text, the unit and its outcome in sight in
// the dialog's first size; the serial-number events a switch away.
TEST_F(RecordInWindow, TheViewerFitsItsColumnsAndShowsSerialEvents) {
  std::vector<record::UpdateRow> updates;
  for (const char* outcome : {"updated", "cancelled", "failed"}) {
    record::UpdateRow r;
    r.id = record::NewRowId();
    r.started_at = r.ended_at = "2026-12-15T10:00:00.000Z";
    r.station = "bench";
    r.port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZP2Q-if00-port0";
    r.device_ident = "VARO-DEMO 1.00";
    r.device_serial = 4711;
    r.outcome = outcome;
    r.error = std::string(outcome) == "failed" ? "Frame 4 ACK time out \r\nCCC" : "";
    updates.push_back(r);
  }
  record::SerialRow serial;
  serial.id = record::NewRowId();
  serial.at = "2026-12-15T11:00:00.000Z";
  serial.port = "/dev/ttyUSB0";
  serial.device_ident = "VARO-DEMO 1.00";
  serial.serial_after = 4711;
  serial.outcome = "changed";
  RecordDialog dialog([&] { return updates; }, [] { return QString(); });
  dialog.SetSerialSource([&] { return std::vector<record::SerialRow>{serial}; });
  // Rows are read off the window's thread; each read ends with Loaded.
  QSignalSpy loaded(&dialog, &RecordDialog::Loaded);
  const auto waitForRows = [&] {
    if (loaded.isEmpty()) {
      ASSERT_TRUE(loaded.wait(60000));
    }
    loaded.clear();
  };
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  waitForRows();

  QTableView* table = dialog.Table();
  const QFontMetrics metrics(table->font());
  for (int row = 0; row < dialog.ShownRows(); ++row) {
    for (int column = 0; column < table->model()->columnCount(); ++column) {
      const QString text = table->model()->index(row, column).data().toString();
      SCOPED_TRACE(text.toStdString());
      EXPECT_FALSE(text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) << "one line per cell";
      EXPECT_GE(table->columnWidth(column), metrics.horizontalAdvance(text)) << "column " << column;
    }
  }
  const auto header = [&](const QString& name) {
    for (int c = 0; c < table->model()->columnCount(); ++c)
      if (table->model()->headerData(c, Qt::Horizontal).toString() == name) return c;
    return -1;
  };
  for (const QString& name : {QStringLiteral("Device"), QStringLiteral("S/N"), QStringLiteral("Outcome"),
                             QStringLiteral("Error")}) {
    SCOPED_TRACE(name.toStdString());
    const int column = header(name);
    ASSERT_GE(column, 0);
    EXPECT_LT(table->columnViewportPosition(column) + table->columnWidth(column), table->viewport()->width())
        << "in sight without scrolling";
  }

  EXPECT_FALSE(dialog.ShowsSerialEvents());
  dialog.SerialsSwitch()->click();
  EXPECT_TRUE(dialog.ShowsSerialEvents());
  waitForRows();
  ASSERT_EQ(dialog.ShownRows(), 1);
  ASSERT_EQ(header(QStringLiteral("S/N after")), 3);
  EXPECT_EQ(table->model()->index(0, 3).data().toInt(), 4711);
  QTest::keyClicks(dialog.FilterBox(), QStringLiteral("changed"));
  EXPECT_EQ(dialog.ShownRows(), 1);
  const QString csv = QString::fromStdString(dir.Path() + "/serials.csv");
  EXPECT_TRUE(dialog.ExportCsv(csv).isEmpty());
  EXPECT_NE(ReadFile(csv).find(",/dev/ttyUSB0,"), std::string::npos) << "the serial events exported";
  dialog.UpdatesSwitch()->click();
  EXPECT_FALSE(dialog.ShowsSerialEvents());
  waitForRows();
  dialog.FilterBox()->clear();
  EXPECT_EQ(dialog.ShownRows(), 3);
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

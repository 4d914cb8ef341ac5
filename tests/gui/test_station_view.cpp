// The window's station mode driven through its widgets against simulated
// devices plugged into slots: the tiles, their counts and the shift's totals.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "gui/station_tile.h"
#include "gui/station_view.h"
#include "gui_fixture.h"
#include "record/production_record.h"
#include "record/record_location.h"
#include "record/sqlite_connection.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

// Time limit in milliseconds for every wait in this file; a wait that runs past one minute fails
// its assertion.
constexpr int kPatienceMs = 60000;

// One step of the plug sequence: the slot a new simulated device appears on, the simulator options
// it starts with, and the result its tile must then show.
struct Plug {
  QString slot;
  std::vector<std::string> faults;
  QString result;  // "PASS" or "FAIL"
};

// Each test gets a fresh temporary folder, a package built from a 2500-byte test image and loaded,
// and a StationSetup whose serial log and record both point into that folder.
class StationViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string fw = WriteTestPackage(dir_.Path() + "/fw.frm", TestImage(2500));
    // The load must succeed, or every later check would run without firmware; the empty callback
    // drops the loader's messages.
    ASSERT_TRUE(LoadConfigBin(fw, package_, [](const std::string&) {}));
    base_.serial.log_file = dir_.Path() + "/units.serial";
    // Tests that need the missing-log question switch CheckCreateLog off themselves.
    base_.serial.create_log = true;
    base_.record = dir_.Path() + "/record.sqlite";
  }
  // Link path a slot's device appears under; for example slot "A" gives "<folder>/slot-A", which
  // the pattern test matches with "slot-*".
  std::string SlotPath(const QString& slot) const { return dir_.Path() + "/slot-" + slot.toStdString(); }
  // Starts a simulator with the given options plus --link to the slot's path. Destroying the
  // returned pointer unplugs the device: the tile then goes back to "empty", as the six-device
  // test waits for.
  std::unique_ptr<varo::test::SimProcess> PlugIn(const QString& slot, std::vector<std::string> faults) {
    auto args = SimArgs(std::move(faults));
    args.push_back("--link");
    args.push_back(SlotPath(slot));
    return std::make_unique<varo::test::SimProcess>(args);
  }

  varo::test::TempDir dir_;
  PackageRef package_;
  StationSetup base_;
};

// Three slots, six devices plugged in one after another, two per slot; C's first device reports a
// failure, so the shift ends at PASS 5, FAIL 1.
TEST_F(StationViewTest, SixDevicesThroughThreeTiles) {
  StationView view(package_, base_);
  QStringList history;
  QObject::connect(&view, &StationView::HistoryLine, [&history](const QString& l) { history << l; });
  view.show();
  // The view can open with slots from an earlier start already in the field, so it is emptied
  // before typing.
  view.EditSlots->clear();
  // Types "A=<path> B=<path> C=<path>" key by key, as an operator would.
  QTest::keyClicks(view.EditSlots, QString::fromStdString("A=" + SlotPath("A") + " B=" + SlotPath("B") + " C=" +
                                                          SlotPath("C")));
  // With serial numbers on, each passing tile's detail reads "serial ...", which the loop below
  // collects.
  view.CheckSerial->setChecked(true);
  QTest::mouseClick(view.BtnStart, Qt::LeftButton);
  // The view counts as running as soon as Start is clicked; the tiles themselves appear later, so
  // the next lines wait for them.
  ASSERT_TRUE(view.Running());
  EXPECT_EQ(view.BtnStart->text(), QStringLiteral("Stop"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("A") && view.Tile("B") && view.Tile("C"); }, kPatienceMs));
  // The tiles stand in the slots' order and share the width, whichever slot spoke first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("A")->isVisible() && view.Tile("B")->isVisible(); }, kPatienceMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("C")->isVisible(); }, kPatienceMs));
  // Activating the layout brings positions and widths up to date before they are compared.
  view.layout()->activate();
  EXPECT_LT(view.Tile("A")->x(), view.Tile("B")->x());
  EXPECT_LT(view.Tile("B")->x(), view.Tile("C")->x());
  EXPECT_EQ(view.Tile("A")->width(), view.Tile("C")->width());

  // Expected counts per slot after each step: A goes 1/0 then 2/0, B the same, C goes 0/1 then
  // 1/1.
  const std::vector<Plug> plugs = {
      {"A", {}, "PASS"}, {"B", {}, "PASS"}, {"C", {"--report-fail"}, "FAIL"},
      {"A", {}, "PASS"}, {"B", {}, "PASS"}, {"C", {}, "PASS"},
  };
  // The live simulator for each slot; replacing an entry would unplug the device it held.
  std::map<QString, std::unique_ptr<varo::test::SimProcess>> plugged;
  // Expected pass and fail counts per slot, built up step by step alongside the tiles.
  std::map<QString, std::pair<int, int>> counts;
  // Detail texts of the passing tiles; each one should differ.
  std::set<QString> serials;
  for (const auto& p : plugs) {
    SCOPED_TRACE(p.slot.toStdString() + " " + p.result.toStdString());
    SlotTile* tile = view.Tile(p.slot);
    // A slot that still holds a device: its tile asks for removal, and that device was updated
    // exactly once. It is then unplugged, and the tile must read "empty" with no removal prompt
    // before the next device goes in.
    if (plugged.count(p.slot) != 0) {
      EXPECT_EQ(tile->RemoveText(), QStringLiteral("remove device"));
      EXPECT_EQ(plugged[p.slot]->FinalState()["updates"], 1) << "a device left in was updated again";
      plugged.erase(p.slot);
      ASSERT_TRUE(QTest::qWaitFor([&] { return tile->StateText() == QStringLiteral("empty"); }, kPatienceMs));
      EXPECT_EQ(tile->RemoveText(), QString());
    }
    plugged[p.slot] = PlugIn(p.slot, p.faults);
    // The first lookup of a slot creates a 0/0 pair, and the conditional picks which counter to
    // increment.
    auto& [pass, fail] = counts[p.slot];
    (p.result == QStringLiteral("PASS") ? pass : fail)++;
    // For example, C's second device expects "PASS 1  FAIL 1", with two spaces between the parts.
    const QString expected = QStringLiteral("PASS %1  FAIL %2").arg(pass).arg(fail);
    // The counts change only once this device's result is in, so waiting on them rather than on
    // the state text keeps the state, colour and detail checks from reading an earlier step.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->CountsText() == expected; }, kPatienceMs))
        << tile->CountsText().toStdString() << " / " << tile->StateText().toStdString();
    EXPECT_EQ(tile->StateText(), p.result);
    EXPECT_EQ(tile->Colour(), SlotStateColour(p.result == QStringLiteral("PASS") ? SlotState::kPass : SlotState::kFail));
    if (p.result == QStringLiteral("PASS")) {
      EXPECT_TRUE(tile->DetailText().startsWith(QStringLiteral("serial "))) << tile->DetailText().toStdString();
      serials.insert(tile->DetailText());
    } else {
      EXPECT_EQ(tile->DetailText(), QStringLiteral("Error!!! Update interrupted"));
    }
  }
  // The five passing details are distinct strings only if each pass got its own number; a number
  // handed out twice would leave the set at four.
  EXPECT_EQ(serials.size(), 5u) << "a serial number was handed out twice";
  // All devices are unplugged before the view closes.
  plugged.clear();

  // Closing stops the station and puts the shift totals in both the label and the history.
  view.close();
  EXPECT_FALSE(view.Running());
  EXPECT_EQ(view.LabelTotals->text(), QStringLiteral("Shift: PASS 5  FAIL 1"));
  EXPECT_TRUE(history.contains(QStringLiteral("Station mode: shift totals PASS 5, FAIL 1")));

  // The record holds a row for every device, failures included: six rows, two per slot.
  record::ProductionRecord rec(record::ResolveRecordLocation(base_.record));
  const auto rows = rec.Updates({});
  ASSERT_EQ(rows.size(), 6u);
  std::map<std::string, int> perSlot;
  for (const auto& r : rows) perSlot[r.slot]++;
  EXPECT_EQ(perSlot, (std::map<std::string, int>{{"A", 2}, {"B", 2}, {"C", 2}}));
}

// A package that did not load, or that this machine's trusted keys refuse,
// starts no station: the device in the slot hears nothing.
TEST_F(StationViewTest, NoStartWithoutFirmwareThisMachineTakes) {
  // This ref stays as LoadConfigBin leaves it after a failed load, and that is what the first view
  // gets.
  PackageRef corrupt;
  const std::string bad = dir_.Path() + "/bad.frm";
  std::ofstream(bad, std::ios::binary) << "not a package";
  ASSERT_FALSE(LoadConfigBin(bad, corrupt, [](const std::string&) {}));
  // A copy of the good package whose signature result is replaced by a check run with enforcement
  // on and only the keys built here.
  LoadedPackage unsigned_here = *package_;
  TrustedKeys keys;
  keys.enforced = true;  // a machine that trusts a key this package is not signed by
  unsigned_here.Signature = CheckPackageSignature(dir_.Path() + "/fw.frm", keys);
  const PackageRef refused = std::make_shared<const LoadedPackage>(std::move(unsigned_here));
  const struct {
    const char* name;
    // A reference member; it binds to corrupt and refused, which outlive the array.
    const PackageRef& package;
    QString said;
  } cases[] = {
      {"did not load", corrupt, QStringLiteral("Station mode: no firmware to write")},
      {"refused", refused, QStringLiteral("Station mode: Package refused: not signed")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device is plugged in before the view exists, and its line count is read first, so the
    // checks below prove the view itself sent nothing.
    auto sim = PlugIn("A", {});
    const auto linesBefore = sim->State()["lines_seen"];
    StationView view(c.package, base_);
    QStringList history;
    QObject::connect(&view, &StationView::HistoryLine, [&history](const QString& l) { history << l; });
    view.EditSlots->setText(QString::fromStdString("A=" + SlotPath("A")));
    QTest::mouseClick(view.BtnStart, Qt::LeftButton);
    // In both cases the signature label reads "Package: not signed", even for the package that
    // never loaded.
    EXPECT_EQ(view.LabelSignature->text(), QStringLiteral("Package: not signed"));
    EXPECT_FALSE(view.Running());
    ASSERT_FALSE(history.isEmpty());
    EXPECT_TRUE(history.back().startsWith(c.said)) << history.back().toStdString();
    const auto state = sim->FinalState();
    // No bytes read and no new lines mean the view never wrote to the device.
    EXPECT_EQ(state["bytes_read"], 0);
    EXPECT_EQ(state["lines_seen"], linesBefore);
  }
}

// The view keeps the package it was opened with: another package the window
// loads meanwhile (F8: its login, reset command, identification and image)
// reaches none of its slots.
TEST_F(StationViewTest, KeepsThePackageItWasOpenedWithWhenAnotherIsLoaded) {
  // A main window with scripted boxes: FormCreate loads fw.frm through /F, and ActionStation opens
  // the view as a child of the window.
  ScriptedPrompts prompts;
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", dir_.Path() + "/fw.frm"});
  ASSERT_TRUE(w.ExecuteAction(w.ActionStation));
  auto* found = w.findChild<StationView*>();
  ASSERT_NE(found, nullptr);
  StationView& view = *found;
  // The second package differs from the first in reset key, login, identification and image size
  // (900 bytes against 2500).
  TLoaderConfig other = varo::test::SimDeviceConfig();
  other.DeviceResetKeyS = "AA 55 07";
  other.LoaderLogin = "OTHER-BOOT";
  other.DeviceIdentStr = "OTHER-DEVICE";
  const std::string otherFile =
      varo::test::WritePackageFile(dir_.Path() + "/other.frm", other, "another package", TestImage(900));
  // The scripted answer to the open-file box makes ActionOpenfile load other.frm; the two asserts
  // confirm that the window switched to it.
  prompts.openAnswer = QString::fromStdString(otherFile);
  ASSERT_TRUE(w.ExecuteAction(w.ActionOpenfile));
  ASSERT_EQ(w.Package().SourceFileName, otherFile);
  ASSERT_EQ(w.Package().Record.LoaderLogin, "OTHER-BOOT");

  // Slots are set only after the window switched packages, so only the package the view kept can
  // reach the device.
  view.EditSlots->setText(QString::fromStdString("A=" + SlotPath("A")));
  view.CheckSerial->setChecked(false);
  QTest::mouseClick(view.BtnStart, Qt::LeftButton);
  ASSERT_TRUE(view.Running());
  auto sim = PlugIn("A", {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("A") && view.Tile("A")->StateText() == QStringLiteral("PASS"); },
                              kPatienceMs))
      << (view.Tile("A") ? view.Tile("A")->StateText().toStdString() + " " + view.Tile("A")->DetailText().toStdString()
                         : std::string("no tile"));
  // The device received the 2500-byte image of the first package, not the 900-byte one.
  EXPECT_EQ(sim->ImageReceived(), Padded(TestImage(2500)));
  view.close();
}

// A FAIL reason of any length fits its tile: wrapped, then elided, the whole
// text as a tooltip; a device's line ends never reach the tile.
TEST(SlotTileText, LongReasonsAreWrappedThenElided) {
  // A 378-character reason whose runs of 40 and 300 letters contain no space.
  const QString longReason = QStringLiteral("Frame 30 ACK invalid ") + QString(40, QLatin1Char('x')) +
                             QStringLiteral(" the device said ") + QString(300, QLatin1Char('y'));
  struct Case {
    const char* name;
    QString error;
    // An empty value selects the elided path below, where only the line count, the ellipsis and
    // the widths are checked.
    QString shown;  // empty: elided (checked below)
    QString tip;
  };
  const Case cases[] = {
      {"short", QStringLiteral("update fail."), QStringLiteral("update fail."), QString()},
      {"device line ends", QStringLiteral("Frame 3 ACK time out \r\n"), QStringLiteral("Frame 3 ACK time out"),
       QString()},
      {"long", longReason, QString(), longReason},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tile per case, sized 330 by 330 and shown, so its text is laid out at a real width.
    SlotTile tile(QStringLiteral("A"));
    tile.resize(330, 330);
    tile.show();
    SlotStatus s;
    s.slot = "A";
    s.state = SlotState::kFail;
    s.error = c.error.toStdString();
    tile.Show(s);
    // Texts that fit get no tooltip; the long one gets the whole text as its tooltip.
    EXPECT_EQ(tile.DetailToolTip(), c.tip);
    // Exact comparison: the second case proves that the trailing " \r\n" is stripped from the
    // text.
    if (!c.shown.isEmpty()) {
      EXPECT_EQ(tile.DetailText(), c.shown);
      continue;
    }
    // The elided text has at most three lines, ends with the ellipsis U+2026, and each line fits
    // DetailWidth when measured with the tile's detail font.
    const QStringList lines = tile.DetailText().split(QLatin1Char('\n'));
    EXPECT_LE(lines.size(), 3);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << tile.DetailText().toStdString();
    const QFontMetrics metrics(tile.DetailFont());
    for (const auto& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), tile.DetailWidth()) << line.toStdString();
    // A narrower tile keeps to its width too.
    tile.resize(200, 330);
    QApplication::processEvents();
    for (const auto& line : tile.DetailText().split(QLatin1Char('\n')))
      EXPECT_LE(metrics.horizontalAdvance(line), tile.DetailWidth()) << line.toStdString();
  }
}

// The states without a result say what they are about in words and colour.
TEST(SlotTileText, StatesThatNeedTheOperatorSaySo) {
  struct Case {
    SlotState state;
    std::string error;
    QString shown, detail;
  };
  // "no answer" shows the device's error as its detail; "waiting" has no error and shows fixed
  // text instead.
  const Case cases[] = {
      {SlotState::kNoAnswer, "the unit does not answer: check the cable", QStringLiteral("no answer"),
       QStringLiteral("the unit does not answer: check the cable")},
      {SlotState::kWaitingForLog, "", QStringLiteral("waiting"), QStringLiteral("for the serial log")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(SlotStateName(c.state));
    SlotTile tile(QStringLiteral("A"));
    tile.resize(330, 330);
    SlotStatus s;
    s.slot = "A";
    s.state = c.state;
    s.error = c.error;
    tile.Show(s);
    EXPECT_EQ(tile.StateText(), c.shown);
    // simplified() folds line breaks and repeated spaces, so wrapping cannot change the
    // comparison.
    EXPECT_EQ(tile.DetailText().simplified(), c.detail);
    // Each of these states shows a colour different from an empty slot's, and neither asks for
    // removal.
    EXPECT_NE(tile.Colour(), SlotStateColour(SlotState::kEmpty));
    EXPECT_EQ(tile.RemoveText(), QString());
  }
}

TEST_F(StationViewTest, SlotsAndSerialSwitchAreKeptAndNamelessSlotsRefused) {
  {
    StationView view(package_, base_);
    QStringList history;
    QObject::connect(&view, &StationView::HistoryLine, [&history](const QString& l) { history << l; });
    // A slot with nothing before '=' has no name and is refused.
    view.EditSlots->setText(QStringLiteral("=/dev/null"));
    QTest::mouseClick(view.BtnStart, Qt::LeftButton);
    EXPECT_FALSE(view.Running());
    ASSERT_FALSE(history.isEmpty());
    EXPECT_TRUE(history.back().startsWith(QStringLiteral("Station mode: a slot is NAME=PORT"))) << history.back().toStdString();
    // A device is one slot, in the view as in varo station: the second name of
    // one port, or a name given twice, starts nothing.
    const std::string a = SlotPath("A");
    // A links to /dev/null and A2 links to A, so the three refused cases are: one path given
    // twice, two links that lead to one port, and one name given twice.
    std::filesystem::create_symlink("/dev/null", a);
    std::filesystem::create_symlink(a, SlotPath("A2"));
    const struct {
      std::string text;
      QString said;
    } refused[] = {
        {"A=" + a + " B=" + a, QStringLiteral("Station mode: slots A and B are one port")},
        {"A=" + a + " B=" + SlotPath("A2"), QStringLiteral("Station mode: slots A and B are one port")},
        {"A=" + a + " A=" + SlotPath("Z"), QStringLiteral("Station mode: two slots are named A")},
    };
    for (const auto& r : refused) {
      SCOPED_TRACE(r.text);
      view.EditSlots->setText(QString::fromStdString(r.text));
      QTest::mouseClick(view.BtnStart, Qt::LeftButton);
      EXPECT_FALSE(view.Running());
      EXPECT_TRUE(history.back().startsWith(r.said)) << history.back().toStdString();
    }
    // The links are removed so that the started slot Z below is the only port left.
    std::filesystem::remove(SlotPath("A2"));
    std::filesystem::remove(a);

    view.EditSlots->setText(QString::fromStdString("Z=" + SlotPath("Z")));
    view.CheckSerial->setChecked(true);
    QTest::mouseClick(view.BtnStart, Qt::LeftButton);
    ASSERT_TRUE(view.Running());
    // No device is plugged in at Z, so its tile appears and stays "empty".
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("Z") != nullptr; }, kPatienceMs));
    EXPECT_EQ(view.Tile("Z")->StateText(), QStringLiteral("empty"));
    // While the station runs, the slots cannot be edited; the second click, on what is now the
    // Stop button, stops it.
    EXPECT_FALSE(view.EditSlots->isEnabled());
    QTest::mouseClick(view.BtnStart, Qt::LeftButton);
    EXPECT_FALSE(view.Running());
  }
  // A view opened later shows the slots and the serial switch of the last start.
  StationView again(package_, base_);
  EXPECT_EQ(again.EditSlots->text(), QString::fromStdString("Z=" + SlotPath("Z")));
  EXPECT_TRUE(again.CheckSerial->isChecked());
}

// The view takes what `varo station` takes: the serial log, whether to create
// it, and the record; the station uses them, not the ones it was opened with.
TEST_F(StationViewTest, SerialLogAndRecordComeFromTheView) {
  // The fields start from base_; a station started from the view uses what the fields hold at that
  // moment.
  StationView view(package_, base_);
  EXPECT_EQ(view.EditLog->text(), QString::fromStdString(base_.serial.log_file));
  EXPECT_EQ(view.CheckCreateLog->isChecked(), base_.serial.create_log);
  EXPECT_EQ(view.EditRecord->text(), QString::fromStdString(base_.record));
  const std::string log = dir_.Path() + "/other.serial";
  const std::string record = dir_.Path() + "/other.sqlite";
  view.EditSlots->setText(QString::fromStdString("A=" + SlotPath("A")));
  view.CheckSerial->setChecked(true);
  view.EditLog->setText(QString::fromStdString(log));
  view.CheckCreateLog->setChecked(true);
  view.EditRecord->setText(QString::fromStdString(record));
  QTest::mouseClick(view.BtnStart, Qt::LeftButton);
  ASSERT_TRUE(view.Running());
  // While the station runs, these four fields are disabled along with the slots.
  for (QWidget* w :
       std::initializer_list<QWidget*>{view.EditLog, view.CheckCreateLog, view.CheckRenumber, view.EditRecord})
    EXPECT_FALSE(w->isEnabled());
  const auto device = PlugIn(QStringLiteral("A"), {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("A") && view.Tile("A")->StateText() == QStringLiteral("PASS"); },
                              kPatienceMs));
  view.close();
  // The log exists only at the view's path; base_'s log path lies in a fresh folder and was never
  // created.
  EXPECT_TRUE(std::filesystem::exists(log));
  EXPECT_FALSE(std::filesystem::exists(base_.serial.log_file));
  record::ProductionRecord rec(record::ResolveRecordLocation(record));
  EXPECT_EQ(rec.Updates({}).size(), 1u);
}

// A record file another program holds locked: the totals say rows wait, until
// the next row after the lock is gone writes them.
TEST_F(StationViewTest, TotalsSayWhileTheRecordIsBehind) {
  StationView view(package_, base_);
  view.EditSlots->setText(QString::fromStdString("L=" + SlotPath("L")));
  view.CheckSerial->setChecked(false);
  QTest::mouseClick(view.BtnStart, Qt::LeftButton);
  ASSERT_TRUE(view.Running());
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("L") != nullptr; }, kPatienceMs));
  // Waits until the totals label begins with "Shift: PASS n".
  const auto passes = [&](int n) {
    return QTest::qWaitFor([&] { return view.LabelTotals->text().startsWith(QStringLiteral("Shift: PASS %1").arg(n)); },
                           kPatienceMs);
  };
  {
    // A second connection holds an exclusive transaction, so the station cannot write its row
    // while this block lasts.
    record::SqliteConnection other(base_.record);
    other.Exec("BEGIN EXCLUSIVE");
    const auto device = PlugIn(QStringLiteral("L"), {});
    ASSERT_TRUE(passes(1)) << view.LabelTotals->text().toStdString();
    // The pass is counted at once, while the row it could not write is shown as waiting.
    EXPECT_EQ(view.LabelTotals->text(), QStringLiteral("Shift: PASS 1  FAIL 0  - record behind: 1 row(s)"));
    // Rolling back releases the lock; the first device is unplugged when the block ends.
    other.Exec("ROLLBACK");
  }
  // Waiting for the tile to leave PASS makes sure the first device is gone before the second one
  // is plugged in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("L")->StateText() != QStringLiteral("PASS"); }, kPatienceMs));
  const auto device = PlugIn(QStringLiteral("L"), {});
  ASSERT_TRUE(passes(2)) << view.LabelTotals->text().toStdString();
  // After the second pass the totals carry no waiting note, and the record holds both rows: the
  // one that waited is written along with the new one.
  EXPECT_EQ(view.LabelTotals->text(), QStringLiteral("Shift: PASS 2  FAIL 0"));
  view.close();
  record::ProductionRecord rec(record::ResolveRecordLocation(base_.record));
  EXPECT_EQ(rec.Updates({}).size(), 2u) << "the kept row is in";
}

// A unit that holds a number passes with it; renumbering asks the device for
// a new one, which a sound handler refuses, so the unit fails.
TEST_F(StationViewTest, RenumberBoxDecidesANumberedUnit) {
  struct Case {
    bool renumber;
    QString result;
    QString detail;  // a part of the tile's detail
  };
  // The unit already holds number 1234. Kept, it passes and shows "serial 01234 (kept)".
  // Renumbered, it fails, with "refuses" in the detail, or in the tooltip when the detail is
  // elided.
  for (const Case& c : {Case{false, QStringLiteral("PASS"), QStringLiteral("serial 01234 (kept)")},
                        Case{true, QStringLiteral("FAIL"), QStringLiteral("refuses")}}) {
    SCOPED_TRACE(c.renumber ? "renumber" : "keep");
    StationView view(package_, base_);
    // Renumbering is off until the box is ticked.
    EXPECT_FALSE(view.CheckRenumber->isChecked());
    view.EditSlots->setText(QString::fromStdString("R=" + SlotPath("R")));
    view.CheckSerial->setChecked(true);
    view.CheckRenumber->setChecked(c.renumber);
    QTest::mouseClick(view.BtnStart, Qt::LeftButton);
    ASSERT_TRUE(view.Running());
    const auto device = PlugIn(QStringLiteral("R"), {"--serial", "1234"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile("R") && view.Tile("R")->StateText() == c.result; },
                                kPatienceMs));
    const SlotTile* tile = view.Tile("R");
    EXPECT_TRUE(tile->DetailText().contains(c.detail) || tile->DetailToolTip().contains(c.detail))
        << tile->DetailText().toStdString();
    view.close();
  }
}

// A missing serial log is offered for creation before any device is touched:
// No (the answer where nobody sees the box) starts nothing and says what to
// do in the view's own terms; Yes makes the log and starts.
TEST_F(StationViewTest, MissingLogIsOfferedForCreation) {
  struct Case {
    const char* name;
    // Without an answer SetBoxes is never called, so the view's own boxes are used.
    std::optional<BoxAnswer> answer;  // none: the view's own boxes, answered where nobody sees them
    bool started;
  };
  for (const Case& c : {Case{"no", BoxAnswer::kNo, false}, Case{"nobody sees it", std::nullopt, false},
                        Case{"yes", BoxAnswer::kYes, true}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own log path, for example "<folder>/no.serial", so no case finds a file
    // that an earlier one made.
    const std::string log = dir_.Path() + "/" + c.name + ".serial";
    // The device is plugged in before Start so the last check can show it was never read.
    auto sim = PlugIn("A", {});
    StationView view(package_, base_);
    ScriptedPrompts boxes;
    if (c.answer) {
      boxes.answer = *c.answer;
      view.SetBoxes(boxes);
    }
    QStringList history;
    QObject::connect(&view, &StationView::HistoryLine, [&history](const QString& l) { history << l; });
    view.EditSlots->setText(QString::fromStdString("A=" + SlotPath("A")));
    view.CheckSerial->setChecked(true);
    view.EditLog->setText(QString::fromStdString(log));
    // With creation off and no file at the path, Start must ask about the log before touching any
    // device.
    view.CheckCreateLog->setChecked(false);
    QTest::mouseClick(view.BtnStart, Qt::LeftButton);
    if (c.answer) {
      // Exactly one box was shown, and it names the missing log's path.
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].text,
                QStringLiteral("Serial log-file not found: \r\n") + QString::fromStdString(log) +
                    QStringLiteral("\r\nCreate new file?"));
    }
    EXPECT_EQ(view.Running(), c.started);
    // The log exists exactly when the station started.
    EXPECT_EQ(std::filesystem::exists(log), c.started);
    if (c.started) {
      // Answering Yes also ticks CheckCreateLog.
      EXPECT_TRUE(view.CheckCreateLog->isChecked());
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return view.Tile("A") && view.Tile("A")->StateText() == QStringLiteral("PASS"); }, kPatienceMs));
      view.close();
      continue;
    }
    ASSERT_FALSE(history.isEmpty());
    // The refusal names the view's own checkbox wording and not the /SF command-line option.
    EXPECT_TRUE(history.back().startsWith(QStringLiteral("Station mode: not started: no serial log ")))
        << history.back().toStdString();
    EXPECT_TRUE(history.back().contains(QStringLiteral("Create the log when missing"))) << history.back().toStdString();
    EXPECT_FALSE(history.back().contains(QStringLiteral("/SF"))) << history.back().toStdString();
    EXPECT_EQ(sim->FinalState()["bytes_read"], 0) << "the unit was touched";
  }
}

// A pattern that matches no port is said at start and shown while it matches
// none, as varo station says it; the first port that matches clears it.
TEST_F(StationViewTest, PatternMatchingNothingIsSaid) {
  StationView view(package_, base_);
  QStringList history;
  QObject::connect(&view, &StationView::HistoryLine, [&history](const QString& l) { history << l; });
  // No slot links exist yet, so the pattern "<folder>/slot-*" matches nothing at start.
  const QString pattern = QString::fromStdString(dir_.Path() + "/slot-*");
  view.EditSlots->setText(pattern);
  view.CheckSerial->setChecked(false);
  view.show();
  QTest::mouseClick(view.BtnStart, Qt::LeftButton);
  ASSERT_TRUE(view.Running());
  const QString said = QStringLiteral("no port matches ") + pattern;
  EXPECT_TRUE(history.contains(QStringLiteral("Station mode: ") + said +
                               QStringLiteral(" (yet): its slots appear as ports do")))
      << history.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(view.LabelUnmatched->isVisible());
  EXPECT_TRUE(view.LabelUnmatched->text().startsWith(said)) << view.LabelUnmatched->text().toStdString();
  // Plugging in P1 creates the link "slot-P1". The pattern now matches a port, the notice hides,
  // and the tile is named after that file name.
  const auto sim = PlugIn(QStringLiteral("P1"), {});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view.LabelUnmatched->isVisible(); }, kPatienceMs));
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Tile(QStringLiteral("slot-P1")) != nullptr; }, kPatienceMs));
  view.close();
}

TEST_F(StationViewTest, MainWindowOpensItFromItsMenuAndFromTheCommandLine) {
  // A saved StationSlots value gives the view that /STATION opens a slot to start with.
  LoaderSettings().setValue(QStringLiteral("StationSlots"), QString::fromStdString("Q=" + SlotPath("Q")));
  ScriptedPrompts prompts;
  {
    TFormLoaderMain w(prompts);
    w.FormCreate({"/STATION"});
    auto* view = w.findChild<StationView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->Running());
    EXPECT_TRUE(view->isVisible());
    // The station action sits among ListBoxPort's actions, with the text shown in its menu.
    EXPECT_TRUE(w.ListBoxPort->actions().contains(w.ActionStation));
    EXPECT_EQ(w.ActionStation->text(), QStringLiteral("Station mode..."));
    // The view deletes itself on close, so its child pointer disappears; its shift totals, 0 and 0
    // here, reach the window's history.
    view->close();  // deletes itself
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.findChild<StationView*>() == nullptr; }, kPatienceMs));
    EXPECT_TRUE(HistoryHas(w, QStringLiteral("Station mode: shift totals PASS 0, FAIL 0")));

    // From the menu the view opens without starting.
    w.ActionStation->trigger();
    view = w.findChild<StationView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->Running());
  }
}

}  // namespace
}  // namespace varo::gui::test

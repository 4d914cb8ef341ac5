// The main window on its own: history, progress and the blinking power hint,
// the info windows, the package display and file actions, the states of an
// update run with Esc and a close request.
#include <QAbstractItemView>
#include <QAction>
#include <QCursor>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "gui/formUnitInfo.h"
#include "package/trusted_keys.h"
#include "gui/history_combo.h"
#include "gui/history_time.h"
#include "gui_fixture.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace varo::gui::test {
namespace {

using varo::test::SimProcess;
using varo::test::TempDir;

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override { LoaderSettings().clear(); }
  // Shortcuts of the window work while it is the active one.
  static void Activate(QWidget& w) {
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  }
  void TearDown() override { TFormInfo::FreeAll(); }
  std::string Package(const std::u16string& info = u"") {
    return WriteTestPackage(dir.Path() + "/fw.frm", TestImage(3000), info);
  }
  TempDir dir;
  ScriptedPrompts prompts;
};

TEST_F(MainWindow, HistoryLineBlanksControlCharactersAndKeepsTheNewest51) {
  TFormLoaderMain w(prompts);
  w.AddMessage(QStringLiteral("first\r\nsecond\tthird"));
  ASSERT_EQ(w.History().size(), 1);
  EXPECT_TRUE(w.History().front().endsWith(QStringLiteral(": first  second third"))) << w.History().front().toStdString();
  for (int i = 1; i <= 60; ++i) w.AddMessage(QStringLiteral("message %1").arg(i));
  const QStringList lines = w.History();
  ASSERT_EQ(lines.size(), 51);
  EXPECT_TRUE(lines.front().endsWith(QStringLiteral(": message 60")));
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral(": message 10")));
  EXPECT_EQ(w.ComboBoxMSG->currentIndex(), 0);
}

TEST_F(MainWindow, HistoryTimeIsTheLocalesLongTimeWithoutTheZone) {
  struct Case {
    const char* locale;
    QTime time;
    QString shown;
  } cases[] = {
      {"en_US", QTime(8, 16, 25), QStringLiteral("8:16:25 AM")},
      {"en_US", QTime(20, 5, 9), QStringLiteral("8:05:09 PM")},
      {"ru_RU", QTime(8, 16, 25), QStringLiteral("08:16:25")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(HistoryTime(QLocale(QString::fromLatin1(c.locale)), c.time), c.shown);
  }
  // Where locales put the zone, and text in quotes that only looks like it.
  const std::pair<QString, QString> formats[] = {
      {QStringLiteral("HH:mm:ss t"), QStringLiteral("HH:mm:ss")},
      {QStringLiteral("H:mm:ss (t)"), QStringLiteral("H:mm:ss")},
      {QStringLiteral("APh:mm:ss [t]"), QStringLiteral("APh:mm:ss")},
      {QStringLiteral("h:mm:ss AP, t"), QStringLiteral("h:mm:ss AP")},
      {QStringLiteral("t APh:mm:ss"), QStringLiteral("APh:mm:ss")},
      {QStringLiteral("H:mm:ss 'ch'. t"), QStringLiteral("H:mm:ss 'ch'.")},
      {QStringLiteral("'at' HH:mm:ss tttt"), QStringLiteral("'at' HH:mm:ss")},
      {QStringLiteral("h:mm:ss t AP"), QStringLiteral("h:mm:ss AP")},
      {QStringLiteral("HH:mm:ss"), QStringLiteral("HH:mm:ss")},
  };
  for (const auto& [format, kept] : formats) EXPECT_EQ(WithoutTimeZone(format), kept) << format.toStdString();
  // The window's own lines carry no zone either.
  TFormLoaderMain w(prompts);
  w.AddMessage(QStringLiteral("x"));
  const QString zone = QDateTime::currentDateTime().timeZoneAbbreviation();
  ASSERT_FALSE(zone.isEmpty());
  EXPECT_FALSE(w.History().front().contains(zone)) << w.History().front().toStdString();
}

TEST_F(MainWindow, ProgressShowsPercentRoundingHalvesToEven) {
  TFormLoaderMain w(prompts);
  w.show();
  struct Case {
    double x;
    bool visible;
    int value;
  } cases[] = {{-1, false, 0}, {0, true, 0}, {0.5, true, 50}, {1, true, 100}, {0.125, true, 12}, {0.375, true, 38},
               {0.0049, true, 0}, {-0.5, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    w.SetProgress(c.x);
    EXPECT_EQ(w.ProgressBar1->isVisible(), c.visible);
    EXPECT_EQ(w.ProgressBar1->value(), c.value);
    EXPECT_EQ(w.ProgressBar1->maximum(), 100);
    EXPECT_FALSE(w.DoBlinkPowerMSG());
  }
}

TEST_F(MainWindow, WaitProgressRunsTheBarAndBlinksTheHintRedAndBlackOnTicks) {
  TFormLoaderMain w(prompts);
  w.show();
  w.SetProgress(1.01);
  EXPECT_TRUE(w.ProgressBar1->isVisible());
  EXPECT_EQ(w.ProgressBar1->maximum(), 0);  // running bar
  EXPECT_TRUE(w.DoBlinkPowerMSG());
  EXPECT_FALSE(w.LabelBlink->isVisible());  // only the next tick shows it
  EXPECT_EQ(w.LabelBlink->text(), QStringLiteral("Turn device power On|Off "));
  std::vector<QColor> colours;
  for (int tick = 0; tick < 3; ++tick) {
    w.Timer1Timer();
    EXPECT_TRUE(w.LabelBlink->isVisible());
    colours.push_back(w.LabelBlink->palette().color(QPalette::WindowText));
  }
  EXPECT_EQ(colours[0], QColor(Qt::black));
  EXPECT_EQ(colours[1], QColor(Qt::red));
  EXPECT_EQ(colours[2], QColor(Qt::black));

  w.SetProgress(1);
  EXPECT_FALSE(w.DoBlinkPowerMSG());
  EXPECT_EQ(w.ProgressBar1->maximum(), 100);
  EXPECT_EQ(w.ProgressBar1->value(), 100);
  EXPECT_TRUE(w.LabelBlink->isVisible());  // until the next tick
  w.Timer1Timer();
  EXPECT_FALSE(w.LabelBlink->isVisible());
}

TEST_F(MainWindow, ShowInfoNeedsInfoTextAndOpensOneMoreWindowEachTime) {
  {
    TFormLoaderMain w(prompts);
    w.FormCreate({"/F", Package()});
    EXPECT_TRUE(w.ButtonsActive());
    EXPECT_FALSE(w.ActionShowInfo->isEnabled());
  }
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", Package(u"Line one\r\nLine two")});
  Activate(w);
  ASSERT_TRUE(w.ActionShowInfo->isEnabled());
  const int before = TFormInfo::OpenCount();
  QTest::keyClick(&w, Qt::Key_F1);
  QTest::keyClick(&w, Qt::Key_F1);
  ASSERT_EQ(TFormInfo::OpenCount(), before + 2);
  QList<TFormInfo*> infos;
  for (QWidget* t : QApplication::topLevelWidgets())
    if (auto* f = qobject_cast<TFormInfo*>(t); f != nullptr && f->isVisible()) infos << f;
  ASSERT_EQ(infos.size(), 2);
  for (TFormInfo* f : infos) {
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Info: Test firmware 2.0"));
    EXPECT_EQ(f->Memo1->toPlainText(), QStringLiteral("Line one\nLine two"));
    EXPECT_TRUE(f->Memo1->isReadOnly());
    EXPECT_TRUE(f->Memo1->font().fixedPitch());
    EXPECT_FALSE(f->isModal());
  }
}

// Without a trusted key on the machine the package loads either way; the
// information window says what its signature is.
TEST_F(MainWindow, InfoWindowShowsThePackagesSignature) {
  if (std::filesystem::exists(varo::TrustedKeysPath()))
    GTEST_SKIP() << varo::TrustedKeysPath() << " trusts keys on this machine";
  const std::string pkg = Package(u"Signed or not");
  const std::string keyFile = dir.Path() + "/maker.key", pubFile = dir.Path() + "/maker.pub";
  const std::string quiet = " >/dev/null 2>&1 </dev/null";
  ASSERT_EQ(std::system(("minisign -G -W -p '" + pubFile + "' -s '" + keyFile + "'" + quiet).c_str()), 0);
  std::ifstream pub(pubFile);
  std::string comment;
  std::getline(pub, comment);
  const QString id = QString::fromStdString(comment.substr(comment.rfind(' ') + 1));
  const struct {
    const char* name;
    bool sign;
    QString shown;
  } cases[] = {
      {"unsigned", false, QStringLiteral("Package: not signed")},
      {"signed", true, QStringLiteral("Package: signed by key ") + id + QStringLiteral(" (not trusted here)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sign) {
      ASSERT_EQ(std::system(("minisign -S -s '" + keyFile + "' -t 'line 3' -m '" + pkg + "'" + quiet).c_str()), 0);
    }
    TFormLoaderMain w(prompts);
    w.FormCreate({"/F", pkg});
    Activate(w);
    ASSERT_TRUE(w.ActionShowInfo->isEnabled());
    QTest::keyClick(&w, Qt::Key_F1);
    TFormInfo* shown = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TFormInfo*>(t); f != nullptr && f->isVisible()) shown = f;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->LabelSignature->text(), c.shown);
    EXPECT_TRUE(shown->LabelSignature->isVisible());
    EXPECT_EQ(shown->Memo1->toPlainText(), QStringLiteral("Signed or not")) << "the info text stays as it was";
    TFormInfo::FreeAll();
  }
}

TEST_F(MainWindow, PackageDisplayAndFileActions) {
  TFormLoaderMain w(prompts);
  const std::string good = Package();
  w.FormCreate({"/F", good});
  Activate(w);
  EXPECT_EQ(w.LabelInfo->text(), QStringLiteral("FirmWare version: Test firmware 2.0"));
  EXPECT_EQ(w.LabelInfo->toolTip(), w.LabelInfo->text());
  EXPECT_EQ(w.EditFn->text(), QStringLiteral("fw.frm"));
  EXPECT_EQ(w.EditFn->toolTip(), QString::fromStdString(good));
  const QColor normal = w.LabelInfo->palette().color(QPalette::WindowText);
  EXPECT_NE(normal, QColor(Qt::red));
  const TLoaderConfig goodRecord = w.Package().Record;
  ASSERT_FALSE(goodRecord.DeviceResetKeyBin.empty());

  // Open (F8): the dialog starts in the package's folder; a broken file shows the error in red.
  const std::string broken = dir.Path() + "/broken.frm";
  std::ofstream(broken) << "not a package";
  prompts.openAnswer = QString::fromStdString(broken);
  QTest::keyClick(&w, Qt::Key_F8);
  ASSERT_EQ(prompts.openStartDirs.size(), 1);
  EXPECT_EQ(prompts.openStartDirs.front(), QString::fromStdString(dir.Path()));
  EXPECT_TRUE(w.LabelInfo->text().startsWith(QStringLiteral("Error: "))) << w.LabelInfo->text().toStdString();
  EXPECT_EQ(w.LabelInfo->palette().color(QPalette::WindowText), QColor(Qt::red));
  EXPECT_EQ(w.EditFn->text(), QStringLiteral("broken.frm"));
  EXPECT_TRUE(w.History().front().contains(QString::fromStdString(broken) + QStringLiteral(" - ")));
  EXPECT_FALSE(w.ActionSend->isEnabled());  // no image
  // A failed load keeps what Clear keeps of the package before it.
  EXPECT_EQ(w.Package().Record.DeviceResetKeyBin, goodRecord.DeviceResetKeyBin);
  EXPECT_TRUE(w.Package().Record.DeviceName.empty());

  // Reload (F7) keeps the name; once the file is a package again it loads.
  std::filesystem::copy_file(good, broken, std::filesystem::copy_options::overwrite_existing);
  QTest::keyClick(&w, Qt::Key_F7);
  EXPECT_EQ(w.LabelInfo->text(), QStringLiteral("FirmWare version: Test firmware 2.0"));
  EXPECT_EQ(w.LabelInfo->palette().color(QPalette::WindowText), normal);

  // Search (F6) forgets the name: the built-in package wins.
  QTest::keyClick(&w, Qt::Key_F6);
  EXPECT_TRUE(w.Package().FromBuiltin);
  EXPECT_EQ(w.LabelInfo->text(), QStringLiteral("FirmWare version: Demo firmware 1.0"));

  // A cancelled dialog changes nothing.
  prompts.openAnswer.clear();
  QTest::keyClick(&w, Qt::Key_F8);
  EXPECT_TRUE(w.Package().FromBuiltin);
}

TEST_F(MainWindow, IdleState) {
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", Package(u"info"), "/P", "ttyNowhere"});
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Varo FirmWare Update 4.2"));
  EXPECT_TRUE(w.BtnSend->isVisible());
  EXPECT_FALSE(w.BtnStop->isVisible());
  EXPECT_TRUE(w.ActionSend->isEnabled());  // a port name and an image
  EXPECT_TRUE(w.ActionStop->isEnabled());
  EXPECT_TRUE(w.ActionDetect->isEnabled());
  EXPECT_EQ(w.ActionDetect->shortcut(), QKeySequence(Qt::Key_F3));
  EXPECT_FALSE(w.ActionStopDetect->isEnabled());
  EXPECT_TRUE(w.EditPort->isEnabled());
  EXPECT_TRUE(w.ListBoxPort->isEnabled());
  EXPECT_TRUE(w.Timer1->isActive());
  for (QAction* a : {w.ActionOpenfile, w.ActionReload, w.ActionSearch, w.ActionShowInfo, w.ActionSerial})
    EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
  EXPECT_FALSE(w.ComboBoxMSG->DroppedDown());
  EXPECT_EQ(w.EditPort->text(), QStringLiteral("ttyNowhere"));
  EXPECT_EQ(w.BtnSend->text(), QStringLiteral("Update FirmWare (F5)"));
  EXPECT_EQ(w.BtnDetect->text(), QStringLiteral("Detect (F3)"));
  // Glyph-only buttons keep their blank caption and show the action's hint.
  EXPECT_EQ(w.GraphicSpeedButton1->Caption(), QStringLiteral(" "));
  EXPECT_EQ(w.GraphicSpeedButton1->toolTip(), QStringLiteral("Open file..."));
  EXPECT_EQ(w.GraphicSpeedButton5->Caption(), QStringLiteral("S"));
  EXPECT_EQ(w.GraphicSpeedButton5->toolTip(), QStringLiteral("Set Serial..."));
}

TEST_F(MainWindow, UpdatingStateThenEscCancelsTheRun) {
  SimProcess sim(SimArgs({"--pace"}));
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/big.frm", TestImage(60000)), "/P", sim.PortPath()});
  w.AddMessage(QStringLiteral("an earlier line"));  // an empty history drops no list down
  Activate(w);
  ASSERT_TRUE(w.ActionSend->isEnabled());
  QSignalSpy started(w.ProgressBar1, &QProgressBar::valueChanged);
  QTest::keyClick(&w, Qt::Key_F5);

  ASSERT_TRUE(w.SendProcessed());
  EXPECT_FALSE(w.BtnSend->isVisible());
  EXPECT_TRUE(w.BtnStop->isVisible());
  // The window's focus; the dropped-down list holds the keys while it shows.
  EXPECT_EQ(w.focusWidget(), w.BtnStop);
  EXPECT_FALSE(w.ActionSend->isEnabled());
  EXPECT_TRUE(w.ActionStop->isEnabled());
  EXPECT_FALSE(w.ActionDetect->isEnabled());
  EXPECT_FALSE(w.EditPort->isEnabled());
  EXPECT_FALSE(w.ListBoxPort->isEnabled());
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_FALSE(w.ButtonsActive());
  for (QAction* a :
       {w.ActionOpenfile, w.ActionReload, w.ActionSearch, w.ActionShowInfo, w.ActionSerial, w.ActionStation})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
  EXPECT_TRUE(w.ComboBoxMSG->DroppedDown());
  EXPECT_EQ(w.BtnStopTag(), TFormLoaderMain::kBtnStopDroppedTag);
  while (w.ProgressBar1->value() < 5 && w.SendProcessed()) ASSERT_TRUE(started.wait(30000));
  w.ActionStop->trigger();
  ASSERT_TRUE(WaitForSendEnd(w));
  EXPECT_TRUE(HistoryHas(w, QStringLiteral("Ошибка: Cancel operation")));
  EXPECT_EQ(w.ExitCode(), 1);

  // Back to idle.
  EXPECT_TRUE(w.BtnSend->isVisible());
  EXPECT_FALSE(w.BtnStop->isVisible());
  EXPECT_TRUE(w.ActionSend->isEnabled());
  EXPECT_TRUE(w.ActionStation->isEnabled());
  EXPECT_FALSE(w.ComboBoxMSG->DroppedDown());
  EXPECT_TRUE(w.ButtonsActive());

  // With the history dropped down (as it is for every update after the first),
  // one Esc or one close request ends the port, and the window stays.
  struct Case {
    const char* name;
    std::function<void()> cancel;
  };
  const Case cases[] = {
      // Through the window system to the window that has the keyboard: the
      // open list's, as for a technician's keyboard.
      {"one Esc", [&] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape); }},
      {"a close request", [&] { EXPECT_FALSE(w.close()); }},
  };
  int cancels = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh device: the one before is left mid-transfer.
    SimProcess device(SimArgs({"--pace"}));
    w.SetPortName(QString::fromStdString(device.PortPath()));
    QTest::keyClick(&w, Qt::Key_F5);
    ASSERT_TRUE(w.SendProcessed());
    started.clear();
    while (w.ProgressBar1->value() < 5 && w.SendProcessed()) ASSERT_TRUE(started.wait(30000));
    ASSERT_TRUE(w.SendProcessed()) << w.History().join(QStringLiteral("\n")).toStdString();
    ASSERT_TRUE(w.ComboBoxMSG->DroppedDown());
    ASSERT_EQ(QGuiApplication::focusWindow(), QApplication::activePopupWidget()->windowHandle());
    // Away from the Cancel button: a list closing over it clicks it.
    QCursor::setPos(w.mapToGlobal(QPoint(20, 20)));
    c.cancel();
    ASSERT_TRUE(WaitForSendEnd(w));
    EXPECT_EQ(w.History().filter(QStringLiteral(": Ошибка: Cancel operation")).size(), ++cancels);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.ExitCode(), 1);
    EXPECT_EQ(device.State()["eot"], false) << "the transfer was cut short";
  }
  EXPECT_EQ(LoaderSettings().value("LastPort").toString(), QString());  // written only when the window goes
}

// While the history is dropped down a click lands on the list, not on Cancel:
// closing the list over the Cancel button, or moving onto it, cancels.
TEST_F(MainWindow, CancelButtonBridgeWhileTheHistoryIsDroppedDown) {
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/big.frm", TestImage(60000))});
  // A loaded package leaves the history empty, and Qt drops no empty list down.
  w.AddMessage(QStringLiteral("an earlier line"));
  QSignalSpy progress(w.ProgressBar1, &QProgressBar::valueChanged);
  // A device of its own for each run: one left mid-transfer answers no reset.
  std::unique_ptr<SimProcess> sim;
  auto startAndWaitForBlocks = [&] {
    sim = std::make_unique<SimProcess>(SimArgs({"--pace"}));
    w.SetPortName(QString::fromStdString(sim->PortPath()));
    progress.clear();
    w.ActionSend->trigger();
    ASSERT_TRUE(w.ComboBoxMSG->DroppedDown());
    while (w.ProgressBar1->value() < 5 && w.SendProcessed()) ASSERT_TRUE(progress.wait(30000));
    ASSERT_TRUE(w.SendProcessed()) << w.History().join(QStringLiteral("\n")).toStdString();
  };
  auto cancels = [&] { return w.History().filter(QStringLiteral(": Ошибка: Cancel operation")).size(); };

  // Closing the list elsewhere cancels nothing.
  startAndWaitForBlocks();
  QCursor::setPos(w.mapToGlobal(QPoint(20, 20)));
  w.ComboBoxMSG->hidePopup();
  EXPECT_EQ(w.BtnStopTag(), 0);
  EXPECT_TRUE(w.SendProcessed());
  w.ActionStop->trigger();
  ASSERT_TRUE(WaitForSendEnd(w));
  ASSERT_EQ(cancels(), 1);

  // Closing it over the Cancel button clicks the button.
  startAndWaitForBlocks();
  QCursor::setPos(w.BtnStop->mapToGlobal(w.BtnStop->rect().center()));
  w.ComboBoxMSG->hidePopup();
  ASSERT_TRUE(WaitForSendEnd(w));
  EXPECT_EQ(cancels(), 2);
  EXPECT_EQ(w.ExitCode(), 1);

  // Moving onto the Cancel button while the list is down clicks it too.
  QCursor::setPos(w.mapToGlobal(QPoint(20, 20)));
  startAndWaitForBlocks();
  EXPECT_EQ(w.BtnStopTag(), TFormLoaderMain::kBtnStopDroppedTag);
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(w.BtnStop, &enter);
  ASSERT_TRUE(WaitForSendEnd(w));
  EXPECT_EQ(cancels(), 3);
  EXPECT_EQ(w.ExitCode(), 1);
}

// The Cancel button clicks itself on the pointer's arrival only while the
// history's list really shows. Qt opens no list for an empty history (the
// first update of a session, /START), and closes a list by itself: a pointer
// passing over Cancel then must not cancel the update.
TEST_F(MainWindow, CancelButtonIgnoresThePointerWhileNoListShows) {
  struct Case {
    const char* name;
    bool emptyHistory;  // else the list drops down and Qt closes it by itself
  };
  for (const Case c : {Case{"empty history", true}, Case{"list closed by Qt", false}}) {
    SCOPED_TRACE(c.name);
    SimProcess sim(SimArgs({"--pace"}));
    const TDataBuf image = TestImage(30000);
    TFormLoaderMain w(prompts);
    w.FormCreate({"/F", WriteTestPackage(dir.Path() + "/big.frm", image), "/P", sim.PortPath()});
    if (c.emptyHistory) w.ComboBoxMSG->clear();
    else w.AddMessage(QStringLiteral("an earlier line"));
    QCursor::setPos(w.mapToGlobal(QPoint(20, 20)));
    QSignalSpy progress(w.ProgressBar1, &QProgressBar::valueChanged);
    w.ActionSend->trigger();
    ASSERT_TRUE(w.SendProcessed());
    EXPECT_EQ(w.ComboBoxMSG->DroppedDown(), !c.emptyHistory);
    if (!c.emptyHistory) {
      w.ComboBoxMSG->view()->window()->hide();  // as a click elsewhere or a lost focus does
      EXPECT_FALSE(w.ComboBoxMSG->DroppedDown());
    }
    EXPECT_EQ(w.BtnStopTag(), 0);
    while (w.ProgressBar1->value() < 5 && w.SendProcessed()) ASSERT_TRUE(progress.wait(30000));
    ASSERT_TRUE(w.SendProcessed()) << w.History().join(QStringLiteral("\n")).toStdString();

    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(w.BtnStop, &enter);
    ASSERT_TRUE(WaitForSendEnd(w));
    EXPECT_EQ(w.ExitCode(), 0) << w.History().join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(HistoryHas(w, QStringLiteral("Update success")));
    EXPECT_EQ(sim.ImageReceived(), Padded(image));
  }
}

TEST_F(MainWindow, LastPortIsSavedWhenTheWindowGoes) {
  SimProcess sim(SimArgs());
  {
    TFormLoaderMain w(prompts);
    w.FormCreate({"/F", Package(), "/P", sim.PortPath(), "/START"});
    EXPECT_EQ(w.ExitCode(), 0);
  }
  EXPECT_EQ(LoaderSettings().value("LastPort").toString(), QString::fromStdString(sim.PortPath()));
}

TEST_F(MainWindow, EscWithCancelDisabledGoesToTheSessionsCancelRequest) {
  TFormLoaderMain w(prompts);
  w.FormCreate({"/F", Package()});
  Activate(w);
  w.SetSearchMode(true);
  ASSERT_FALSE(w.ActionStop->isEnabled());
  QTest::keyClick(w.EditPort, Qt::Key_Escape);
  EXPECT_TRUE(bootloader::ProgramSession().CancelRequested());
  w.SetSearchMode(false);
}

TEST_F(MainWindow, UpdateAllSelectedPortsAtOnceIsKeptAndTheRunFollowsIt) {
  {
    TFormLoaderMain w(prompts);
    ASSERT_TRUE(w.ActionSendAll->isCheckable());
    EXPECT_FALSE(w.ActionSendAll->isChecked());
    EXPECT_EQ(w.ActionSendAll->text(), QStringLiteral("Update all selected ports at once"));
    EXPECT_TRUE(w.ListBoxPort->actions().contains(w.ActionSendAll));
    w.ActionSendAll->trigger();
    // The Update button shows it, where the technician looks before F5.
    EXPECT_EQ(w.BtnSend->text(), QStringLiteral("Update all at once (F5)"));
  }
  EXPECT_TRUE(LoaderSettings().value("UpdateAllSelectedPortsAtOnce").toBool());

  // Checked at the next start: the run gives its port a session of its own,
  // whose lines carry the port.
  SimProcess sim(SimArgs());
  TFormLoaderMain w(prompts);
  EXPECT_TRUE(w.ActionSendAll->isChecked());
  w.FormCreate({"/F", Package(), "/P", sim.PortPath(), "/START"});
  EXPECT_EQ(w.ExitCode(), 0);
  EXPECT_TRUE(HistoryHas(w, QString::fromStdString(sim.PortPath()) + QStringLiteral(": Update success")))
      << w.History().join(QStringLiteral("\n")).toStdString();
  EXPECT_TRUE(w.ActionSendAll->isEnabled());  // idle again: it may be switched
  w.ActionSendAll->trigger();
  EXPECT_EQ(w.BtnSend->text(), QStringLiteral("Update FirmWare (F5)"));
}

}  // namespace
}  // namespace varo::gui::test

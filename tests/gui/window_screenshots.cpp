// Saves pictures of the main window for a person to look at: idle, searching
// (a probe waiting on a silent device), updating with progress (against a
// paced simulated device) and a package error.
//   window_screenshots OUTDIR      (run under xvfb-run, or offscreen)
#include <QApplication>
#include <QDir>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>

#include <iostream>

#include "gui/controls/CompGraphicSpeedButton.h"
#include "gui/formUnitInfo.h"
#include "gui/formUnitLoaderMain.h"
#include "gui/window_prompts.h"
#include "package/builtin_package.h"
#include "sim_process.h"

namespace {
// Pending events are processed first so that text and state set just before the call are painted
// into the grab. The saved path is printed so whoever runs the program can find each picture.
void Save(QWidget& w, const QString& path) {
  QApplication::processEvents();
  w.grab().save(path);
  std::cout << path.toStdString() << std::endl;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varo FirmWare Update"));
  varo::InitBuiltinPackage();
  // With no argument the pictures go to the current directory.
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
  // One prompts object serves every window below. Each window is built in its own block, so only
  // what the settings keep carries from one block to the next.
  varo::gui::QtWindowPrompts prompts;

  {
    varo::gui::TFormLoaderMain w(prompts);
    w.FormCreate({"/P", "ttyS0"});
    w.AddMessage(QStringLiteral("Ready"));
    Save(w, out + QStringLiteral("/idle.png"));
    w.ActionSendAll->setChecked(true);  // kept in the settings: switched back below
    Save(w, out + QStringLiteral("/idle-at-once.png"));
    w.ActionSendAll->setChecked(false);
  }
  {
    // The silent simulated device never answers, so the probe stays on this port and the detect
    // button keeps showing the cancel text for it.
    varo::test::SimProcess sim({"--silent"});
    varo::gui::TFormLoaderMain w(prompts);
    w.FormCreate({"/P", sim.PortPath()});
    // The spy is made before the trigger so a DetectionFinished sent early is still counted.
    QSignalSpy end(&w, &varo::gui::TFormLoaderMain::DetectionFinished);
    w.ActionDetect->trigger();
    const QString probing = QStringLiteral("Cancel (F3) - ") + QString::fromStdString(sim.PortPath());
    // This waits up to 30 s for the probing text. If it never appears, no searching picture is
    // saved and the run goes on.
    if (QTest::qWaitFor([&] { return w.BtnDetect->text() == probing; }, 30000))
      Save(w, out + QStringLiteral("/searching.png"));
    w.ActionStopDetect->trigger();
    // Waiting for DetectionFinished lets the window and the simulated device be torn down only
    // after detection has stopped.
    if (w.DetectionRunning()) end.wait(30000);
  }
  {
    varo::gui::TFormLoaderMain w(prompts);
    // A package path that does not exist is what puts the window into its error state for this
    // picture.
    w.FormCreate({"/F", "/nonexistent/missing.frm"});
    Save(w, out + QStringLiteral("/error.png"));
  }
  {
    varo::test::SimProcess sim({"--reset-key", "AA 55 01", "--login", "VaroBoot", "--wake", "wake", "--ident",
                                "VARO-DEMO", "--pace"});
    varo::gui::TFormLoaderMain w(prompts);
    w.FormCreate({"/P", sim.PortPath()});
    QSignalSpy progress(w.ProgressBar1, &QProgressBar::valueChanged);
    w.ActionSend->trigger();
    // The body is empty. Each pass waits for one progress change and stops once sending ends, the
    // bar reaches 40, or 30 s pass with no change.
    while (w.SendProcessed() && w.ProgressBar1->value() < 40 && progress.wait(30000)) {
    }
    Save(w, out + QStringLiteral("/updating.png"));
    w.ActionStop->trigger();
    QSignalSpy end(&w, &varo::gui::TFormLoaderMain::SendFinished);
    // The wait happens only while a send is still running, so a send that has already ended does
    // not cost 30 s.
    if (w.SendProcessed()) end.wait(30000);
    Save(w, out + QStringLiteral("/cancelled.png"));
  }
  {
    // Waiting for the bootloader: the running bar and the power hint, as two
    // timer ticks leave it (red).
    varo::test::SimProcess sim({"--reset-key", "AA 55 01", "--login", "VaroBoot", "--wake", "wake", "--ident",
                                "VARO-DEMO", "--boot-delay", "3000"});
    varo::gui::TFormLoaderMain w(prompts);
    w.FormCreate({"/P", sim.PortPath()});
    QSignalSpy range(w.ProgressBar1, &QProgressBar::valueChanged);
    w.ActionSend->trigger();
    // Each pass waits up to 200 ms for a progress change. The loop ends when sending stops, the
    // power hint starts blinking, or a wait passes with no change.
    while (w.SendProcessed() && !w.DoBlinkPowerMSG() && range.wait(200)) {
    }
    // This polls for at most 20 × 100 ms = 2 s more, covering the case where the loop above left
    // on a quiet 200 ms wait.
    for (int i = 0; i < 20 && w.SendProcessed() && !w.DoBlinkPowerMSG(); ++i) QTest::qWait(100);
    // The timer handler is called directly so the picture shows the state after exactly two ticks,
    // whenever the real timer happens to fire.
    w.Timer1Timer();
    w.Timer1Timer();
    Save(w, out + QStringLiteral("/waiting.png"));
    w.ActionStop->trigger();
    QSignalSpy end(&w, &varo::gui::TFormLoaderMain::SendFinished);
    if (w.SendProcessed()) end.wait(30000);
  }
  // This runs after every window's block has closed.
  varo::gui::TFormInfo::FreeAll();
  // The exit code is 0 even when a conditional save above was skipped.
  return 0;
}

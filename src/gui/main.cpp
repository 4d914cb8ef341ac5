// The window program: application title, port and serial-number dialogs, then the main window.
#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "gui/com_setup_dialog.h"
#include "gui/formUnitLoaderMain.h"
#include "gui/formUnitSer.h"
#include "gui/headless_prompts.h"
#include "gui/program_entry.h"
#include "gui/window_prompts.h"
#include "package/builtin_package.h"
#include "platform/display.h"

int main(int argc, char** argv) {
  // A script on a machine without a display still gets its update and exit code.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !varo::HasDisplay())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varo FirmWare Update"));
  // The main window ends the program; an info window left open does not keep it running.
  QApplication::setQuitOnLastWindowClosed(false);
  varo::InitBuiltinPackage();

  std::vector<std::string> args;
  const QStringList qargs = QCoreApplication::arguments();
  for (qsizetype i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());
  const auto run = [&](varo::gui::WindowPrompts& prompts, varo::SerialDialog& serialDialog) {
    return varo::gui::RunLoader(args, prompts, [] { QApplication::exec(); }, {}, &serialDialog);
  };

  // Without a display a modal box would wait for ever, and nobody could close
  // the window: boxes go to stderr and the program ends after its start-up runs.
  if (varo::gui::NobodyCanSeeWindows()) {
    varo::gui::HeadlessPrompts prompts(std::cerr);
    varo::gui::HeadlessSerialDialog serialDialog(std::cerr);
    const auto note = [](varo::gui::TFormLoaderMain& window) {
      if (!window.TerminateRequested()) std::cerr << "Loader: no display: ends after the start-up runs\n";
    };
    return varo::gui::RunLoader(args, prompts, {}, note, &serialDialog);
  }

  varo::gui::QtComConfigDialogHandler portDialog;
  varo::serial::SetComConfigDialogHandler(&portDialog);
  varo::gui::QtWindowPrompts prompts;
  varo::gui::TFormSerialServices serialServices;
  serialServices.boxes = &prompts;
  varo::gui::FormSerialDialog serialDialog(nullptr, serialServices);
  const int exitCode = run(prompts, serialDialog);
  varo::serial::SetComConfigDialogHandler(nullptr);
  return exitCode;
}

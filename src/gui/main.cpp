// The window program: application title, port and serial-number dialogs, then the main window.
#include <QApplication>

#include <string>
#include <vector>

#include "gui/com_setup_dialog.h"
#include "gui/formUnitSer.h"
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

  varo::gui::QtComConfigDialogHandler portDialog;
  varo::serial::SetComConfigDialogHandler(&portDialog);

  std::vector<std::string> args;
  const QStringList qargs = QCoreApplication::arguments();
  for (qsizetype i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());

  varo::gui::QtWindowPrompts prompts;
  varo::gui::TFormSerialServices serialServices;
  serialServices.boxes = &prompts;
  varo::gui::FormSerialDialog serialDialog(nullptr, serialServices);
  const int exitCode = varo::gui::RunLoader(args, prompts, [] { QApplication::exec(); }, {}, &serialDialog);
  varo::serial::SetComConfigDialogHandler(nullptr);
  return exitCode;
}

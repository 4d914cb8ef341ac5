// The window program: application title, main window, help box, exit code.
#include <QApplication>

#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "gui/com_setup_dialog.h"
#include "gui/formUnitInfo.h"
#include "gui/formUnitLoaderMain.h"
#include "gui/window_prompts.h"
#include "package/builtin_package.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Varo FirmWare Update"));
  // The window ends the program itself; an info window left open does not
  // keep it running.
  QApplication::setQuitOnLastWindowClosed(false);
  varo::InitBuiltinPackage();

  varo::gui::QtComConfigDialogHandler portDialog;
  varo::serial::SetComConfigDialogHandler(&portDialog);

  std::vector<std::string> args;
  const QStringList qargs = QCoreApplication::arguments();
  for (qsizetype i = 1; i < qargs.size(); ++i) args.push_back(qargs[i].toStdString());

  varo::gui::QtWindowPrompts prompts;
  auto window = std::make_unique<varo::gui::TFormLoaderMain>(prompts);
  prompts.SetOwner(window.get());
  window->SetTerminateHandler([] { QCoreApplication::quit(); });
  window->FormCreate(args);
  if (window->Params().parShowInfo)
    prompts.Information(QString::fromLatin1(varo::kHelpCaption), QString::fromStdString(varo::HelpText()));
  if (!window->TerminateRequested()) app.exec();

  const int exitCode = window->ExitCode();
  window.reset();
  varo::gui::TFormInfo::FreeAll();
  varo::serial::SetComConfigDialogHandler(nullptr);
  return exitCode;
}

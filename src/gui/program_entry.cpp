// Start-up, help box, main loop and exit code of the window program.
#include "gui/program_entry.h"

#include <QCoreApplication>

#include <memory>

#include "app/command_line.h"
#include "gui/formUnitInfo.h"
#include "gui/formUnitLoaderMain.h"
#include "gui/window_prompts.h"

namespace varo::gui {

int RunLoader(const std::vector<std::string>& args, WindowPrompts& prompts, const std::function<void()>& runLoop,
              const std::function<void(TFormLoaderMain&)>& afterStartUp, SerialDialog* serialDialog) {
  auto window = std::make_unique<TFormLoaderMain>(prompts);
  window->SetSerialDialog(serialDialog);
  window->SetTerminateHandler([] { QCoreApplication::quit(); });
  window->FormCreate(args);
  if (window->Params().parShowInfo)
    prompts.ShowBox(HelpText(), kHelpCaption, BoxIcon::kInformation, BoxButtons::kOk);
  if (afterStartUp) afterStartUp(*window);
  if (!window->TerminateRequested() && runLoop) runLoop();
  const int exitCode = window->ExitCode();
  window.reset();  // FormDestroy: the last port is saved
  TFormInfo::FreeAll();
  return exitCode;
}

}  // namespace varo::gui

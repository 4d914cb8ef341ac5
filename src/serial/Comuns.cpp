// The port parameter record, its three default values and the configuration dialog seam.
#include "serial/Comuns.h"

#include <atomic>
#include <cerrno>

namespace varo::serial {

namespace {

// Only the name and binary line settings at the given baud are set; ModeminitStr stays empty and
// ToneNumber 0.
tComParam MakeParam(const char* name, std::uint32_t baud) {
  tComParam p;
  p.Name = name;
  p.DCB = BinaryLine(baud);
  return p;
}

// Atomic so installing and reading the handler on different threads does not race; the pointer is
// not owned here.
std::atomic<ComConfigDialogHandler*> g_dialog{nullptr};

}  // namespace

const tComParam DefaultComParam = MakeParam("COM1", 9600);
const tComParam DefaultDeviceComParam = MakeParam("COM0", 115200);
const tComParam DefaultScanComParam = MakeParam("COM1", 115200);

void SetComConfigDialogHandler(ComConfigDialogHandler* handler) { g_dialog.store(handler); }

ComConfigDialogHandler* GetComConfigDialogHandler() { return g_dialog.load(); }

bool ComConfigDialog(std::uintptr_t ownerWindow, tComParam& param, std::int32_t& WinError) {
  ComConfigDialogHandler* dialog = g_dialog.load();
  if (dialog == nullptr) {
    WinError = ENOTSUP;
    return false;
  }
  // The dialog edits a copy that is written back on every outcome, so edits made before a Cancel
  // also reach param.
  LineSettings settings = param.DCB;
  std::int32_t error = 0;
  const auto outcome = dialog->Execute(ownerWindow, param.Name, settings, error);
  param.DCB = settings;
  // The handler's error counts only on Failed; Cancelled leaves WinError at 0.
  WinError = outcome == ComConfigDialogHandler::Outcome::Failed ? error : 0;
  return outcome == ComConfigDialogHandler::Outcome::Accepted;
}

}  // namespace varo::serial

// Message boxes and the serial-number dialog called from the update thread.
#include "gui/window_thread_calls.h"

#include <QMetaObject>
#include <QThread>

namespace varo::gui {

namespace {
// Runs call on window's thread and returns its result; the caller waits.
template <typename R, typename F>
R OnWindowThread(QObject* window, F call) {
  if (QThread::currentThread() == window->thread()) return call();
  R result{};
  QMetaObject::invokeMethod(window, [&] { result = call(); }, Qt::BlockingQueuedConnection);
  return result;
}
}  // namespace

BoxAnswer WindowThreadBoxes::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                                     BoxButtons buttons) {
  return OnWindowThread<BoxAnswer>(window_, [&] { return boxes_.ShowBox(text, caption, icon, buttons); });
}

bool WindowThreadSerialDialog::doExecute(device::TDieselTerminalCOMSearch* aTerm, const std::string& aFile,
                                         const std::string& aMaxSer, const std::string& aLastSer, int& aNewSer,
                                         std::string& aNewMemo, std::string& aNewHEX, bool aDefPath) {
  return OnWindowThread<bool>(window_, [&] {
    return dialog_.doExecute(aTerm, aFile, aMaxSer, aLastSer, aNewSer, aNewMemo, aNewHEX, aDefPath);
  });
}

}  // namespace varo::gui

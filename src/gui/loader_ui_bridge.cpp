// Carries the update and detection runs' calls from their threads to the window's.
#include "gui/loader_ui_bridge.h"

#include <QApplication>
#include <QCursor>
#include <QMetaObject>
#include <QThread>

#include <exception>

#include "gui/controls/CompGraphicSpeedButton.h"

#include "gui/formUnitLoaderMain.h"
#include "gui/history_combo.h"

namespace varo::gui {

LoaderUiBridge::LoaderUiBridge(TFormLoaderMain* window) : window_(window) {}

void LoaderUiBridge::Post(std::function<void(TFormLoaderMain&)> call) {
  TFormLoaderMain* w = window_.data();
  if (w == nullptr) return;
  // Auto: a direct call on the window's thread, queued from another; a queued
  // call is dropped when the window is gone by then.
  QMetaObject::invokeMethod(w, [w, call = std::move(call)] { call(*w); }, Qt::AutoConnection);
}

void LoaderUiBridge::AddMessage(const std::string& text) {
  Post([t = QString::fromStdString(text)](TFormLoaderMain& w) { w.AddMessage(t); });
}

void LoaderUiBridge::SetProgress(double x) {
  Post([x](TFormLoaderMain& w) { w.SetProgress(x); });
}

void LoaderUiBridge::RequestTerminate() {
  Post([](TFormLoaderMain& w) { w.RequestTerminate(); });
}

void LoaderUiBridge::ShowPortName(const std::string& name) {
  Post([n = QString::fromStdString(name)](TFormLoaderMain& w) { w.SetPortName(n); });
}

}  // namespace varo::gui

namespace varo::gui {

bool LoaderUiBridge::OnWindowThread() const {
  return window_ && QThread::currentThread() == window_->thread();
}

void LoaderUiBridge::ProcessMessages() {
  if (OnWindowThread()) QCoreApplication::processEvents();
}

void LoaderUiBridge::ShowWindowState(WindowMode /*mode*/, const WindowControls& controls) {
  if (OnWindowThread()) window_->ApplyControls(controls);
}

void LoaderUiBridge::ShowDetectCaption(const std::string& caption) {
  // A caption that arrives after a cancel would outlive the run on the button.
  Post([c = QString::fromStdString(caption)](TFormLoaderMain& w) {
    if (w.SearchMode()) w.BtnDetect->setText(c);
  });
}

void LoaderUiBridge::SetBusyCursor(bool busy) {
  Post([busy](TFormLoaderMain&) {
    if (busy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else QApplication::restoreOverrideCursor();
  });
}

void LoaderUiBridge::CloseHistoryList() {
  Post([](TFormLoaderMain& w) { w.ComboBoxMSG->hidePopup(); });
}

void LoaderUiBridge::RunOnWindowThread(const std::function<void()>& call) {
  TFormLoaderMain* w = window_.data();
  if (w == nullptr) return;
  if (OnWindowThread()) {
    call();
    return;
  }
  // Queued behind the calls posted before it, so results show in order.
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      w,
      [&] {
        try {
          call();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

}  // namespace varo::gui

// Carries the update run's reports from its thread to the window's.
#include "gui/loader_ui_bridge.h"

#include <QMetaObject>

#include "gui/formUnitLoaderMain.h"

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

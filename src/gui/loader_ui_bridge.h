#pragma once
// The window as the update run sees it. The run calls from its own thread;
// every call is carried over to the window's thread in order, so widgets are
// only ever touched there.
#include <QObject>
#include <QPointer>
#include <functional>

#include "app/loader_ui.h"

namespace varo::gui {

class TFormLoaderMain;

class LoaderUiBridge : public LoaderUi {
 public:
  explicit LoaderUiBridge(TFormLoaderMain* window);
  void AddMessage(const std::string& text) override;
  void SetProgress(double x) override;
  void RequestTerminate() override;
  void ShowPortName(const std::string& name) override;

 private:
  // Runs at once on the window's thread, queued from any other.
  void Post(std::function<void(TFormLoaderMain&)> call);
  QPointer<TFormLoaderMain> window_;
};

}  // namespace varo::gui

#pragma once
// The window as the update run and the detection run see it. The update run
// calls from its own thread: every call is carried over to the window's thread
// in order, so widgets are only ever touched there. Detection runs on the
// window's thread and is served at once.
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
  // On the window's thread only; the window itself switches the update run's states.
  void ProcessMessages() override;
  void ShowWindowState(WindowMode mode, const WindowControls& controls) override;
  void ShowDetectCaption(const std::string& caption) override;
  void SetBusyCursor(bool busy) override;
  void CloseHistoryList() override;

 private:
  // Runs at once on the window's thread, queued from any other.
  void Post(std::function<void(TFormLoaderMain&)> call);
  bool OnWindowThread() const;
  QPointer<TFormLoaderMain> window_;
};

}  // namespace varo::gui

#pragma once
// The window as the update run and the detection run see it. Both run on a
// thread of their own: every call is carried over to the window's thread in
// order, so widgets and the port list are only ever touched there. Calls made
// on the window's thread are served at once.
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
  // Waits for the call on the window's thread; its exception is thrown here.
  void RunOnWindowThread(const std::function<void()>& call) override;

 private:
  // Runs at once on the window's thread, queued from any other.
  void Post(std::function<void(TFormLoaderMain&)> call);
  bool OnWindowThread() const;
  QPointer<TFormLoaderMain> window_;
};

}  // namespace varo::gui

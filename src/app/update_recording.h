#pragma once
// What the update run needs to fill the record's row of a port: a ui that
// passes everything on and counts a session's reports on the way (blocks,
// resends, the closing report), and the one call that records a port.
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "app/loader_ui.h"
#include "app/production_recorder.h"

namespace varo {

// A session's reports, as its hooks hand them on.
struct SessionTally {
  void Message(const std::string& text);
  void Progress(double x);
  // Blocks the device acknowledged: the whole image on success, else the
  // blocks whose progress was reported.
  int Blocks(bool ok, std::size_t imageSize) const;

  bool in_blocks = false;
  int block_reports = 0;
  int resends = 0;
  std::string closing_report;
};

// Passes every call on to `inner`. Lines of one session count in Single();
// lines of a gang ("port: text") in Port(port).
class TallyingUi : public LoaderUi {
 public:
  explicit TallyingUi(LoaderUi& inner) : inner_(inner) {}
  void AddMessage(const std::string& text) override;
  void SetProgress(double x) override;
  void ProcessMessages() override { inner_.ProcessMessages(); }
  void RequestTerminate() override { inner_.RequestTerminate(); }
  void ShowPortName(const std::string& name) override { inner_.ShowPortName(name); }
  void ShowWindowState(WindowMode mode, const WindowControls& controls) override {
    inner_.ShowWindowState(mode, controls);
  }
  void ShowDetectCaption(const std::string& caption) override { inner_.ShowDetectCaption(caption); }
  void SetBusyCursor(bool busy) override { inner_.SetBusyCursor(busy); }
  void CloseHistoryList() override { inner_.CloseHistoryList(); }
  void RunOnWindowThread(const std::function<void()>& call) override { inner_.RunOnWindowThread(call); }

  // Ports whose "port: " lines are told apart.
  void ExpectPort(const std::string& port) { ports_[port]; }
  const SessionTally& Single() const { return single_; }
  const SessionTally& Port(const std::string& port) { return ports_[port]; }

 private:
  LoaderUi& inner_;
  SessionTally single_;
  std::map<std::string, SessionTally> ports_;
};

// Records one port and puts a failure to record into the history.
void RecordPort(ProductionRecorder& recorder, LoaderUi& ui, UpdateAttemptFacts facts);

}  // namespace varo

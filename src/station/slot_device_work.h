#pragma once
// A slot's work on a real port: the detection probes, a bootloader session of
// its own, the serial-number run answered as `varo serial --next` answers it,
// and the attempt's row through the production recorder.
#include <atomic>
#include <functional>
#include <string>

#include "app/loader_ui.h"
#include "station/slot_recorder.h"
#include "station/station_config.h"
#include "station/station_slot.h"
#include "bootloader/UnitHexTransl.h"

namespace varo {

// A history line of a slot ("A: Updating data...").
using SlotLineHook = std::function<void(const std::string& slot, const std::string& text)>;

class SlotDeviceWork : public SlotWork {
 public:
  // recorder may be null (nothing recorded).
  SlotDeviceWork(std::string slot, const StationConfig& config, SlotRecorder* recorder, SlotLineHook lines);
  // What the probes and the session open the port through (empty: the system's serial port).
  void SetLinkFactory(serial::LinkFactory links);

  std::optional<std::string> Plugging(const std::string& port) override;
  SlotProbe Probe(const std::string& port) override;
  SlotProbe StillThere(const std::string& port) override;
  SlotStepResult Update(const std::string& port, const std::function<void(double)>& progress) override;
  void Cancel() override;
  bool Numbers() const override { return config_.serial.next; }
  std::string NumberingProblem() override;
  SlotStepResult Number(const std::string& port, const SlotProbe& found,
                        const std::function<void(bool waiting)>& waiting) override;
  void Record(const SlotStatus& result, std::chrono::system_clock::time_point started) override;

 private:
  // The slot's history lines, for the session and the serial-number run.
  class Lines : public LoaderUi {
   public:
    explicit Lines(SlotDeviceWork& owner) : owner_(owner) {}
    void AddMessage(const std::string& text) override;
    void SetProgress(double x) override;

   private:
    SlotDeviceWork& owner_;
  };
  // Waits for the serial log while another station holds its lock (`wait`
  // runs when it has to); the patience left for the serial-number run.
  std::chrono::milliseconds AwaitLogLock(const std::function<void()>& wait);
  // The attempt's start in the record, before the device is reset.
  void RecordStart(const std::string& port);

  std::string slot_;
  const StationConfig& config_;
  serial::LinkFactory links_;
  SlotRecorder* recorder_;
  SlotLineHook lines_hook_;
  Lines lines_{*this};
  // A slot's cancel is for good (its station stops): the token stays.
  bootloader::BootloaderSession session_;
  std::function<void(double)> progress_;  // the update's, while it runs
  // The last probe found a loader waiting: the update sends no reset command
  // (its bytes would reach the loader, and one of them may start a block).
  bool loader_waiting_ = false;
  // The last update's facts, for its record row.
  bootloader::SessionFacts facts_;
  double seconds_ = 0;
};

}  // namespace varo

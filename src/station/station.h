#pragma once
// A station as `varo station` and the window's station view run it: the
// package, the slots, the serial-number options and the production record
// put together; the slots' threads start and stop with it.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/loader_ui.h"
#include "station/slot_device_work.h"
#include "station/slot_ports.h"
#include "station/slot_recorder.h"
#include "station/station_config.h"
#include "app/run_recorder.h"
#include "station/station_run.h"

namespace varo {

struct StationSetup {
  std::vector<SlotPort> named;        // slots named one by one
  std::vector<std::string> patterns;  // globs or USB filters
  StationSerialOptions serial;
  std::string record;                 // --record: a file or a server; "" the settings
  bool operator==(const StationSetup&) const = default;
};

// The slots as one line of text: "A=/dev/ttyUSB0 B=/dev/ttyUSB1", or patterns
// ("/dev/serial/by-path/*usb-0:1.*", "vid=0403,pid=6001"), blank-separated.
// Throws std::invalid_argument for a slot without a name or port.
void ParseSlotsText(const std::string& text, StationSetup& setup);

// What stands in the way before any device is touched.
struct StationStartCheck {
  std::string log;     // why the slots cannot number ("" when they can, or do not number)
  std::string server;  // why the record server does not answer ("" when it does, or there is none)
};

class Station {
 public:
  // `pkg` is the station's for its whole life, whatever is loaded meanwhile. The record is
  // opened at once; what it says goes to `start` (the history).
  // `problems` hears every record line as it comes, the start lines first.
  Station(const PackageRef& pkg, const StationSetup& setup, LoaderUi& start, SlotTiming timing = {},
          RecordProblemHook problems = {});
  ~Station();

  // Every history line of a slot (session, serial-number run, record).
  void SetLineHook(SlotLineHook hook) { lines_ = std::move(hook); }
  void SetEventHook(StationRun::EventHook hook) { run_.SetEventHook(std::move(hook)); }

  // Before Start: the serial log (made now when it is missing and the
  // options allow) and the record server.
  StationStartCheck CheckStart();
  void Start() { run_.Start(); }
  void Stop() { run_.Stop(); }
  StationTotals Totals() const { return run_.Totals(); }
  std::vector<SlotStatus> Statuses() const { return run_.Statuses(); }
  bool StoppedDuringRun() const { return run_.StoppedDuringRun(); }
  // The record's file, for the output ("" when it did not open).
  std::string RecordFile();
  // Rows the record's file has not taken yet (kept beside it); after Stop.
  int RecordBehind() const { return recorder_->Behind(); }

 private:
  std::unique_ptr<SlotWork> MakeWork(const SlotPort& slot);

  StationConfig config_;
  std::unique_ptr<RunRecorder> recorder_;
  SharedRecorder shared_;
  std::mutex recorders_mutex_;  // slots come from the watcher's thread too
  std::vector<std::unique_ptr<SlotRecorder>> slot_recorders_;
  SlotLineHook lines_;
  StationRun run_;  // last: its slots use everything above
};

}  // namespace varo

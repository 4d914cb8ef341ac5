// A station put together: package, slots, serial options, record.
#include "station/station.h"

#include <sstream>

#include "station/station_log.h"
#include "record/record_location.h"

namespace varo {

// Splits on whitespace. rfind(key, 0) == 0 is a prefix test, so "vid=0403,pid=6001" becomes a
// pattern, "A=/dev/ttyUSB0" a named slot, and "/dev/ttyUSB0" a pattern. The check covers every
// named slot in setup, including earlier calls, but never the patterns.
void ParseSlotsText(const std::string& text, StationSetup& setup) {
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    // A USB filter has "=" too, but only after its key.
    const bool filter = word.rfind("vid=", 0) == 0 || word.rfind("pid=", 0) == 0;
    if (!filter && word.find('=') != std::string::npos) {
      setup.named.push_back(ParseSlot(word));
    } else {
      setup.patterns.push_back(word);
    }
  }
  CheckDistinctSlots(setup.named);
}

// Member order matters: recorder_ must exist before shared_ takes its pointer, and run_ comes
// last. Start lines reach both the history and the problem hook, with slot "".
Station::Station(const PackageRef& pkg, const StationSetup& setup, LoaderUi& start, SlotTiming timing,
                 RecordProblemHook problems)
    : config_(StationConfigOf(pkg, setup.serial)),
      recorder_(std::make_unique<RunRecorder>(record::ResolveRecordLocation(setup.record))),
      shared_(recorder_.get(), problems),
      run_([this](const SlotPort& slot) { return MakeWork(slot); }, timing) {
  for (const auto& line : recorder_->StartLines()) {
    start.AddMessage(line);
    if (problems) problems("", line);
  }
  // The slots' rows bring no package: the station keeps the one it started with.
  recorder_->SetPackage(config_.package);
  // The record asks for detection facts through shared_, whose map each slot's SlotRecorder fills.
  recorder_->SetDetection([this](const std::string& port) { return shared_.Detected(port); });
  for (const auto& s : setup.named) run_.AddSlot(s);
  for (const auto& p : setup.patterns) run_.AddPattern(p);
}

// Stops every slot thread in the body, before any member they use is destroyed.
Station::~Station() { run_.Stop(); }

// Called at Start and from the watcher's thread, hence the lock. The station owns each recorder
// for its whole life, and the work keeps only a raw pointer. The line lambda reads lines_ at each
// line, so a hook set later is still reached.
std::unique_ptr<SlotWork> Station::MakeWork(const SlotPort& slot) {
  SlotRecorder* recorder;
  {
    std::lock_guard<std::mutex> lock(recorders_mutex_);
    slot_recorders_.push_back(std::make_unique<SlotRecorder>(shared_, slot.name));
    recorder = slot_recorders_.back().get();
  }
  return std::make_unique<SlotDeviceWork>(slot.name, config_, recorder, [this](const std::string& s, const std::string& t) {
    if (lines_) lines_(s, t);
  });
}

// The log is checked or created only when the station numbers. The server is asked only when the
// record has one.
StationStartCheck Station::CheckStart() {
  StationStartCheck check;
  if (config_.serial.next) check.log = PrepareStationLog(config_);
  if (record::ProductionRecord* record = recorder_->Record(); record != nullptr && record->HasServer())
    check.server = record->ServerState();
  return check;
}

std::string Station::RecordFile() {
  return recorder_->Record() != nullptr ? recorder_->Record()->LocalFile() : std::string();
}

}  // namespace varo

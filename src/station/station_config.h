#pragma once
// What every slot of a station works with: the package (read once, when the
// station starts), the serial-number options and the production record.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "app/detection_run.h"
#include "bootloader/UnitHexTransl.h"
#include "package/package_loading.h"
#include "serialno/serial_log.h"

namespace varo {

inline constexpr char kStationMissingLogAdvice[] =
    "start varo station with --create-log to create it, or name another with --log FILE or --log-dir FOLDER";

struct StationSerialOptions {
  bool next = false;          // write the log's (or the record server's) next number after the update
  std::string log_file;       // the serial log ("" : named after the device, in log_dir or the default folder)
  std::string log_dir;
  bool create_log = false;    // make a missing log
  // A unit that already holds a number keeps it (and passes with it) unless
  // this is set; then it is given the next number like any other.
  bool renumber = false;
  std::string info;           // the info text of each log line
  std::chrono::milliseconds log_wait = serialno::kSerialLogLockPatience;  // for a log another slot or station holds
  // What the operator does about a missing log, in the front-end's own terms
  // (varo's options, the window's fields).
  std::string missing_log_advice = kStationMissingLogAdvice;
};

struct StationConfig {
  PackageRef package;          // as the station was handed it
  DetectionSettings detection;    // the package's bytes for the probes
  bootloader::FirmwareJob job;    // the package's transfer; portName set per slot
  StationSerialOptions serial;
  // The slots of one station number in turn: the log's lock (and its
  // patience, --log-wait) is for other stations, never a sibling slot.
  std::shared_ptr<std::mutex> numbering_turn = std::make_shared<std::mutex>();
};

// A package as a station's config: the probes'
// and the transfer's settings taken from its own bytes.
StationConfig StationConfigOf(const PackageRef& pkg, const StationSerialOptions& serial);

}  // namespace varo

#pragma once
// The production record as the runs feed it: each row completed with the
// station, the operator, the program's version, the package (file, version,
// SHA-256, image CRC-32), the device opened (kernel name, adapter's USB
// serial) and what detection or the serial step read of the device.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/port_probe.h"
#include "app/production_recorder.h"
#include "package/package_loading.h"
#include "record/production_record.h"
#include "serial/port_identity.h"

namespace varo {

// What detection read of the device at a port.
using DetectedDevice = DeviceFacts;
using DetectionLookup = std::function<std::optional<DetectedDevice>(const std::string& port)>;

class RunRecorder : public ProductionRecorder {
 public:
  // Opens the record; a failure is kept (OpenError) and told with every row
  // that could not be written, so the runs go on without it.
  explicit RunRecorder(const record::RecordLocation& where);
  ~RunRecorder() override;

  const std::string& OpenError() const { return open_error_; }
  // Lines for the history: a password taken out, rows still waiting for the
  // server from earlier runs (sent now when it answers).
  std::vector<std::string> StartLines();
  record::ProductionRecord* Record() { return record_.get(); }
  // Rows the record file has not taken yet (any thread may ask).
  int Behind() const { return record_ ? record_->Behind() : 0; }

  // The package of rows whose facts bring none (a station's, for its life).
  void SetPackage(PackageRef package);
  // What detection found at a port, when it ran.
  void SetDetection(DetectionLookup lookup) { detection_ = std::move(lookup); }

  // Every record line handed back so far (start lines, rows not written or
  // waiting, a number not reserved): the record's problems of a run.
  std::vector<std::string> Problems() const;

  std::string RecordUpdate(const UpdateAttemptFacts& facts) override;
  std::string RecordUpdateStart(const UpdateAttemptFacts& facts) override;
  std::string RecordSerial(const SerialEventFacts& facts) override;
  SerialAllocation AllocateSerial(const std::string& logFile, int minimum) override;
  SerialReservation ReserveSerial(const std::string& logFile, int number, bool override) override;
  std::vector<int> UnloggedSerials(const std::string& logFile, int from, int to) override;
  std::string NumberingServerProblem() override;

 private:
  struct PackageFacts {
    std::string file, version, sha256, crc32, key_id;
  };
  // Made once per package value: the image's CRC-32 and the file's SHA-256
  // are not worked out again for every row.
  const PackageFacts& Package(const PackageRef& package);
  std::string Noted(std::string problem);
  std::string WriteUpdate(const UpdateAttemptFacts& facts);
  std::string WriteSerial(const SerialEventFacts& facts);
  // The fields a start and an end share; `ended`: the end's (its time, the serial step's read).
  record::UpdateRow AttemptRow(const UpdateAttemptFacts& facts, bool ended);
  std::string AdapterSerial(const std::string& port);

  // The window asks for its start lines on one thread while a run records on
  // another, and a station's slots record at once: the rows are made one at
  // a time (the maps below), and written outside the lock (the record takes
  // many writers).
  std::mutex mutex_;
  std::unique_ptr<record::ProductionRecord> record_;
  std::string open_error_;
  std::vector<std::string> notes_;
  mutable std::mutex problems_mutex_;  // a leaf: nothing is taken while it is held
  std::vector<std::string> problems_;
  PackageRef package_;
  DetectionLookup detection_;
  // The package the facts are of; weak, so the record keeps no image alive,
  // and compared by owner, so a new package at a freed one's address is new.
  std::weak_ptr<const LoadedPackage> facts_of_;
  bool facts_made_ = false;
  PackageFacts package_facts_;
  std::map<std::string, DetectedDevice> serial_step_reads_;  // by port, until its update row takes it
  std::map<std::string, std::string> open_starts_;           // by port: the id of the attempt begun there
  std::vector<serial::PortIdentity> port_list_;              // the adapters seen, for their serial numbers
  std::optional<std::chrono::steady_clock::time_point> port_list_taken_;
  // The id of the serial row to come: the server keeps the numbers allocated
  // or reserved for it under this id, so the row finds them its own.
  std::string serial_claim_;
};

// The record's own history line prefix.
inline constexpr char kRecordPrefix[] = "Production record: ";

}  // namespace varo

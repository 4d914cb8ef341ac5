// Completing and writing the record's rows of this station.
#include "app/run_recorder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <cstdio>
#include <filesystem>

#include "package/CRCUnit.h"
#include "platform/utf8_path.h"
#include "record/record_queries.h"
#include "record/record_time.h"
#include "record/station.h"
#include "serial/port_identity.h"
#include "serial/serial_port.h"
#include "serialno/logs_in_use.h"
#include "varo_version.h"

namespace varo {

namespace {

// Strips every byte at or below a space (blanks, CR, LF, other control bytes) from both ends; the
// unsigned cast keeps UTF-8 bytes from reading as negative and being stripped. Example: " VARO
// 1.05\r\n" becomes "VARO 1.05".
std::string Trim(std::string s) {
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return s.substr(i);
}

// The kernel's name of what the port leads to ("ttyUSB0", "pts/4"); the name
// as given where it leads nowhere the system knows.
std::string DevicePath(const std::string& port) {
  std::error_code ec;
  // The error_code overload never throws: a port path that does not exist or cannot be resolved
  // sets ec, and the port name is returned unchanged.
  const std::filesystem::path real = std::filesystem::canonical(serial::PortDevicePath(port), ec);
  if (ec) return port;
  const std::string text = real.generic_string();
  // `rfind` at position 0 is a prefix test: "/dev/ttyUSB0" gives "ttyUSB0" and "/dev/pts/4" gives
  // "pts/4", while a resolved path outside /dev is kept whole.
  return text.rfind("/dev/", 0) == 0 ? text.substr(5) : text;
}

// Listing the ports costs about a millisecond; the rows of one gang, or of
// ports updated in quick succession, share one list this young.
constexpr std::chrono::seconds kPortListFresh{5};

// Gives "" when the file cannot be opened or read, so the row carries an empty SHA-256 and is
// still written.
std::string Sha256Of(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) return {};
  return hash.result().toHex().toStdString();
}

}  // namespace

// notes_ starts from the location's notes, so they still reach StartLines when opening the record
// throws. On success the record's own Notes replace them.
RunRecorder::RunRecorder(const record::RecordLocation& where) : notes_(where.notes) {
  try {
    record_ = std::make_unique<record::ProductionRecord>(where);
    notes_ = record_->Notes();
  } catch (const std::exception& e) {
    // record_ stays null from here on; every write returns "not written (" + open_error_ + ")"
    // instead of touching it.
    open_error_ = e.what();
  }
}

RunRecorder::~RunRecorder() = default;

// Each line returned also goes through Noted, so Problems() later holds the same text the history
// showed.
std::vector<std::string> RunRecorder::StartLines() {
  std::vector<std::string> lines;
  for (const auto& n : notes_) lines.push_back(kRecordPrefix + n);
  if (!open_error_.empty()) {
    lines.push_back(kRecordPrefix + open_error_ + "; nothing will be recorded");
    for (const auto& line : lines) Noted(line);
    return lines;
  }
  // The server is asked once now, so a run knows before its first row
  // whether rows will wait; rows of earlier runs go now when it answers.
  try {
    // ServerState returns "" when the server answers; any other text is the reason it does not.
    if (record_->HasServer()) {
      const std::string state = record_->ServerState();
      if (!state.empty()) {
        lines.push_back(std::string(kRecordPrefix) + "the record server does not answer: " + state + "; rows are kept in " +
                        record_->LocalFile() + " and sent later (varo record sync)");
      } else if (record_->Unsent() > 0) {
        // A sync runs only when the server answered just now and unsent rows exist. With no server
        // configured, nothing here is asked.
        const auto r = record_->Sync();
        if (r.sent > 0) lines.push_back(kRecordPrefix + std::to_string(r.sent) + " earlier row(s) sent to the server");
        for (const auto& c : r.conflicts) lines.push_back(kRecordPrefix + c);
        for (const auto& a : r.set_aside) lines.push_back(kRecordPrefix + a);
        if (!r.error.empty())
          lines.push_back(kRecordPrefix + r.error + "; " + std::to_string(r.waiting) + " row(s) wait in " +
                          record_->LocalFile() + " (varo record sync)");
      }
    }
  } catch (const std::exception& e) {
    // A throw from any server call becomes one history line rather than ending the run.
    lines.push_back(kRecordPrefix + std::string(e.what()));
  }
  for (const auto& line : lines) Noted(line);
  return lines;
}

void RunRecorder::SetPackage(PackageRef package) {
  const std::lock_guard<std::mutex> hold(mutex_);
  package_ = std::move(package);
}

const RunRecorder::PackageFacts& RunRecorder::Package(const PackageRef& package) {
  // Two owner_before tests that are both false mean the same control block, or both empty. An
  // expired weak_ptr still matches its own block, while a new package at a reused address does
  // not. facts_made_ keeps the first call with a null package from counting as a hit.
  const bool same = facts_made_ && !facts_of_.owner_before(package) && !package.owner_before(facts_of_);
  if (same) return package_facts_;
  facts_of_ = package;
  facts_made_ = true;
  // Cleared before filling, so a package without an image does not inherit the previous package's
  // CRC.
  package_facts_ = {};
  // A null package gives empty facts, and that result is cached like any other.
  if (package == nullptr) return package_facts_;
  const LoadedPackage& pkg = *package;
  const std::string file = pkg.FromBuiltin ? FirstBuiltinPackage() : pkg.SourceFileName;
  package_facts_.file = file;
  if (!pkg.HexBuf.empty()) {
    char crc[9];
    // Formats the CRC as eight uppercase hex digits; the buffer has nine bytes to leave room for
    // the terminator.
    std::snprintf(crc, sizeof crc, "%08X", Crc32(pkg.HexBuf.data(), pkg.HexBuf.size()));
    package_facts_.crc32 = crc;
  }
  package_facts_.sha256 = Sha256Of(file);
  // The package's name as the window shows it carries its version ("VARO 1.05").
  package_facts_.version = QString::fromStdU16String(pkg.DeviceName).toStdString();
  package_facts_.key_id = pkg.Signature.keyId;
  return package_facts_;
}

// Empty text is not stored. The argument is returned either way, so callers can wrap their results
// in Noted.
std::string RunRecorder::Noted(std::string problem) {
  if (!problem.empty()) {
    const std::lock_guard<std::mutex> hold(problems_mutex_);
    problems_.push_back(problem);
  }
  return problem;
}

std::vector<std::string> RunRecorder::Problems() const {
  const std::lock_guard<std::mutex> hold(problems_mutex_);
  return problems_;
}

// Failure and waiting texts from update ends and serial rows also land in Problems().
std::string RunRecorder::RecordUpdate(const UpdateAttemptFacts& f) { return Noted(WriteUpdate(f)); }
std::string RunRecorder::RecordSerial(const SerialEventFacts& f) { return Noted(WriteSerial(f)); }

// Both callers hold mutex_ around this call. It reads and erases serial_step_reads_, fills the
// package-facts cache and the port-list cache.
record::UpdateRow RunRecorder::AttemptRow(const UpdateAttemptFacts& f, bool ended) {
  record::UpdateRow row;
  row.started_at = record::IsoUtc(f.started);
  if (ended) row.ended_at = record::IsoUtc(f.ended);
  row.station = record::StationName();
  row.operator_name = record::OperatorName();
  row.program_version = kVersion;
  row.port = f.port;
  row.device_path = DevicePath(f.port);
  row.adapter_serial = AdapterSerial(f.port);
  // What the device said just before its reset; detection's find stands in
  // when it was not asked. Unknown when it was asked and did not answer: a
  // detection's find may be another unit by now, or a waiting bootloader's login.
  DetectedDevice device;
  // Precedence: the device's own answer, when it was asked, even if empty; otherwise detection's
  // find; otherwise nothing.
  if (f.device_asked) {
    device = {Trim(f.device_ident), f.device_serial};
  } else if (detection_) {
    if (const auto found = detection_(f.port)) device = {Trim(found->ident), found->serial};
  }
  // The serial step's read is the newest; a device still starting after its
  // update may not have told its identification then.
  if (const auto it = serial_step_reads_.find(f.port); ended && it != serial_step_reads_.end()) {
    if (!Trim(it->second.ident).empty()) device.ident = Trim(it->second.ident);
    if (it->second.serial) device.serial = it->second.serial;
    serial_step_reads_.erase(it);
  }
  row.device_ident = device.ident;
  row.device_serial = device.serial;
  // The attempt's own package wins; the station's package set by SetPackage fills in when the
  // facts carry none.
  const PackageFacts& p = Package(f.package != nullptr ? f.package : package_);
  row.package_file = p.file;
  row.package_version = p.version;
  row.package_sha256 = p.sha256;
  row.image_crc32 = p.crc32;
  row.package_key_id = p.key_id;
  row.slot = f.slot;
  return row;
}

// The rows are made under the lock; the record is written outside it, so a
// slot waiting on the record's server holds no other slot's row back.
std::string RunRecorder::RecordUpdateStart(const UpdateAttemptFacts& f) {
  if (!record_) return kRecordPrefix + std::string("not written (") + open_error_ + ")";
  try {
    record::UpdateRow row;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      row = AttemptRow(f, false);
      // The id is kept by port until that port's end row takes it. A second start at the same port
      // before an end replaces the kept id.
      row.id = record::NewRowId();
      open_starts_[f.port] = row.id;
    }
    // Written outside mutex_, so a slow record or server does not hold up other slots' rows.
    const std::string problem = record_->AddStart(row);
    return problem.empty() ? std::string() : kRecordPrefix + problem;
  } catch (const std::exception& e) {
    return kRecordPrefix + std::string("start not written (") + e.what() + ")";
  }
}

std::string RunRecorder::WriteUpdate(const UpdateAttemptFacts& f) {
  if (!record_) return kRecordPrefix + std::string("not written (") + open_error_ + ")";
  try {
    record::UpdateRow row;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      row = AttemptRow(f, true);
      // The end of the attempt whose start was recorded: one id for both.
      if (const auto it = open_starts_.find(f.port); it != open_starts_.end()) {
        row.id = it->second;
        open_starts_.erase(it);
      } else {
        row.id = record::NewRowId();
      }
    }
    // ok takes precedence over cancelled; with both false the outcome is failed.
    row.outcome = record::OutcomeText(f.ok ? record::UpdateOutcome::kUpdated
                                      : f.cancelled ? record::UpdateOutcome::kCancelled
                                                    : record::UpdateOutcome::kFailed);
    row.error = f.error;
    row.closing_report = f.closing_report;
    row.blocks = f.blocks;
    row.resends = f.resends;
    row.seconds = f.seconds;
    const std::string waiting = record_->Add(row);
    return waiting.empty() ? std::string() : kRecordPrefix + waiting;
  } catch (const std::exception& e) {
    return kRecordPrefix + std::string("not written (") + e.what() + ")";
  }
}

std::string RunRecorder::WriteSerial(const SerialEventFacts& f) {
  record::SerialRow row;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // The read stored is the number written when the device confirmed it or kept it; otherwise it
    // is the number before. Example: 42 unconfirmed over 7 stores 7.
    DetectedDevice read{Trim(f.device_ident),
                        f.changed || f.kept ? std::optional<int>(f.serial_after) : f.serial_before};
    // Stored before the record check, so the port's next update end row sees the newest read.
    serial_step_reads_[f.port] = read;
    if (!record_) return kRecordPrefix + std::string("not written (") + open_error_ + ")";
    // The claim set by AllocateSerial or ReserveSerial becomes this row's id, which ties the row
    // to the number the server holds under it. Clearing it makes the next serial row start a fresh
    // id.
    row.id = serial_claim_.empty() ? record::NewRowId() : serial_claim_;
    serial_claim_.clear();
    row.device_ident = read.ident;
    // A device still starting may not tell its identification: what
    // detection read of it stands in.
    if (row.device_ident.empty() && detection_) {
      // The detection lookup is called while mutex_ is held.
      if (const auto found = detection_(f.port)) row.device_ident = Trim(found->ident);
    }
  }
  try {
    row.at = record::NowIsoUtc();
    row.station = record::StationName();
    row.operator_name = record::OperatorName();
    row.port = f.port;
    row.serial_before = f.serial_before;
    row.serial_after = f.serial_after;
    row.log_file = f.log_file;
    row.log_line = f.log_line;
    row.slot = f.slot;
    row.allowed_duplicate = f.allowed_duplicate;
    row.outcome = record::OutcomeText(f.kept          ? record::SerialEventOutcome::kKept
                                      : f.changed     ? record::SerialEventOutcome::kChanged
                                      : f.unconfirmed ? record::SerialEventOutcome::kUnconfirmed
                                                      : record::SerialEventOutcome::kNotChanged);
    // A non-empty return is passed back with the record prefix added.
    const std::string waiting = record_->Add(row);
    return waiting.empty() ? std::string() : kRecordPrefix + waiting;
  } catch (const std::exception& e) {
    return kRecordPrefix + std::string("not written (") + e.what() + ")";
  }
}

// Called under mutex_ from AttemptRow. The adapter list is taken again only when it is older than
// five seconds: rows 3 s apart share one list, rows 6 s apart list the ports again.
std::string RunRecorder::AdapterSerial(const std::string& port) {
  const auto now = std::chrono::steady_clock::now();
  if (!port_list_taken_ || now - *port_list_taken_ > kPortListFresh) {
    port_list_ = serial::ListPortIdentities();
    port_list_taken_ = now;
  }
  const auto found = serial::FindPortIdentity(port_list_, port);
  return found ? found->serial_number : std::string();
}

SerialAllocation RunRecorder::AllocateSerial(const std::string& logFile, int minimum) {
  SerialAllocation a;
  // No record or no server gives from_server false with an empty error, so the log's own proposal
  // stands.
  if (!record_ || !record_->HasServer()) return a;
  // Only the log's file name goes to the server, for example ".../logs/ABC" becomes "ABC".
  const std::string logName = Utf8FromPath(PathFromUtf8(logFile).filename());
  // The claim is stored before the server is asked. The number is then allocated under the same id
  // the coming serial row will carry.
  std::string claim = record::NewRowId();
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    serial_claim_ = claim;
  }
  try {
    a.number = record_->AllocateSerial(logName, minimum, claim);
    a.from_server = true;
  } catch (const std::exception& e) {
    a.error = "Serial number not allocated: the record server did not hand one out (" + std::string(e.what()) +
              "); without it no number can be promised unique. Type the number by hand.";
  }
  return a;
}

// No lock of the recorder is held: the other slots' rows go on meanwhile.
std::string RunRecorder::NumberingServerProblem() {
  if (!record_ || !record_->HasServer()) return {};
  try {
    // The server is asked without holding mutex_.
    const std::string state = record_->ServerState();
    return state.empty() ? state : "the record server does not answer: " + state;
  } catch (const std::exception& e) {
    return "the record server does not answer: " + std::string(e.what());
  }
}

SerialReservation RunRecorder::ReserveSerial(const std::string& logFile, int number, bool override) {
  SerialReservation out;
  if (!record_ || !record_->HasServer()) return out;
  const std::string logName = Utf8FromPath(PathFromUtf8(logFile).filename());
  std::string claim;
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // An allocation's claim is reused, so a number first allocated and then reserved belongs to
    // one row id.
    if (serial_claim_.empty()) serial_claim_ = record::NewRowId();
    claim = serial_claim_;
  }
  const auto r = record_->ReserveSerial(logName, number, claim, override);
  using S = record::ProductionRecord::Reservation::Status;
  out.holder = r.holder;
  switch (r.status) {
    case S::kReserved:
      out.status = SerialReservation::Status::kReserved;
      break;
    case S::kTaken:
      out.status = SerialReservation::Status::kTaken;
      out.message = "Serial " + std::to_string(number) + " of " + logName + " is held by " + r.holder +
                    " on the record server";
      break;
    case S::kOverridden:
      out.status = SerialReservation::Status::kOverridden;
      out.message = "Serial " + std::to_string(number) + " of " + logName + " is held by " + r.holder +
                    "; written all the same as the operator allowed, and recorded as such";
      break;
    // The status stays the default kUnchecked; the message is also kept among Problems().
    case S::kNotReserved:
      out.message = Noted(std::string(kRecordPrefix) + "serial " + std::to_string(number) +
                          " could not be reserved now (" + r.why + "); it is reserved when its row is sent");
      break;
  }
  return out;
}

std::vector<int> RunRecorder::UnloggedSerials(const std::string& logFile, int from, int to) {
  std::vector<int> out;
  if (!record_) return out;
  try {
    const std::string key = serialno::LogKey(logFile);
    // Unlogged numbers from every log come back together. Both sides go through serialno::LogKey,
    // so only this log's numbers are kept.
    for (const auto& u : record_->Unlogged(from, to)) {
      if (serialno::LogKey(u.log_file) == key) out.push_back(u.number);
    }
  } catch (const std::exception&) {
    // A record that cannot be read leaves what this process remembers.
  }
  return out;
}

}  // namespace varo

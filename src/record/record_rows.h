#pragma once
// The rows of the production record: one per update attempt and port, one per
// serial-number event. Rows are only ever added; ids are UUIDs made where the
// row is made, so a row sent to a shared server twice is still one row.
#include <optional>
#include <string>

namespace varo::record {

enum class UpdateOutcome { kUpdated, kFailed, kCancelled };
// The outcome a read gives an attempt whose start was recorded and whose end
// never was (the program killed mid-update, the power gone).
inline constexpr char kInterruptedOutcome[] = "interrupted";
// kKept: the unit held a number and kept it; nothing was written.
enum class SerialEventOutcome { kChanged, kNotChanged, kUnconfirmed, kKept };

// "updated", "failed", "cancelled" (the texts stored and shown).
const char* OutcomeText(UpdateOutcome outcome);
// "changed", "not changed", "acknowledged but unconfirmed", "kept".
const char* OutcomeText(SerialEventOutcome outcome);

struct UpdateRow {
  std::string id;              // UUID
  std::string started_at;      // UTC, ISO 8601 with milliseconds ("2026-12-15T12:00:00.000Z")
  std::string ended_at;
  std::string station;         // host name
  std::string operator_name;   // the OS user
  std::string program_version;
  std::string port;            // as given
  std::string device_path;     // the kernel's name of the device opened ("ttyUSB0", "pts/4")
  std::string adapter_serial;  // USB serial number of the adapter, "" when none is known
  std::string device_ident;    // identification text read by detection or the serial step, "" when not read
  std::optional<int> device_serial;
  std::string package_file;
  std::string package_version;
  std::string package_sha256;  // of the package file, lower-case hex
  std::string image_crc32;     // of the image, 8 upper-case hex digits
  std::string outcome;         // OutcomeText(UpdateOutcome)
  std::string error;           // a failed attempt's reason; beside "updated", why the serial step after it failed
  std::string closing_report;  // the bootloader's last text ("update success."), "" when none came
  int blocks = 0;
  int resends = 0;
  double seconds = 0;
  std::string slot;            // the station-mode slot the device sat in, "" outside station mode
  std::string package_key_id;  // minisign key id of the package's signature, "" when unsigned
  std::string received_at;     // when the server took the row (its clock); "" in the local file
  bool operator==(const UpdateRow&) const = default;
};

struct SerialRow {
  std::string id;
  std::string at;
  std::string station;
  std::string operator_name;
  std::string port;
  std::string device_ident;
  std::optional<int> serial_before;  // none: not read, or no number set
  std::optional<int> serial_after;   // the number written
  std::string log_file;
  std::string log_line;              // "" when no line was written
  std::string outcome;               // OutcomeText(SerialEventOutcome)
  std::string slot;                  // the station-mode slot, "" outside station mode
  bool allowed_duplicate = false;    // written although another device holds it: the operator's override
  std::string received_at;           // when the server took the row; "" in the local file
  std::string conflict;              // read only: who held the number first, when the server found
                                     // it taken on receiving this row ("" when it did not)
  bool operator==(const SerialRow&) const = default;
};

// What `varo record` and the window's table ask for. Empty fields do not filter.
struct RecordFilter {
  std::string since{};  // ISO date or time, inclusive
  std::string until{};  // ISO date (the whole day) or time, inclusive
  std::optional<int> serial{};
  std::string port{};
  std::string ident{};  // part of the identification text
  std::string outcome{};
  int limit = 0;      // 0: every row; otherwise the newest `limit`
};

// Per day and package: how many were updated, failed and cancelled.
struct SummaryRow {
  std::string day;  // YYYY-MM-DD (UTC)
  std::string package_file;
  std::string package_version;
  long long updated = 0, failed = 0, cancelled = 0;
  double Yield() const;  // updated / attempts, 0 without attempts
};

}  // namespace varo::record

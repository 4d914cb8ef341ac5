// CSV of the record's rows.
#include "record/record_csv.h"

#include <cstdio>
#include <string>

namespace varo::record {

namespace {

// A field that a spreadsheet would read as a formula gets a leading quote
// (a tab or carriage return first can start one too).
std::string Field(const std::string& s) {
  // A tab or carriage return first is always quoted. For a leading sign, the field stays as
  // written only when the sign is followed by nothing but digits and dots. "-12.5" and "+3" stay
  // numbers, while "=SUM(A1)" becomes "'=SUM(A1)". A lone "-" has size 1, so `number` starts false
  // and it is quoted.
  std::string v = s;
  if (!v.empty() && (v[0] == '\t' || v[0] == '\r')) {
    v = "'" + v;
  } else if (!v.empty() && (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@')) {
    bool number = v.size() > 1;
    for (std::size_t i = 1; i < v.size(); ++i) number = number && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.');
    if (!number) v = "'" + v;
  }
  // Quotes go around the field only for a comma, a double quote or a line break. Each inner quote
  // is doubled, so a"b is written "a""b".
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// An absent number is an empty cell, not 0, so a missing serial reads differently from serial 0.
std::string Opt(const std::optional<int>& n) { return n ? std::to_string(*n) : std::string(); }

// Fields are joined by commas with none trailing, and every line ends in CR LF whatever the
// platform's own newline.
void Line(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) out << (i > 0 ? "," : "") << Field(fields[i]);
  out << "\r\n";
}

// Fixed three decimals: 2.5 s is written 2.500.
std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", s);
  return buf;
}

}  // namespace

// The pointer is only a tag that picks the overload and is never read. The header's column order
// must stay the same as the field order in the matching WriteCsvRow.
void WriteCsvHeader(std::ostream& out, const UpdateRow*) {
  Line(out, {"id", "started_at", "ended_at", "station", "operator", "program_version", "port", "device_path",
             "adapter_serial", "device_ident", "device_serial", "package_file", "package_version", "package_sha256",
             "image_crc32", "outcome", "error", "closing_report", "blocks", "resends", "seconds", "slot", "package_key_id", "received_at"});
}

void WriteCsvRow(std::ostream& out, const UpdateRow& r) {
  Line(out, {r.id, r.started_at, r.ended_at, r.station, r.operator_name, r.program_version, r.port, r.device_path,
             r.adapter_serial, r.device_ident, Opt(r.device_serial), r.package_file, r.package_version,
             r.package_sha256, r.image_crc32, r.outcome, r.error, r.closing_report, std::to_string(r.blocks),
             std::to_string(r.resends), Seconds(r.seconds), r.slot, r.package_key_id, r.received_at});
}

void WriteCsvHeader(std::ostream& out, const SerialRow*) {
  Line(out, {"id", "at", "station", "operator", "port", "device_ident", "serial_before", "serial_after", "log_file",
             "log_line", "outcome", "slot", "allowed_duplicate", "received_at", "conflict"});
}

void WriteCsvRow(std::ostream& out, const SerialRow& r) {
  Line(out, {r.id, r.at, r.station, r.operator_name, r.port, r.device_ident, Opt(r.serial_before),
             Opt(r.serial_after), r.log_file, r.log_line, r.outcome, r.slot, r.allowed_duplicate ? "yes" : "no",
             r.received_at, r.conflict});
}

void WriteCsv(std::ostream& out, const std::vector<UpdateRow>& rows) {
  // The null cast picks the update header overload.
  WriteCsvHeader(out, static_cast<const UpdateRow*>(nullptr));
  for (const auto& r : rows) WriteCsvRow(out, r);
}

void WriteCsv(std::ostream& out, const std::vector<SerialRow>& rows) {
  WriteCsvHeader(out, static_cast<const SerialRow*>(nullptr));
  for (const auto& r : rows) WriteCsvRow(out, r);
}

// Yield is written with three decimals: 3 updated of 4 attempts gives 0.750, and a group with no
// attempts gives 0.000.
void WriteCsv(std::ostream& out, const std::vector<SummaryRow>& rows) {
  Line(out, {"day", "package_file", "package_version", "updated", "failed", "cancelled", "yield"});
  for (const auto& r : rows) {
    char y[16];
    std::snprintf(y, sizeof y, "%.3f", r.Yield());
    Line(out, {r.day, r.package_file, r.package_version, std::to_string(r.updated), std::to_string(r.failed),
               std::to_string(r.cancelled), y});
  }
}

}  // namespace varo::record

// varo record [filters] [--json | --csv] [--summary] [--serials]; varo record
// sync: the production record read back, and its outbox sent to the server.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <limits>
#include <string>
#include <vector>

#include "app/message_history.h"
#include "cli/commands.h"
#include "cli/json_output.h"
#include "record/record_time.h"
#include "cli/record_option.h"
#include "platform/utf8_path.h"
#include "record/production_record.h"
#include "record/record_csv.h"
#include "record/record_location.h"
#include "record/server_address.h"
#include "record/server_setup.h"

namespace varo::cli {
namespace {

// record is the location text given to ResolveRecordLocation. The filter fields are passed on in
// RecordFilter's own field order. limit 0 means all rows. The parser rejects --json together with
// --csv, and --summary together with --serials.
struct RecordOptions {
  std::string record;
  std::string since, until, port, ident, outcome;
  std::optional<int> serial;
  int limit = 0;
  bool json = false;
  bool csv = false;
  bool summary = false;
  bool serials = false;
};

// A missing number becomes JSON null instead of 0, and Text below turns an empty string into null
// instead of "".
nlohmann::json Opt(const std::optional<int>& n) { return n ? nlohmann::json(*n) : nlohmann::json(nullptr); }
nlohmann::json Text(const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); }

// One update attempt as a JSON object. The optional fields become null when empty, so a consumer
// can test for null alone.
nlohmann::json ToJson(const record::UpdateRow& r) {
  return {{"id", r.id},
          {"started_at", r.started_at},
          {"ended_at", r.ended_at},
          {"station", r.station},
          {"operator", r.operator_name},
          {"program_version", r.program_version},
          {"port", r.port},
          {"device_path", Text(r.device_path)},
          {"adapter_serial", Text(r.adapter_serial)},
          {"device_ident", Text(r.device_ident)},
          {"device_serial", Opt(r.device_serial)},
          {"package_file", Text(r.package_file)},
          {"package_version", Text(r.package_version)},
          {"package_sha256", Text(r.package_sha256)},
          {"image_crc32", Text(r.image_crc32)},
          {"outcome", r.outcome},
          {"error", Text(r.error)},
          {"closing_report", Text(r.closing_report)},
          {"blocks", r.blocks},
          {"resends", r.resends},
          {"seconds", r.seconds},
          {"slot", Text(r.slot)},
          {"package_key_id", Text(r.package_key_id)},
          {"received_at", Text(r.received_at)}};
}

// One serial-number event. The "conflict" field is null unless another holder was recorded.
nlohmann::json ToJson(const record::SerialRow& r) {
  return {{"id", r.id},
          {"at", r.at},
          {"station", r.station},
          {"operator", r.operator_name},
          {"port", r.port},
          {"device_ident", Text(r.device_ident)},
          {"serial_before", Opt(r.serial_before)},
          {"serial_after", Opt(r.serial_after)},
          {"log_file", Text(r.log_file)},
          {"log_line", Text(r.log_line)},
          {"outcome", r.outcome},
          {"slot", Text(r.slot)},
          {"allowed_duplicate", r.allowed_duplicate},
          {"received_at", Text(r.received_at)},
          {"conflict", Text(r.conflict)}};
}

// "yield" is the fraction from Yield(). The table form multiplies it by 100 and shows it as a
// percentage.
nlohmann::json ToJson(const record::SummaryRow& r) {
  return {{"day", r.day},          {"package_file", r.package_file}, {"package_version", r.package_version},
          {"updated", r.updated},  {"failed", r.failed},             {"cancelled", r.cancelled},
          {"yield", r.Yield()}};
}

// A plain table: columns as wide as their widest cell among the first rows
// (so the rows stream instead of all waiting for the widths); a device's
// texts have their control characters blanked.
class Table {
 public:
  // Each width starts at its heading's length, so a column is never narrower than its heading.
  explicit Table(std::vector<std::string> head) : head_(std::move(head)), width_(head_.size()) {
    for (std::size_t c = 0; c < head_.size(); ++c) width_[c] = head_[c].size();
  }
  // Control characters are blanked before measuring, so the widths match what is printed. Until
  // 1000 rows have been buffered, rows are held back and only widen the columns. Once the 1000th
  // arrives, Start prints everything so far, and later rows print at once with the widths frozen.
  void Add(std::vector<std::string> cells) {
    for (auto& cell : cells) cell = BlankControls(std::move(cell));
    if (started_) {
      Line(cells);
      return;
    }
    for (std::size_t c = 0; c < cells.size(); ++c) width_[c] = std::max(width_[c], cells[c].size());
    first_.push_back(std::move(cells));
    if (first_.size() >= kSizingRows) Start();
  }
  // With fewer than 1000 rows, everything prints here. With none, only the header prints.
  void Finish() {
    if (!started_) Start();
    std::cout << std::flush;
  }

 private:
  static constexpr std::size_t kSizingRows = 1000;
  void Start() {
    started_ = true;
    Line(head_);
    for (const auto& r : first_) Line(r);
    first_.clear();
  }
  void Line(const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      out += cells[c];
      // A row after the sizing rows can be wider than its frozen column. That cell then gets
      // exactly two spaces, instead of a subtraction that would wrap around below zero.
      if (c + 1 < cells.size()) out += std::string(width_[c] > cells[c].size() ? width_[c] - cells[c].size() + 2 : 2, ' ');
    }
    std::cout << out << '\n';
  }
  std::vector<std::string> head_;
  std::vector<std::size_t> width_;
  std::vector<std::vector<std::string>> first_;
  bool started_ = false;
};

// A JSON array written one object at a time, laid out as dump(2) lays out a whole one.
class JsonArray {
 public:
  // Every line of the object's text is indented two more spaces, so the stream reads like one
  // indented array. The first object opens with "[\n", and each later one with ",\n".
  void Add(const nlohmann::json& j) {
    std::string text = JsonText(j);
    std::string indented = "  ";
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "  ";
    }
    std::cout << (count_++ == 0 ? "[\n" : ",\n") << indented;
  }
  // No objects still gives a valid empty array, "[]". std::endl flushes the output.
  void Finish() { std::cout << (count_ == 0 ? "[]" : "\n]") << std::endl; }

 private:
  std::size_t count_ = 0;
};

// Takes the first 10 characters and the 8 starting at index 11, putting a space where the
// date/time separator was and dropping fractions or zone text. Text shorter than 19 characters is
// shown as it is.
std::string Shown(const std::string& iso) { return iso.size() >= 19 ? iso.substr(0, 10) + " " + iso.substr(11, 8) : iso; }
std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }
std::string OrDash(const std::optional<int>& n) { return n ? std::to_string(*n) : "-"; }
// Fixed-point with the given number of decimals. For example, 12.345 with 1 digit gives "12.3".
std::string Fixed(double v, int digits) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << v;
  return s.str();
}

// Rows as they are read: JSON, CSV or a table.
template <typename Row>
class Printer {
 public:
  // The CSV header is written here, before any row, so even zero rows give a header line. The null
  // pointer only picks the header overload for Row.
  Printer(const RecordOptions& o, std::vector<std::string> head, std::function<std::vector<std::string>(const Row&)> cells)
      : o_(o), table_(std::move(head)), cells_(std::move(cells)) {
    if (o_.csv) record::WriteCsvHeader(std::cout, static_cast<const Row*>(nullptr));
  }
  // Counts every row whatever the format. The count feeds the summary line and the exit code.
  void operator()(const Row& r) {
    ++count_;
    if (o_.json) {
      json_.Add(ToJson(r));
    } else if (o_.csv) {
      record::WriteCsvRow(std::cout, r);
    } else {
      table_.Add(cells_(r));
    }
  }
  // Ends the chosen format: closes the array, flushes the CSV, or prints the buffered table. It
  // returns how many rows were printed.
  std::size_t Finish() {
    if (o_.json) {
      json_.Finish();
    } else if (o_.csv) {
      std::cout << std::flush;
    } else {
      table_.Finish();
    }
    return count_;
  }

 private:
  // Held by reference, so the options must outlive the Printer. Run's parameter does.
  const RecordOptions& o_;
  Table table_;
  JsonArray json_;
  std::function<std::vector<std::string>(const Row&)> cells_;
  std::size_t count_ = 0;
};

// Exits 2 when the local record file does not exist yet or no row matches, 1 on any exception, and
// 0 when rows were printed.
int Run(const RecordOptions& o) {
  try {
    const record::RecordLocation where = record::ResolveRecordLocation(o.record);
    for (const auto& n : where.notes) std::cerr << "varo record: " << n << "\n";
    // A read makes nothing: no file, no folder, no migration.
    std::error_code ec;
    // The existence check applies only to a local file. With a server set, the record is opened
    // directly.
    if (where.server.empty() && !std::filesystem::exists(PathFromUtf8(where.file), ec)) {
      std::cerr << "varo record: no production record at " << where.file << " yet\n";
      return 2;
    }
    // Opened with kRead access. This is the mode that, as the comment above says, must create
    // nothing.
    record::ProductionRecord rec(where, record::ProductionRecord::Access::kRead);
    for (const auto& n : rec.Notes()) std::cerr << "varo record: " << n << "\n";
    // Aggregate initialisation, so the order here has to follow RecordFilter's field order.
    const record::RecordFilter filter{o.since, o.until, o.serial, o.port, o.ident, o.outcome, o.limit};
    std::string source;
    std::size_t count = 0;
    // The summary comes back as one vector and prints after the query has finished. The two row
    // listings below stream instead.
    if (o.summary) {
      const auto rows = rec.Summary(filter, &source);
      count = rows.size();
      if (o.json) {
        nlohmann::json j = nlohmann::json::array();
        for (const auto& r : rows) j.push_back(ToJson(r));
        std::cout << JsonText(j) << std::endl;
      } else if (o.csv) {
        record::WriteCsv(std::cout, rows);
        std::cout << std::flush;
      } else {
        Table table({"day", "package", "version", "updated", "failed", "cancelled", "yield"});
        for (const auto& r : rows)
          table.Add({r.day, OrDash(r.package_file), OrDash(r.package_version), std::to_string(r.updated),
                     std::to_string(r.failed), std::to_string(r.cancelled), Fixed(r.Yield() * 100, 1) + "%"});
        table.Finish();
      }
    } else if (o.serials) {
      Printer<record::SerialRow> print(
          o, {"time (UTC)", "station", "port", "device", "before", "after", "outcome", "log line", "conflict"},
          [](const record::SerialRow& r) {
            return std::vector<std::string>{Shown(r.at), r.station, r.port, OrDash(r.device_ident),
                                            OrDash(r.serial_before), OrDash(r.serial_after),
                                            r.outcome + (r.allowed_duplicate ? " (duplicate allowed)" : ""),
                                            OrDash(r.log_line),
                                            r.conflict.empty() ? "-" : "CONFLICT: also held by " + r.conflict};
          });
      // std::ref passes this very Printer, so the count and buffered table rows that Finish sees
      // are the ones EachSerial filled.
      rec.EachSerial(filter, std::ref(print), &source);
      count = print.Finish();
    } else {
      Printer<record::UpdateRow> print(
          o, {"started (UTC)", "station", "port", "device", "s/n", "package", "outcome", "blocks", "seconds", "error"},
          [](const record::UpdateRow& r) {
            return std::vector<std::string>{Shown(r.started_at), r.station, r.port, OrDash(r.device_ident),
                                            OrDash(r.device_serial), OrDash(r.package_version), r.outcome,
                                            std::to_string(r.blocks), Fixed(r.seconds, 1), OrDash(r.error)};
          });
      rec.EachUpdate(filter, std::ref(print), &source);
      count = print.Finish();
    }
    // The row count and its source go to stderr, so stdout carries only the data in the chosen
    // format.
    std::cerr << "varo record: " << count << " row(s) from " << source << "\n";
    return count == 0 ? 2 : 0;
  } catch (const std::exception& e) {
    std::cerr << "varo record: " << e.what() << "\n";
    return 1;
  }
}

// Opens the record with its default access, unlike the kRead of a plain listing. It exits 1 when
// no server is set, on any exception, or when this sync reports an error, a conflict or newly
// set-aside rows.
int RunSync(const std::string& location) {
  try {
    const record::RecordLocation where = record::ResolveRecordLocation(location);
    for (const auto& n : where.notes) std::cerr << "varo record sync: " << n << "\n";
    record::ProductionRecord rec(where);
    if (!rec.HasServer()) {
      std::cerr << "varo record sync: no record server is set (the settings' ProductionRecordServer or --record "
                   "postgresql://...)\n";
      return 1;
    }
    const auto r = rec.Sync();
    std::cout << "sent " << r.sent << " row(s) to " << rec.ServerShown() << "; " << r.waiting << " waiting in "
              << rec.LocalFile() << std::endl;
    // Each conflict is printed on its own line. Any conflict also makes the exit code 1.
    for (const auto& c : r.conflicts) std::cout << c << std::endl;
    // Every row ever refused for good, not only today's: each needs a person.
    const auto aside = rec.SetAside();
    if (!aside.empty()) {
      std::cout << aside.size() << " row(s) set aside, refused by the server for good (kept in " << rec.LocalFile()
                << "):" << std::endl;
      for (const auto& a : aside) std::cout << "  " << a << std::endl;
    }
    if (!r.error.empty()) std::cerr << "varo record sync: " << r.error << "\n";
    // Rows set aside in earlier syncs are listed above, but only this sync's set_aside, conflicts
    // and error decide the exit code.
    return r.error.empty() && r.conflicts.empty() && r.set_aside.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "varo record sync: " << e.what() << "\n";
    return 1;
  }
}

// Refuses an empty location or one that does not look like a server address before connecting. It
// prints each line InitServer returns on stdout.
int RunInitServer(const std::string& location, const std::vector<std::string>& stations) {
  try {
    if (location.empty() || !record::LooksLikeServer(location)) {
      std::cerr << "varo record init-server: name the server with --record postgresql://... (as its administrator)\n";
      return 1;
    }
    record::ServerAddress address = record::ParseServerAddress(location);
    // When a password was removed from the address, a note explains it before the schema work
    // starts.
    if (address.password_removed) std::cerr << "varo record init-server: " << record::PasswordRemovedNote(address) << "\n";
    for (const auto& line : record::InitServer(address, stations)) std::cout << line << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "varo record init-server: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

// One "record" command with two optional subcommands. Each subcommand's state is kept in its own
// shared_ptr, captured by the run lambda.
Command MakeRecordCommand(CLI::App& app) {
  auto o = std::make_shared<RecordOptions>();
  auto* sub = app.add_subcommand("record", "show the production record: every update attempt and serial number");
  AddRecordOption(*sub, o->record);
  // A malformed bound is a usage error, told before the record is opened.
  const CLI::Validator timeBound(
      [](std::string& text) {
        // A CLI11 validator reports success with an empty string. The bound is parsed here only to
        // check it, and the text stays as typed.
        return record::FilterBound(text, false)
                   ? std::string()
                   : "not a date or time: \"" + text + "\" (use YYYY-MM-DD or YYYY-MM-DDTHH:MM)";
      },
      "TIME");
  sub->add_option("--since", o->since, "from this day or time on (YYYY-MM-DD[THH:MM[:SS]], UTC)")->check(timeBound);
  sub->add_option("--until", o->until, "up to this day (all of it) or time")->check(timeBound);
  sub->add_option("--serial", o->serial, "the device's serial number (0 to 65535)")->check(CLI::Range(0, 65535));
  sub->add_option("--port", o->port, "the port as it was given");
  sub->add_option("--ident", o->ident, "part of the device's identification text");
  sub->add_option("--outcome", o->outcome, "updated, failed, cancelled or interrupted (with --serials: changed, \"not changed\", \"acknowledged but unconfirmed\", kept)")
      ->check(CLI::IsMember({"updated", "failed", "cancelled", "interrupted", "changed", "not changed", "acknowledged but unconfirmed", "kept"}));
  sub->add_option("--limit", o->limit, "only the newest N rows (0: all)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));
  auto* json = sub->add_flag("--json", o->json, "rows as a JSON array");
  auto* csv = sub->add_flag("--csv", o->csv, "rows as CSV with a header line, for a spreadsheet");
  json->excludes(csv);
  auto* summary = sub->add_flag("--summary", o->summary, "per day and package: updated, failed, cancelled, yield");
  auto* serials = sub->add_flag("--serials", o->serials, "serial-number events instead of update attempts");
  summary->excludes(serials);
  sub->footer("Exit code: 0 with rows, 2 when no row matches, 1 on an error.");

  // sync takes its own --record. When that is left empty, the lambda falls back to the parent's
  // --record.
  auto sync = std::make_shared<std::string>();
  auto* syncSub = sub->add_subcommand("sync", "send the rows waiting in the local file to the record server");
  AddRecordOption(*syncSub, *sync);

  auto init = std::make_shared<std::string>();
  auto stations = std::make_shared<std::vector<std::string>>();
  auto* initSub = sub->add_subcommand(
      "init-server",
      "as the record server's administrator: make or upgrade its schema and the station role (varo_station), once");
  initSub->add_option("--record", *init, "the server (postgresql://...), connected as its administrator")->required();
  initSub->add_option("--grant", *stations, "make these existing login roles stations (repeatable)");
  // At most one subcommand. With none, the plain listing runs.
  sub->require_subcommand(0, 1);
  // init-server is checked first, then sync. Otherwise the filters above are used to list rows.
  return {sub, [o, sync, syncSub, init, stations, initSub] {
            if (initSub->parsed()) return RunInitServer(*init, *stations);
            return syncSub->parsed() ? RunSync(sync->empty() ? o->record : *sync) : Run(*o);
          }};
}

}  // namespace varo::cli

// varo record [filters] [--json | --csv] [--summary] [--serials]; varo record
// sync: the production record read back, and its outbox sent to the server.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/record_option.h"
#include "record/production_record.h"
#include "record/record_csv.h"
#include "record/record_location.h"

namespace varo::cli {
namespace {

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

nlohmann::json Opt(const std::optional<int>& n) { return n ? nlohmann::json(*n) : nlohmann::json(nullptr); }
nlohmann::json Text(const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); }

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
          {"slot", Text(r.slot)}};
}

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
          {"slot", Text(r.slot)}};
}

nlohmann::json ToJson(const record::SummaryRow& r) {
  return {{"day", r.day},          {"package_file", r.package_file}, {"package_version", r.package_version},
          {"updated", r.updated},  {"failed", r.failed},             {"cancelled", r.cancelled},
          {"yield", r.Yield()}};
}

// A plain table: columns as wide as their widest cell.
void PrintTable(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
  for (const auto& r : rows)
    for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      out += cells[c];
      if (c + 1 < cells.size()) out += std::string(width[c] - cells[c].size() + 2, ' ');
    }
    std::cout << out << '\n';
  };
  line(head);
  for (const auto& r : rows) line(r);
  std::cout << std::flush;
}

std::string Shown(const std::string& iso) { return iso.size() >= 19 ? iso.substr(0, 10) + " " + iso.substr(11, 8) : iso; }
std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }
std::string OrDash(const std::optional<int>& n) { return n ? std::to_string(*n) : "-"; }
std::string Fixed(double v, int digits) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << v;
  return s.str();
}

template <typename Row>
void Print(const std::vector<Row>& rows, const RecordOptions& o,
           const std::function<void(const std::vector<Row>&)>& table) {
  if (o.json) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& r : rows) j.push_back(ToJson(r));
    std::cout << j.dump(2) << std::endl;
  } else if (o.csv) {
    record::WriteCsv(std::cout, rows);
    std::cout << std::flush;
  } else {
    table(rows);
  }
}

int Run(const RecordOptions& o) {
  try {
    const record::RecordLocation where = record::ResolveRecordLocation(o.record);
    for (const auto& n : where.notes) std::cerr << "varo record: " << n << "\n";
    record::ProductionRecord rec(where);
    const record::RecordFilter filter{o.since, o.until, o.serial, o.port, o.ident, o.outcome, o.limit};
    std::string source;
    std::size_t count = 0;
    if (o.summary) {
      const auto rows = rec.Summary(filter, &source);
      count = rows.size();
      Print<record::SummaryRow>(rows, o, [](const auto& rs) {
        std::vector<std::vector<std::string>> cells;
        for (const auto& r : rs)
          cells.push_back({r.day, OrDash(r.package_file), OrDash(r.package_version), std::to_string(r.updated),
                           std::to_string(r.failed), std::to_string(r.cancelled), Fixed(r.Yield() * 100, 1) + "%"});
        PrintTable({"day", "package", "version", "updated", "failed", "cancelled", "yield"}, cells);
      });
    } else if (o.serials) {
      const auto rows = rec.Serials(filter, &source);
      count = rows.size();
      Print<record::SerialRow>(rows, o, [](const auto& rs) {
        std::vector<std::vector<std::string>> cells;
        for (const auto& r : rs)
          cells.push_back({Shown(r.at), r.station, r.port, OrDash(r.device_ident), OrDash(r.serial_before),
                           OrDash(r.serial_after), r.outcome, OrDash(r.log_line)});
        PrintTable({"time (UTC)", "station", "port", "device", "before", "after", "outcome", "log line"}, cells);
      });
    } else {
      const auto rows = rec.Updates(filter, &source);
      count = rows.size();
      Print<record::UpdateRow>(rows, o, [](const auto& rs) {
        std::vector<std::vector<std::string>> cells;
        for (const auto& r : rs)
          cells.push_back({Shown(r.started_at), r.station, r.port, OrDash(r.device_ident), OrDash(r.device_serial),
                           OrDash(r.package_version), r.outcome, std::to_string(r.blocks), Fixed(r.seconds, 1),
                           OrDash(r.error)});
        PrintTable({"started (UTC)", "station", "port", "device", "s/n", "package", "outcome", "blocks", "seconds",
                    "error"},
                   cells);
      });
    }
    std::cerr << "varo record: " << count << " row(s) from " << source << "\n";
    return count == 0 ? 2 : 0;
  } catch (const std::exception& e) {
    std::cerr << "varo record: " << e.what() << "\n";
    return 1;
  }
}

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
    if (!r.error.empty()) {
      std::cerr << "varo record sync: " << r.error << "\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "varo record sync: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

Command MakeRecordCommand(CLI::App& app) {
  auto o = std::make_shared<RecordOptions>();
  auto* sub = app.add_subcommand("record", "show the production record: every update attempt and serial number");
  AddRecordOption(*sub, o->record);
  sub->add_option("--since", o->since, "from this day or time on (YYYY-MM-DD[THH:MM[:SS]], UTC)");
  sub->add_option("--until", o->until, "up to this day (all of it) or time");
  sub->add_option("--serial", o->serial, "the device's serial number");
  sub->add_option("--port", o->port, "the port as it was given");
  sub->add_option("--ident", o->ident, "part of the device's identification text");
  sub->add_option("--outcome", o->outcome, "updated, failed or cancelled (with --serials: changed, \"not changed\", \"acknowledged but unconfirmed\")")
      ->check(CLI::IsMember({"updated", "failed", "cancelled", "changed", "not changed", "acknowledged but unconfirmed"}));
  sub->add_option("--limit", o->limit, "only the newest N rows")->check(CLI::NonNegativeNumber);
  auto* json = sub->add_flag("--json", o->json, "rows as a JSON array");
  auto* csv = sub->add_flag("--csv", o->csv, "rows as CSV with a header line, for a spreadsheet");
  json->excludes(csv);
  auto* summary = sub->add_flag("--summary", o->summary, "per day and package: updated, failed, cancelled, yield");
  auto* serials = sub->add_flag("--serials", o->serials, "serial-number events instead of update attempts");
  summary->excludes(serials);
  sub->footer("Exit code: 0 with rows, 2 when no row matches, 1 on an error.");

  auto sync = std::make_shared<std::string>();
  auto* syncSub = sub->add_subcommand("sync", "send the rows waiting in the local file to the record server");
  AddRecordOption(*syncSub, *sync);
  sub->require_subcommand(0, 1);
  return {sub, [o, sync, syncSub] { return syncSub->parsed() ? RunSync(sync->empty() ? o->record : *sync) : Run(*o); }};
}

}  // namespace varo::cli

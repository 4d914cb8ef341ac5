// varo ports [--json]: the serial ports the system knows, with what tells them
// apart: the stable by-id name, the USB adapter and its latency timer. An
// empty list is an answer too (exit 0).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "serial/port_identity.h"

namespace varo::cli {
namespace {

// The "usb" object is added only when both vid and pid are known. "driver" and "latency_timer_ms"
// are left out when absent. The five text fields above are always present, even when empty.
nlohmann::json PortJson(const serial::PortIdentity& p) {
  nlohmann::json j = {{"name", p.path},
                      {"kernel_name", p.kernel_name},
                      {"by_id", p.by_id},
                      {"description", p.description},
                      {"transport", p.transport}};
  if (p.vid && p.pid) {
    j["usb"] = {{"id", serial::UsbIdText(p)},
                {"vid", *p.vid},
                {"pid", *p.pid},
                {"manufacturer", p.manufacturer},
                {"product", p.product},
                {"serial", p.serial_number}};
  }
  if (!p.driver.empty()) j["driver"] = p.driver;
  if (p.latency_timer_ms) j["latency_timer_ms"] = *p.latency_timer_ms;
  return j;
}

// Fills an empty table cell with "-" so the columns of a row stay readable.
std::string OrDash(const std::string& s) { return s.empty() ? "-" : s; }

struct PortsOptions {
  bool json = false;
};

// Always returns 0, because an empty list is a valid answer.
int Run(const PortsOptions& o) {
  PrintPorts(serial::ListPortIdentities(), o.json, std::cout);
  return 0;
}

}  // namespace

// Under JSON, no ports prints "[]". The text form prints "no serial ports" instead of a lone
// header row.
void PrintPorts(const std::vector<serial::PortIdentity>& ports, bool json, std::ostream& out) {
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : ports) list.push_back(PortJson(p));
    out << JsonText(list) << "\n";
    return;
  }
  if (ports.empty()) {
    out << "no serial ports\n";
    return;
  }
  // The header is the first row, so the column widths also take the headings into account.
  std::vector<std::vector<std::string>> rows = {
      {"PORT", "DESCRIPTION", "USB ID", "SERIAL", "MANUFACTURER", "PRODUCT", "LATENCY", "BY-ID"}};
  for (const auto& p : ports) {
    rows.push_back({p.path, OrDash(p.description), OrDash(serial::UsbIdText(p)), OrDash(p.serial_number),
                    OrDash(p.manufacturer), OrDash(p.product),
                    p.latency_timer_ms ? std::to_string(*p.latency_timer_ms) + " ms" : "-", OrDash(p.by_id)});
  }
  // Each column's width is its longest cell over all rows, header included.
  std::vector<std::size_t> width(rows.front().size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      // Each cell except the last is padded to its column width plus two spaces. For example,
      // "ttyUSB0" (7 characters) in a 12-wide column gets 7 spaces. The last cell gets no trailing
      // padding.
      if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
    }
    out << line << "\n";
  }
}

Command MakePortsCommand(CLI::App& app) {
  auto o = std::make_shared<PortsOptions>();
  auto* sub = app.add_subcommand("ports", "list the serial ports of this machine");
  sub->add_flag("--json", o->json, "print JSON");
  return {sub, [o] { return Run(*o); }};
}

}  // namespace varo::cli

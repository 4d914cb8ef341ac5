// varo ports [--json]: the serial ports the system knows, with what it tells
// about them. An empty list is an answer too (exit 0).
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "serial/ComSetupFrm.h"

namespace varo::cli {
namespace {

nlohmann::json PortJson(const serial::PortInfo& p) {
  nlohmann::json j = {{"name", p.name}, {"description", p.description}, {"transport", p.transport}};
  if (p.usbVid && p.usbPid) {
    j["usb"] = {{"id", serial::UsbIdText(p)},
                {"vid", *p.usbVid},
                {"pid", *p.usbPid},
                {"manufacturer", p.usbManufacturer},
                {"product", p.usbProduct},
                {"serial", p.usbSerial}};
  }
  return j;
}

std::string PortLine(const serial::PortInfo& p) {
  std::string line = p.name;
  if (!p.description.empty()) line += "\t" + p.description;
  const std::string id = serial::UsbIdText(p);
  if (!id.empty()) line += " [" + id + (p.usbSerial.empty() ? "" : " " + p.usbSerial) + "]";
  return line;
}

struct PortsOptions {
  bool json = false;
};

int Run(const PortsOptions& o) {
  PrintPorts(serial::ListPortInfo(), o.json, std::cout);
  return 0;
}

}  // namespace

void PrintPorts(const std::vector<serial::PortInfo>& ports, bool json, std::ostream& out) {
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : ports) list.push_back(PortJson(p));
    out << list.dump(2) << "\n";
    return;
  }
  if (ports.empty()) out << "no serial ports\n";
  for (const auto& p : ports) out << PortLine(p) << "\n";
}

Command MakePortsCommand(CLI::App& app) {
  auto o = std::make_shared<PortsOptions>();
  auto* sub = app.add_subcommand("ports", "list the serial ports of this machine");
  sub->add_flag("--json", o->json, "print JSON");
  return {sub, [o] { return Run(*o); }};
}

}  // namespace varo::cli

// varo ports [--json]: the serial ports the system knows, with what it tells
// about them. An empty list is an answer too (exit 0).
#include <nlohmann/json.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "cli/command_registry.h"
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

int Run(bool json) {
  const auto ports = serial::ListPortInfo();
  if (json) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : ports) list.push_back(PortJson(p));
    std::cout << list.dump(2) << "\n";
    return 0;
  }
  if (ports.empty()) std::cout << "no serial ports\n";
  for (const auto& p : ports) std::cout << PortLine(p) << "\n";
  return 0;
}

Command MakePortsCommand(CLI::App& app) {
  auto json = std::make_shared<bool>(false);
  auto* sub = app.add_subcommand("ports", "list the serial ports of this machine");
  sub->add_flag("--json", *json, "print JSON");
  return {sub, [json] { return Run(*json); }};
}

}  // namespace

static const bool registered = RegisterCommand(&MakePortsCommand);

}  // namespace varo::cli

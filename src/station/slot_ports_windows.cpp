// Slot ports on Windows: the system's serial-port map, matched by wildcard.
#include <QRegularExpression>
#include <QString>

#include "station/slot_ports.h"
#include "serial/ComSetupFrm.h"
#include "serial/same_port.h"

namespace varo {

std::vector<std::string> PortsMatching(const std::string& pattern) {
  const QRegularExpression re(
      QRegularExpression::wildcardToRegularExpression(QString::fromStdString(pattern)),
      QRegularExpression::CaseInsensitiveOption);
  std::vector<std::string> ports;
  for (const auto& p : serial::ListPortInfo()) {
    if (re.match(QString::fromStdString(p.name)).hasMatch()) ports.push_back(p.name);
  }
  return ports;
}

std::optional<std::string> PortPlugging(const std::string& port) {
  // The map lists a USB adapter's port while it is plugged in; a port it
  // lists with nothing behind it is found out when it does not open. Which
  // plugging it is, the map does not tell.
  for (const auto& p : serial::ListPortInfo()) {
    if (serial::SamePort(p.name, port)) return std::string();
  }
  return std::nullopt;
}

}  // namespace varo

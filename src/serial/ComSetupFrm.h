#pragma once
// The serial ports the system knows now, by name. Nothing is opened or probed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varo::serial {

// One present port with what the system tells about it, for display.
struct PortInfo {
  std::string name;         // the name to open (a device path)
  std::string description;  // the device name shown next to it
  std::string transport;    // "native", "usb", "bluetooth" or "unknown"
  std::optional<std::uint16_t> usbVid;
  std::optional<std::uint16_t> usbPid;
  std::string usbManufacturer;
  std::string usbProduct;
  std::string usbSerial;
  bool operator==(const PortInfo&) const = default;
};

// The present ports, in the order the system lists them.
std::vector<PortInfo> ListPortInfo();

// "VVVV:PPPP" in hex, or empty when the port is not a USB one.
std::string UsbIdText(const PortInfo& port);

// Fills List with the port names and, if Names is given, Names with the
// device names at the same positions. A List that keeps itself sorted
// (listSorted) takes each name at its case-insensitive place and Names
// follows it. Without List nothing changes.
void EnumComPorts(std::vector<std::string>* List);
void EnumComPorts(std::vector<std::string>* List, std::vector<std::string>* Names, bool listSorted = false);

// The same filling from a given port list.
void FillComPortLists(const std::vector<PortInfo>& ports, std::vector<std::string>* List,
                      std::vector<std::string>* Names, bool listSorted = false);

}  // namespace varo::serial

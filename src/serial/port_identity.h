#pragma once
// A port as a technician tells it apart: the kernel's name, the stable
// /dev/serial/by-id name that survives replugging, and the USB adapter's
// identity. libserialport supplies most of it; sysfs fills what it lacks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "serial/ComSetupFrm.h"

namespace varo::serial {

struct PortIdentity {
  std::string path;         // the device to open, e.g. /dev/ttyUSB0
  std::string kernel_name;  // ttyUSB0
  std::string by_id;        // /dev/serial/by-id/usb-..., empty when there is none
  std::string description;
  std::string transport;  // "native", "usb", "bluetooth" or "unknown"
  std::string driver;     // the kernel driver bound to the port (ftdi_sio), empty when unknown
  std::optional<std::uint16_t> vid;
  std::optional<std::uint16_t> pid;
  std::string serial_number;
  std::string manufacturer;
  std::string product;
  // The USB adapter's latency timer (FTDI and alike), when sysfs shows one.
  std::optional<int> latency_timer_ms;
  bool operator==(const PortIdentity&) const = default;
};

// Where the system keeps what libserialport does not tell.
struct IdentitySources {
  std::filesystem::path sys_class_tty = "/sys/class/tty";
  std::filesystem::path by_id_dir = "/dev/serial/by-id";
};

// The present ports with everything known about them, in the system's order.
std::vector<PortIdentity> ListPortIdentities();
// The same for a given list, reading the given sources.
std::vector<PortIdentity> IdentifyPorts(const std::vector<PortInfo>& ports, const IdentitySources& sources);

// "VVVV:PPPP" in hex, or empty when the port is no USB one.
std::string UsbIdText(const PortIdentity& port);

// The present port that `name` leads to (a kernel name, a device path, a
// by-id name or any other link), or nothing.
std::optional<PortIdentity> FindPortIdentity(const std::vector<PortIdentity>& ports, const std::string& name);

}  // namespace varo::serial

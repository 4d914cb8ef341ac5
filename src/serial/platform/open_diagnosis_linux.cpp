// Advice texts for ports that would not open, and the facts they are built from.
#include "serial/open_diagnosis.h"

#include <cerrno>
#include <cstdio>

#include "serial/platform/serial_tty_linux.h"
#include "serial/port_identity.h"

namespace varo::serial {

namespace {

bool IsPermission(int code) { return code == EACCES || code == EPERM; }
bool IsBusy(int code) { return code == EBUSY || code == EWOULDBLOCK; }
bool IsMissing(int code) { return code == ENOENT || code == ENODEV || code == ENXIO; }
bool IsNoTty(int code) { return code == ENOTTY; }
// The union of the four classes; DiagnoseOpenFailure checks it so that codes with no advice gather
// no facts at all.
bool HasAdvice(int code) { return IsPermission(code) || IsBusy(code) || IsMissing(code) || IsNoTty(code); }

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type,
// so a mode of 020660 prints as "0660".
std::string Octal(unsigned mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", mode & 07777);
  return buf;
}

// Four lower-case, zero-padded hex digits, so 0x403 prints as "0403".
std::string Hex4(std::uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04x", unsigned{v});
  return buf;
}

std::string PermissionAdvice(const OpenFailureFacts& f) {
  const DeviceAccess& a = f.access;
  // With no group name known there is nothing to join, so only a plain request for access is
  // given.
  if (a.group.empty()) return "This user may not open " + f.path + ": ask for read and write access to it.";
  // Joining the group helps only where the group may read and write.
  if ((a.mode & 060) != 060)
    return f.path + " is open to its owner only (permissions " + Octal(a.mode) + ", group " + Quoted(a.group) +
           "): a udev rule has to give a group read and write access, such as GROUP=\"dialout\", MODE=\"0660\" "
           "for the adapter's vendor and product id, and this user has to be in that group.";
  // Membership is checked twice: the user may be listed in the group while this process started
  // before joining and so lacks it.
  const std::string owned = f.path + " belongs to group " + Quoted(a.group);
  if (!a.user_in_group)
    return owned + ", which this user is not in. Join it with: sudo usermod -aG " + a.group +
           " $USER, then log out and in again.";
  if (!a.process_in_group)
    return owned + ". This user joined it after logging in: log out and in again (or start a shell with: newgrp " +
           a.group + ").";
  // Reached only when the group may read and write and the process is in it, so the cause lies
  // outside file permissions.
  return owned + ", which this user is in and which may read and write it; a security policy (AppArmor, "
                 "SELinux) or a container forbids the access.";
}

// Only two holder commands get their own advice; any other gives empty text, which BusyAdvice
// answers with a generic line.
std::string HolderAdvice(const PortHolder& h, const OpenFailureFacts& f) {
  if (h.command == "ModemManager") {
    std::string match = "SUBSYSTEM==\"tty\", ";
    // The udev match names the adapter only when both ids are known; otherwise the line matches
    // every tty.
    if (f.vid && f.pid)
      match += "ATTRS{idVendor}==\"" + Hex4(*f.vid) + "\", ATTRS{idProduct}==\"" + Hex4(*f.pid) + "\", ";
    return "ModemManager probes serial adapters for modems. Stop it with: sudo systemctl disable --now "
           "ModemManager; or keep it off this adapter with the line\n  " +
           match +
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\nin /etc/udev/rules.d/99-varo.rules, then: sudo udevadm control "
           "--reload-rules, and replug the adapter.";
  }
  if (h.command == "brltty")
    return "brltty takes USB serial adapters for Braille displays. Remove it with: sudo apt remove brltty; or "
           "stop it with: sudo systemctl mask --now brltty-udev.service brltty.service, and replug the adapter.";
  return {};
}

std::string BusyAdvice(const OpenFailureFacts& f) {
  // No holder found is told apart from a named holder.
  if (f.holders.empty())
    return f.path + " is in use by another program, which could not be found (another user's programs are "
                    "seen only by root). ModemManager and brltty are the usual ones to take a new adapter.";
  std::string text = f.path + " is held open by ";
  for (std::size_t i = 0; i < f.holders.size(); ++i) {
    if (i > 0) text += ", ";
    text += f.holders[i].command + " (pid " + std::to_string(f.holders[i].pid) + ")";
  }
  text += ".";
  // Records whether any holder got its own advice; the generic "close it" line is added only when
  // none did.
  bool special = false;
  for (const PortHolder& h : f.holders) {
    const std::string advice = HolderAdvice(h, f);
    if (advice.empty()) continue;
    text += "\n" + advice;
    special = true;
  }
  if (!special) text += " Close it there, or end it, and try again.";
  return text;
}

std::string MissingAdvice(int code, const OpenFailureFacts& f) {
  std::string text;
  // An empty path is checked first, so naming no port is not reported as a missing file.
  if (f.path.empty()) {
    text = "No port was named.";
  } else if (code == ENOENT) {
    text = f.path + " does not exist (unplugged, or renumbered after replugging?).";
  } else {
    text = f.path + " has no device behind it (unplugged?).";
  }
  if (f.present_ports.empty()) return text + " No serial port is present now.";
  text += " Ports present now:";
  for (const std::string& p : f.present_ports) text += "\n  " + p;
  return text;
}

// Path first, then description, USB id and serial joined by commas in parentheses, then the by-id
// link after " = ".
std::string PresentPortLine(const PortIdentity& p) {
  std::string line = p.path;
  std::string about = p.description;
  const std::string id = UsbIdText(p);
  // The comma goes in only when `about` already has text, so the list never starts with a
  // separator.
  if (!id.empty()) about += (about.empty() ? "" : ", ") + id;
  if (!p.serial_number.empty()) about += (about.empty() ? "serial " : ", serial ") + p.serial_number;
  if (!about.empty()) line += " (" + about + ")";
  if (!p.by_id.empty()) line += " = " + p.by_id;
  return line;
}

}  // namespace

std::string OpenFailureAdvice(int code, const OpenFailureFacts& facts) {
  if (IsPermission(code)) return PermissionAdvice(facts);
  if (IsBusy(code)) return BusyAdvice(facts);
  if (IsMissing(code)) return MissingAdvice(code, facts);
  // When the node's kind is unknown, only "is not a serial port" is said.
  if (IsNoTty(code))
    return facts.path + (facts.node_kind.empty() ? "" : " is " + facts.node_kind + ",") +
           " not a serial port; it was not opened.";
  return {};
}

// Only the facts for the code's class are looked up, so a refused permission costs no port
// listing.
OpenFailureFacts GatherOpenFailureFacts(const std::string& path, int code) {
  OpenFailureFacts f;
  f.path = path;
  if (IsPermission(code)) f.access = ExamineDeviceAccess(path);
  if (IsBusy(code)) {
    f.holders = FindPortHolders(path);
    // The adapter's ids come from the listed port with the same resolved path; if none matches,
    // vid and pid stay empty.
    if (const auto port = FindPortIdentity(ListPortIdentities(), path)) {
      f.vid = port->vid;
      f.pid = port->pid;
    }
  }
  if (IsMissing(code))
    for (const PortIdentity& p : ListPortIdentities()) f.present_ports.push_back(PresentPortLine(p));
  if (IsNoTty(code)) f.node_kind = detail::ExamineTty(path).what;
  return f;
}

std::string DiagnoseOpenFailure(const std::string& path, int code) {
  if (!HasAdvice(code)) return {};
  return OpenFailureAdvice(code, GatherOpenFailureFacts(path, code));
}

std::string OpenFailureSuffix(const std::string& path, int code) {
  const std::string advice = DiagnoseOpenFailure(path, code);
  // The line break is added only when there is advice, so the opening error text is otherwise left
  // as it is.
  return advice.empty() ? advice : "\n" + advice;
}

}  // namespace varo::serial

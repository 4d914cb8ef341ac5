// Advice texts for ports that would not open, in Windows' terms: a port that
// refuses access is held by another program; a port that is not there is
// answered with the ports that are.
#include <windows.h>

#include "serial/open_diagnosis.h"
#include "serial/port_identity.h"

namespace varo::serial {

namespace {

bool IsHeld(int code) { return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION; }
bool IsMissing(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DEV_NOT_EXIST ||
         code == ERROR_BAD_UNIT;
}

// The name a technician knows: the device path without its namespace prefix.
std::string PortName(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::string HeldAdvice(const OpenFailureFacts& f) {
  return PortName(f.path) +
         " is open in another program (a terminal program, another copy of this one, a modem or phone "
         "tool): close the port there, or end that program, and try again.";
}

std::string MissingAdvice(const OpenFailureFacts& f) {
  std::string text = f.path.empty() ? "No port was named."
                                    : PortName(f.path) + " does not exist (unplugged, or another number after "
                                                         "replugging? Device Manager shows the numbers).";
  if (f.present_ports.empty()) return text + " No serial port is present now.";
  text += " Ports present now:";
  for (const std::string& p : f.present_ports) text += "\n  " + p;
  return text;
}

std::string PresentPortLine(const PortIdentity& p) {
  return p.description.empty() ? p.path : p.path + " (" + p.description + ")";
}

}  // namespace

std::string OpenFailureAdvice(int code, const OpenFailureFacts& facts) {
  if (IsHeld(code)) return HeldAdvice(facts);
  if (IsMissing(code)) return MissingAdvice(facts);
  return {};
}

OpenFailureFacts GatherOpenFailureFacts(const std::string& path, int code) {
  OpenFailureFacts f;
  f.path = path;
  if (IsMissing(code)) {
    // A broken map must not hide the opening error it would explain.
    try {
      for (const PortIdentity& p : ListPortIdentities()) f.present_ports.push_back(PresentPortLine(p));
    } catch (const std::exception& e) {
      f.present_ports.push_back("(the port list could not be read: " + std::string(e.what()) + ")");
    }
  }
  return f;
}

std::string DiagnoseOpenFailure(const std::string& path, int code) {
  if (!IsHeld(code) && !IsMissing(code)) return {};
  return OpenFailureAdvice(code, GatherOpenFailureFacts(path, code));
}

std::string OpenFailureSuffix(const std::string& path, int code) {
  const std::string advice = DiagnoseOpenFailure(path, code);
  return advice.empty() ? advice : "\n" + advice;
}

}  // namespace varo::serial

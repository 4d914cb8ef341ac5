// Port names compared by the device they open.
#include "serial/same_port.h"

#include <algorithm>
#include <cctype>

namespace varo::serial {

namespace {

// True for "COM" in any case followed by one or more characters that are all digits; "COM" alone
// (size 3) and "COM3:" are both refused, so a trailing colon has to be stripped before the check.
bool IsComName(const std::string& s) {
  if (s.size() < 4) return false;
  for (std::size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(s[i])) != "COM"[i]) return false;
  return std::all_of(s.begin() + 3, s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

// Only blanks and tabs are trimmed; a name made only of them gives an empty string, which SamePort
// treats as matching only another empty name.
std::string NormalPortName(const std::string& name) {
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  std::string s = name.substr(first, name.find_last_not_of(" \t") - first + 1);
  // The prefix is dropped only when something follows it, so "\\.\COM12" becomes "COM12" while a
  // bare "\\.\" is left as it is.
  if (s.size() > 4 && s[0] == '\\' && s[1] == '\\' && (s[2] == '.' || s[2] == '?') && s[3] == '\\') s.erase(0, 4);
  // "COM3:" is COM3 to Windows, and is compared as COM3 without asking the device.
  if (s.size() > 4 && s.back() == ':' && IsComName(s.substr(0, s.size() - 1))) s.pop_back();
  // Only COM names are upper-cased; e.g. " com12: " becomes "COM12", while POSIX paths keep their
  // case.
  if (IsComName(s)) std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

bool SamePort(const std::string& a, const std::string& b) {
  const std::string na = NormalPortName(a), nb = NormalPortName(b);
  if (na == nb) return true;
  if (na.empty() || nb.empty()) return false;
  const auto da = DeviceOf(na);
  // Both names must resolve to a device; when the first has none, the result is false even if the
  // second has none too.
  return da && da == DeviceOf(nb);
}

std::vector<std::string> DistinctPorts(const std::vector<std::string>& names, std::vector<DuplicatePort>* dropped) {
  std::vector<std::string> kept;
  for (const auto& name : names) {
    // Each name is compared with every name kept so far, and SamePort may ask the system for
    // devices, so the cost grows with the square of the list.
    const auto same = std::find_if(kept.begin(), kept.end(), [&](const std::string& k) { return SamePort(k, name); });
    if (same == kept.end()) {
      kept.push_back(name);
    } else if (dropped != nullptr) {
      // The dropped entry records the first kept name that matched.
      dropped->push_back({name, *same});
    }
  }
  return kept;
}

}  // namespace varo::serial

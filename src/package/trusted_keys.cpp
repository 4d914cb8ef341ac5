/*
 * Reads the administrator's trusted-keys file line by line into a TrustedKeys value. Any line that
 * is not blank and not a comment turns enforcement on, whether or not it parses as a key; a
 * missing file leaves enforcement off, and an unreadable one turns it on with no keys.
 */
#include "package/trusted_keys.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/utf8_path.h"

namespace varo {

TrustedKeys ReadTrustedKeys(const std::string& path) {
  TrustedKeys out;
  out.path = path;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path file = PathFromUtf8(path);
  // When exists itself fails, the file is not taken as missing: ec falls through to the unreadable
  // branch.
  if (!fs::exists(file, ec) && !ec) return out;
  std::ifstream in(file, std::ios::binary);
  if (ec || !in.is_open()) {
    out.enforced = true;
    out.problem = path + " cannot be read";
    return out;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    if (line.rfind("untrusted comment:", 0) == 0) continue;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    out.enforced = true;
    if (const auto key = ParseMinisignPublicKey(line)) {
      out.keys.push_back(*key);
    } else if (out.problem.empty()) {
      out.problem = path + ":" + std::to_string(number) + " is not a minisign public key";
    }
  }
  if (in.bad()) {
    out.enforced = true;
    out.problem = path + " cannot be read";
  }
  return out;
}

}  // namespace varo

#pragma once
// The keys this machine trusts packages from: one file an administrator keeps.
#include <string>
#include <vector>

#include "package/minisign_format.h"

namespace varo {

struct TrustedKeys {
  // The file names at least one key (or cannot be read): every package must
  // then carry a good signature by one of `keys`.
  bool enforced = false;
  std::vector<MinisignPublicKey> keys;
  std::string path;
  std::string problem;  // why a line or the file was not taken, for messages
};

// The machine's trusted-keys file: fixed when the program is built (Linux),
// under the ProgramData known folder (Windows).
std::string TrustedKeysPath();

// Reads a trusted-keys file: one minisign public key per line, '#' starts a
// comment, the "untrusted comment:" line of a .pub file is skipped. A missing
// file trusts nothing and enforces nothing; a line that is no key still
// enforces (a damaged file never opens the door).
TrustedKeys ReadTrustedKeys(const std::string& path);

}  // namespace varo

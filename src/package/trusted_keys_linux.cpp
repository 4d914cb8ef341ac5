// The trusted-keys file on Linux: in the folder the build names (/etc/varo
// for the package; tests build a copy of the program pointed elsewhere).
#include "package/trusted_keys.h"

#ifndef VARO_TRUSTED_KEYS_DIR
#define VARO_TRUSTED_KEYS_DIR "/etc/varo"
#endif

namespace varo {

std::string TrustedKeysPath() {
  std::string folder = VARO_TRUSTED_KEYS_DIR;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "trusted-package-keys";
}

}  // namespace varo

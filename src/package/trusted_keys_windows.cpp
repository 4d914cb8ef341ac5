// The trusted-keys file on Windows: ProgramData by the known-folder API, where
// only administrators may change the program's folder; or the folder the
// build names.
#include "package/trusted_keys.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/utf8_path.h"

#ifndef VARO_TRUSTED_KEYS_DIR
#define VARO_TRUSTED_KEYS_DIR ""
#endif

namespace varo {

std::string TrustedKeysPath() {
  std::string folder = VARO_TRUSTED_KEYS_DIR;
  if (!folder.empty()) {
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    return folder + "trusted-package-keys";
  }
  PWSTR data = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &data);
  std::wstring root = SUCCEEDED(hr) && data != nullptr ? std::wstring(data) : std::wstring();
  CoTaskMemFree(data);
  // No ProgramData: a path that is never there would trust nothing and check
  // nothing; the system drive's usual place is the safer guess.
  if (root.empty()) root = L"C:\\ProgramData";
  if (root.back() != L'\\') root += L'\\';
  return Utf8FromPath(std::filesystem::path(root + L"Korvane\\VaroFirmWare\\trusted-package-keys"));
}

}  // namespace varo

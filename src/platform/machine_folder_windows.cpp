// The machine-wide serial log folder on Windows: ProgramData by the
// known-folder API (it moves with the system drive and with policy).
#include "platform/machine_folder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/utf8_path.h"

namespace varo {

std::string MachineSerialFolder() {
  PWSTR data = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &data);
  std::wstring root = SUCCEEDED(hr) && data != nullptr ? std::wstring(data) : std::wstring();
  CoTaskMemFree(data);
  if (root.empty()) return {};
  if (root.back() != L'\\') root += L'\\';
  return Utf8FromPath(std::filesystem::path(root + L"Korvane\\VaroFirmWare\\Serial\\"));
}

}  // namespace varo

// The present ports on Windows: the serial-port map the system keeps in the
// registry. Nothing is opened or probed; the order is the registry's.
#include "serial/platform/port_list_windows.h"

#include <stdexcept>

namespace varo::serial {

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

class Key {
 public:
  Key(HKEY root, const wchar_t* subkey) {
    // Read access only, and never created.
    if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Every value name first, as the map is read: values changing while the data
// is read do not shift the names.
std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  DWORD count = 0;
  DWORD longest = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &longest, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS)
    return names;
  std::wstring name(longest + 1, L'\0');
  for (DWORD i = 0;; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS r = RegEnumValueW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_MORE_DATA) {
      name.resize(name.size() * 2);
      --i;
      continue;
    }
    if (r != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), length);
  }
  return names;
}

// The value's data as a string; a missing value reads as empty. A value that
// is no string throws (naming it); one with a NUL inside reads as nothing, as
// no port has such a name.
std::wstring ReadString(HKEY key, const std::wstring& name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) throw std::runtime_error("Invalid data type for '" + Utf8(name) + "'");
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
      ERROR_SUCCESS)
    return {};
  data.resize(bytes / sizeof(wchar_t));
  // Stored strings usually carry their terminating zero, not always.
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  if (data.find(L'\0') != std::wstring::npos) return {};
  return data;
}

}  // namespace

std::vector<PortInfo> ReadPortMap(HKEY root, const wchar_t* subkey, std::string* error) {
  std::vector<PortInfo> ports;
  const Key key(root, subkey);
  if (key.get() == nullptr) return ports;
  for (const std::wstring& name : ValueNames(key.get())) {
    PortInfo port;
    try {
      port.name = Utf8(ReadString(key.get(), name));
    } catch (const std::runtime_error& e) {
      // A driver's odd value must not end the program from its port refresh:
      // the ports read so far stand.
      if (error != nullptr) *error = e.what();
      break;
    }
    if (port.name.empty()) continue;
    port.description = Utf8(name);
    // The map tells no more; the device's bus is not in it.
    port.transport = "unknown";
    ports.push_back(std::move(port));
  }
  return ports;
}

std::vector<PortInfo> ListPortInfo() { return ReadPortMap(HKEY_LOCAL_MACHINE, kSerialCommKey); }

}  // namespace varo::serial

#pragma once
// Package reading from outside bytes: header check, deciphering and the dump
// parser. The first byte picks the way in:
//   0: the bytes are a whole package file;
//   1: the bytes are a deciphered dump, parsed as it is;
//   2: the bytes are a plain dump, enciphered and given a header first, so the
//      parser sees structured input through the deciphering path; read both
//      from memory and as a file, the two readers must agree.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "package/UnitFirmwareConfig.h"
#include "package/package_loading.h"

namespace varo::fuzz {

// Everything a load yields, as one comparable text.
inline std::string Describe(const varo::PackageContents& p) {
  const auto& c = p.config;
  std::string d = std::to_string(c.BootLoaderPortSpeed) + "|" + std::to_string(c.BootLoaderTO) + "|" +
                  std::to_string(c.DevicePortSpeed) + "|" + std::to_string(c.DevicePortParity) + "|" +
                  c.LoaderLogin + "|" + c.LoaderPasw + "|" + c.DeviceIdentStr + "|" +
                  std::string(reinterpret_cast<const char*>(c.DeviceName.data()), 2 * c.DeviceName.size()) +
                  "|" + c.DeviceResetKeyS + "|" + std::to_string(c.FrameTO) + "|" +
                  std::string(reinterpret_cast<const char*>(c.TxtInfo.data()), 2 * c.TxtInfo.size()) + "|" +
                  std::to_string(p.imageCrc) + "|";
  d.append(p.image.begin(), p.image.end());
  return d;
}

// Loads the bytes as a file (an in-memory one) through ReadPackage.
inline std::string ReadThroughFile(const varo::TDataBuf& file) {
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "varo-fuzz", 0));
  if (fd < 0) __builtin_trap();
  if (::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) __builtin_trap();
  std::string result;
  try {
    result = Describe(varo::ReadPackage("/proc/self/fd/" + std::to_string(fd)));
  } catch (...) {
    result = "error: " + varo::PackageErrorMessage(std::current_exception());
  }
  ::close(fd);
  return result;
}

// Returns normally for any input; a broken invariant traps.
inline void RunPackageInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  const std::uint8_t mode = data[0] % 3;
  varo::TDataBuf bytes(data + 1, data + size);
  try {
    if (mode == 0) {
      varo::ParsePackageBytes(std::move(bytes));
    } else if (mode == 1) {
      varo::TLoaderConfig config;
      varo::TDataBuf image;
      std::uint8_t* cursor = bytes.data();
      config.LoadFromDump(cursor, static_cast<std::uint32_t>(bytes.size()), image);
      if (cursor < bytes.data() || cursor > bytes.data() + bytes.size()) __builtin_trap();
      if (image.size() > bytes.size()) __builtin_trap();
    } else {
      static const char header[] = "Firmware binary data file. Device:\r\nfuzz\r\n\r\n\r\n";
      varo::TDataBuf file(header, header + sizeof(header) - 1);
      varo::EncryptPackage(bytes.data(), static_cast<std::int64_t>(bytes.size()));
      file.insert(file.end(), bytes.begin(), bytes.end());
      // The file reader (pieces, checksum thread) must agree with the
      // in-memory one on every input.
      const std::string viaFile = ReadThroughFile(file);
      std::string inMemory;
      try {
        const auto p = varo::ParsePackageBytes(std::move(file));
        if (p.configLength % 16 != 0 || p.configLength + p.image.size() != p.dumpSize) __builtin_trap();
        inMemory = Describe(p);
      } catch (...) {
        inMemory = "error: " + varo::PackageErrorMessage(std::current_exception());
      }
      if (viaFile != inMemory) __builtin_trap();
    }
  } catch (const std::exception&) {
    // Every failure must carry a message the window can show.
    if (varo::PackageErrorMessage(std::current_exception()).empty()) __builtin_trap();
  }
}

}  // namespace varo::fuzz

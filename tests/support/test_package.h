#pragma once
// Packages for the tests' simulated devices, and the image as a device keeps it.
//
//   TLoaderConfig c = test::SimDeviceConfig();
//   c.BootLoaderTO = 2000;                      // what the test needs otherwise
//   const std::string path = test::WritePackageFile(dir + "/fw.frm", c, "test", image);
#include <cstdint>
#include <string>

#include "package/package_loading.h"

namespace varo::test {

// The settings `varo sim --reset-key "AA 55 01"` takes with its defaults:
// firmware at 9600 baud, bootloader at 115200, 1 s for the bootloader to
// answer, 800 ms per frame.
TLoaderConfig SimDeviceConfig();

// The package of `config` and `image` written to `path`; returns `path`.
std::string WritePackageFile(const std::string& path, const TLoaderConfig& config, const std::string& description,
                             const TDataBuf& image);

// The image as the device stores it: filled with 0xFF to whole 128-byte blocks.
TDataBuf Padded(TDataBuf image);
// The CRC-32 of those bytes, as the simulator reports it.
std::uint32_t Crc32Of(const TDataBuf& bytes);

}  // namespace varo::test

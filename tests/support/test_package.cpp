/*
 * Builds test packages through BuildPackage and writes them to disk, and derives the padded image
 * and CRC-32 that a simulated device would hold for comparison.
 */
#include "test_package.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace varo::test {

TLoaderConfig SimDeviceConfig() {
  TLoaderConfig c;
  c.Clear();
  c.BootLoaderPortSpeed = 115200;
  c.BootLoaderTO = 1000;
  c.FrameTO = 800;
  c.DevicePortSpeed = 9600;
  c.DeviceResetKeyS = "AA 55 01";
  return c;
}

std::string WritePackageFile(const std::string& path, const TLoaderConfig& config, const std::string& description,
                             const TDataBuf& image) {
  const TDataBuf bytes = BuildPackage(config, description, image);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // Checked after close, so a failed open, write or flush all end in this exception.
  if (!out) throw std::runtime_error("cannot write the test package " + path);
  return path;
}

TDataBuf Padded(TDataBuf image) {
  // Rounds up to whole 128-byte blocks: 200 bytes become (200+127)/128*128 = 256, the last 56
  // being 0xFF; an empty image stays empty.
  image.resize((image.size() + 127) / 128 * 128, 0xFF);
  return image;
}

std::uint32_t Crc32Of(const TDataBuf& bytes) {
  return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

}  // namespace varo::test

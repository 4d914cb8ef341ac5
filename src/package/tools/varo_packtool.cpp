// The packer the build runs: `varo pack` without the rest of the tool, plus a
// deterministic demo image.
#include <cstdint>
#include <fstream>
#include <iostream>

#include "package/tools/pack_options.h"

namespace {

// A firmware-like image: a readable banner, then a reproducible byte stream.
varo::TDataBuf DemoImage(std::size_t size) {
  static const char banner[] = "VARO DEMO FIRMWARE IMAGE 1.0\n";
  varo::TDataBuf image(size);
  std::uint32_t state = 0x2545F491u;
  for (std::size_t i = 0; i < size; ++i) {
    if (i < sizeof(banner) - 1) {
      image[i] = static_cast<std::uint8_t>(banner[i]);
      continue;
    }
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    image[i] = static_cast<std::uint8_t>(state);
  }
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"varo-packtool - writes a firmware package"};
  varo::pack::PackRequest request;
  std::size_t demoSize = 0;
  varo::pack::AddPackOptions(app, request);
  app.add_option("--demo-image-size", demoSize,
                 "first write a generated demo image of this many bytes to --image");
  CLI11_PARSE(app, argc, argv);
  if (demoSize != 0) {
    const auto image = DemoImage(demoSize);
    std::ofstream o(request.image, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!o) {
      std::cerr << request.image << ": cannot write the demo image\n";
      return 1;
    }
  }
  std::ostringstream quiet;
  return varo::pack::RunPack(request, quiet, std::cerr);
}

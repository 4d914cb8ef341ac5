// The other side of the package-load comparison: zlib CRC-32 of stdin.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

int main() {
  std::vector<unsigned char> buf(1 << 20);
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    const ssize_t n = read(0, buf.data(), buf.size());
    if (n < 0) return 1;
    if (n == 0) break;
    crc = crc32_z(crc, buf.data(), static_cast<z_size_t>(n));
  }
  std::printf("%08lx\n", crc);
  return 0;
}

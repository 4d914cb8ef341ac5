// The one-shot AES-CBC calls over the system's cipher stream (aes_<system>.cpp).
#include "package/aes.h"

namespace varo {

namespace {

// A fresh chain per call, so every call starts from a zero chaining value.
void AesCbc(std::uint8_t* data, const std::uint8_t* key, std::int64_t length, int keySizeBits,
            bool encrypt) {
  if (data == nullptr || length < 16) return;
  AesCbcStream stream(key, keySizeBits, encrypt);
  stream.Update(data, static_cast<std::size_t>(length - length % 16));
}

}  // namespace

void AesDecryptCBC(std::uint8_t* data, const std::uint8_t* key, std::int64_t length,
                   int keySizeBits) {
  AesCbc(data, key, length, keySizeBits, false);
}

void AesEncryptCBC(std::uint8_t* data, const std::uint8_t* key, std::int64_t length,
                   int keySizeBits) {
  AesCbc(data, key, length, keySizeBits, true);
}

}  // namespace varo

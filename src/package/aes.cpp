#include "package/aes.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace varo {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// One fresh context per call, so every call starts from a zero chaining value.
void AesCbc(std::uint8_t* data, const std::uint8_t* key, std::int64_t length, int keySizeBits,
            bool encrypt) {
  if (data == nullptr || length < 16) return;
  const std::int64_t whole = length - length % 16;
  const EVP_CIPHER* cipher = keySizeBits > 128 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
  const unsigned char iv[16] = {};
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1)
    throw std::runtime_error("AES initialisation failed");
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP takes int lengths: feed large buffers in chunks; in-place is allowed.
  constexpr std::int64_t kChunk = 1 << 30;
  for (std::int64_t done = 0; done < whole;) {
    const int n = static_cast<int>(whole - done < kChunk ? whole - done : kChunk);
    int out = 0;
    if (EVP_CipherUpdate(ctx.get(), data + done, &out, data + done, n) != 1 || out != n)
      throw std::runtime_error("AES failed");
    done += n;
  }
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

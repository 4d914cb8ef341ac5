// AES-CBC on OpenSSL's EVP interface (Linux).
#include "package/aes.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace varo {

struct AesCbcStream::Ctx {
  // The context may come back null, and the constructor checks for that before use.
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(c); }
};

AesCbcStream::AesCbcStream(const std::uint8_t* key, int keySizeBits, bool encrypt)
    : ctx_(std::make_unique<Ctx>()) {
  const EVP_CIPHER* cipher = keySizeBits > 128 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
  const unsigned char iv[16] = {};
  if (ctx_->c == nullptr || EVP_CipherInit_ex(ctx_->c, cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1)
    throw std::runtime_error("AES initialisation failed");
  // Padding is off, so EVP neither adds nor expects a padding block and each Update returns
  // exactly its input length.
  EVP_CIPHER_CTX_set_padding(ctx_->c, 0);
}

AesCbcStream::~AesCbcStream() = default;

// The context carries the chaining value, so consecutive calls continue one chain.
void AesCbcStream::Update(std::uint8_t* data, std::size_t n) {
  if (n % 16 != 0) throw std::logic_error("AES-CBC takes whole blocks");
  // EVP takes int lengths: feed large buffers in chunks; in place is allowed.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t done = 0; done < n;) {
    // Chunks of 2^30 fit in int, so 3 GiB is fed as three calls. Since padding is off, `out` must
    // equal `len`.
    const int len = static_cast<int>(n - done < kChunk ? n - done : kChunk);
    int out = 0;
    if (EVP_CipherUpdate(ctx_->c, data + done, &out, data + done, len) != 1 || out != len)
      throw std::runtime_error("AES failed");
    done += static_cast<std::size_t>(len);
  }
}

}  // namespace varo

#pragma once
// AES-CBC with a zero initialisation vector and no padding: whole 16-byte
// blocks are processed in place, a shorter tail is left as it is.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace varo {

// keySizeBits above 128 selects AES-256 (32 key bytes), otherwise AES-128.
void AesDecryptCBC(std::uint8_t* data, const std::uint8_t* key, std::int64_t length,
                   int keySizeBits);

// The producing side for our own packer: the exact inverse of AesDecryptCBC.
void AesEncryptCBC(std::uint8_t* data, const std::uint8_t* key, std::int64_t length,
                   int keySizeBits);

// The same cipher over a buffer that arrives in pieces: consecutive Update
// calls continue one chain that starts from a zero vector.
class AesCbcStream {
 public:
  AesCbcStream(const std::uint8_t* key, int keySizeBits, bool encrypt);
  ~AesCbcStream();
  AesCbcStream(const AesCbcStream&) = delete;
  AesCbcStream& operator=(const AesCbcStream&) = delete;
  // Processes n bytes in place; n must be a multiple of 16.
  void Update(std::uint8_t* data, std::size_t n);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

}  // namespace varo

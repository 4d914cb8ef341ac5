#pragma once
// AES-CBC with a zero initialisation vector and no padding: whole 16-byte
// blocks are processed in place, a shorter tail is left as it is.
#include <cstdint>

namespace varo {

// keySizeBits above 128 selects AES-256 (32 key bytes), otherwise AES-128.
void AesDecryptCBC(std::uint8_t* data, const std::uint8_t* key, std::int64_t length,
                   int keySizeBits);

// The producing side for our own packer: the exact inverse of AesDecryptCBC.
void AesEncryptCBC(std::uint8_t* data, const std::uint8_t* key, std::int64_t length,
                   int keySizeBits);

}  // namespace varo

// AES-CBC on Windows CNG (bcrypt).
#include "package/aes.h"

#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace varo {

namespace {

// Turns a failed CNG status into a runtime_error that names the step and gives the status as eight
// hex digits; successful statuses return silently.
void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
    throw std::runtime_error(std::string("AES: ") + what + " failed (" + code + ")");
  }
}

}  // namespace

// Owns the CNG provider and key handles; the destructor frees the key before the provider it was
// made from, and skips any handle still null.
struct AesCbcStream::Ctx {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  // Chooses BCryptEncrypt or BCryptDecrypt in Update.
  bool encrypt = false;
  // CNG carries the chain forward in this vector from call to call.
  std::array<UCHAR, 16> iv{};
  ~Ctx() {
    if (key != nullptr) BCryptDestroyKey(key);
    if (alg != nullptr) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

// If any step throws, ctx_ is already built, so the Ctx destructor releases whatever handles were
// opened.
AesCbcStream::AesCbcStream(const std::uint8_t* key, int keySizeBits, bool encrypt)
    : ctx_(std::make_unique<Ctx>()) {
  ctx_->encrypt = encrypt;
  Check(BCryptOpenAlgorithmProvider(&ctx_->alg, BCRYPT_AES_ALGORITHM, nullptr, 0), "opening the algorithm");
  Check(BCryptSetProperty(ctx_->alg, BCRYPT_CHAINING_MODE,
                          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                          sizeof(BCRYPT_CHAIN_MODE_CBC), 0),
        "choosing CBC");
  // Any size above 128 bits takes 32 key bytes, anything else 16: 192 reads 32 bytes, 64 reads 16.
  const ULONG keyBytes = keySizeBits > 128 ? 32 : 16;
  Check(BCryptGenerateSymmetricKey(ctx_->alg, &ctx_->key, nullptr, 0, const_cast<PUCHAR>(key), keyBytes, 0),
        "making the key");
}

AesCbcStream::~AesCbcStream() = default;

void AesCbcStream::Update(std::uint8_t* data, std::size_t n) {
  // No padding flag is passed to CNG, so only whole 16-byte blocks are accepted.
  if (n % 16 != 0) throw std::logic_error("AES-CBC takes whole blocks");
  // CNG takes ULONG lengths: large buffers go in chunks; in place is allowed.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t done = 0; done < n;) {
    // Each call takes at most 2^30 bytes, so the length fits a ULONG; 3 GiB goes in three calls.
    const ULONG len = static_cast<ULONG>(n - done < kChunk ? n - done : kChunk);
    ULONG out = 0;
    PUCHAR p = data + done;
    const NTSTATUS status =
        ctx_->encrypt
            ? BCryptEncrypt(ctx_->key, p, len, nullptr, ctx_->iv.data(), 16, p, len, &out, 0)
            : BCryptDecrypt(ctx_->key, p, len, nullptr, ctx_->iv.data(), 16, p, len, &out, 0);
    Check(status, ctx_->encrypt ? "enciphering" : "deciphering");
    if (out != len) throw std::runtime_error("AES: short output");
    done += len;
  }
}

}  // namespace varo

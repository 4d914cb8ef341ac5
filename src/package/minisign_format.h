#pragma once
// minisign's public keys and signature files, read and checked (Ed25519 over
// the file, or over its BLAKE2b-512 for prehashed signatures, and the global
// signature over the signature and its trusted comment).
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varo {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the file's BLAKE2b-512
  MinisignKeyId keyId{};
  std::array<std::uint8_t, 64> signature{};
  std::string trustedComment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> globalSignature{};
};

// A signature file that is not minisign's, or cut short; what() says where.
class MinisignFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The key of one base64 line ("RWQ..."), or nothing when the line is not one.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view line);

// A .minisig file's text; throws MinisignFormatError.
MinisignSignature ParseMinisignSignature(std::string_view text);

// The key id as minisign prints it: upper-case hex, no leading zeros.
std::string KeyIdText(const MinisignKeyId& id);

// Whether the global signature covers this signature and trusted comment.
bool GlobalSignatureValid(const MinisignSignature& sig, const MinisignPublicKey& key);

// Whether the signature covers `message`: the file's bytes (legacy) or their
// BLAKE2b-512 (prehashed), as sig.prehashed says.
bool MessageSignatureValid(const MinisignSignature& sig, const MinisignPublicKey& key, const std::uint8_t* message,
                           std::size_t length);

// BLAKE2b-512, fed in pieces.
class Blake2b512 {
 public:
  Blake2b512();
  ~Blake2b512();
  Blake2b512(const Blake2b512&) = delete;
  Blake2b512& operator=(const Blake2b512&) = delete;
  void Update(const std::uint8_t* data, std::size_t length);
  std::array<std::uint8_t, 64> Final();

 private:
  void* ctx_;  // EVP_MD_CTX
};

}  // namespace varo

/*
 * Reads minisign public keys and .minisig files and checks their Ed25519 signatures through
 * OpenSSL, and feeds BLAKE2b-512 in pieces for prehashed files. Parsing fixes the layout: every
 * decoded field has an exact length before its bytes are copied out. The caller parses a key and a
 * signature, checks the global signature against the trusted comment, and then checks the message
 * signature over either the file's bytes or their digest, as the prehashed flag says.
 */
#include "package/minisign_format.h"

#include <openssl/evp.h>

#include <QByteArray>

#include <cstdio>
#include <memory>
#include <vector>

namespace varo {

namespace {

// Limits only the signature line.
constexpr std::size_t kMaxLine = 8192;

// Any character outside base64 gives nothing rather than a partial decode.
std::optional<QByteArray> DecodeBase64(std::string_view text) {
  const auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return *decoded;
}

// Strips spaces and tabs at both ends, and a trailing CR at the end.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The next line of `text` (without its end), or nothing at the end.
std::optional<std::string_view> NextLine(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const auto end = text.find('\n');
  std::string_view line = text.substr(0, end);
  // With no newline left, the rest of the text is the last line and text becomes empty.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The caller guarantees at + N bytes exist; the parsers check the decoded sizes first.
template <std::size_t N>
void CopyOut(const QByteArray& from, qsizetype at, std::array<std::uint8_t, N>& to) {
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<std::uint8_t>(from[at + static_cast<qsizetype>(i)]);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Throws when OpenSSL cannot build the key or context; returns false only when verification itself
// fails. The signature is always 64 bytes.
bool Ed25519Valid(const MinisignPublicKey& key, const std::uint8_t* sig, const std::uint8_t* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) throw std::runtime_error("OpenSSL has no Ed25519");
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    throw std::runtime_error("OpenSSL has no Ed25519");
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

}  // namespace

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view line) {
  const auto bytes = DecodeBase64(Trimmed(line));
  // 42 bytes: 2 algorithm bytes, an 8-byte id and a 32-byte key.
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  MinisignPublicKey key;
  CopyOut(*bytes, 2, key.id);
  CopyOut(*bytes, 10, key.key);
  return key;
}

MinisignSignature ParseMinisignSignature(std::string_view text) {
  if (text.empty()) throw MinisignFormatError("the file is empty");
  const auto untrusted = NextLine(text);
  if (!untrusted || untrusted->rfind("untrusted comment:", 0) != 0)
    throw MinisignFormatError("not a minisign signature");
  const auto sigLine = NextLine(text);
  if (!sigLine || sigLine->empty()) throw MinisignFormatError("cut short before the signature");
  if (sigLine->size() > kMaxLine) throw MinisignFormatError("the signature line is too long");
  const auto sigBytes = DecodeBase64(Trimmed(*sigLine));
  // 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  if (!sigBytes || sigBytes->size() != 74) throw MinisignFormatError("the signature line is not a signature");
  MinisignSignature sig;
  if ((*sigBytes)[0] != 'E' || ((*sigBytes)[1] != 'D' && (*sigBytes)[1] != 'd'))
    throw MinisignFormatError("unknown signature algorithm");
  // "ED" marks a prehashed signature and "Ed" a legacy one.
  sig.prehashed = (*sigBytes)[1] == 'D';
  CopyOut(*sigBytes, 2, sig.keyId);
  CopyOut(*sigBytes, 10, sig.signature);

  constexpr std::string_view kTrusted = "trusted comment: ";
  const auto trusted = NextLine(text);
  if (!trusted) throw MinisignFormatError("cut short before the trusted comment");
  if (trusted->rfind(kTrusted, 0) != 0) throw MinisignFormatError("no trusted comment");
  // The comment is kept untrimmed, since the global signature covers its exact bytes.
  sig.trustedComment = std::string(trusted->substr(kTrusted.size()));
  const auto globalLine = NextLine(text);
  if (!globalLine || globalLine->empty()) throw MinisignFormatError("cut short before the global signature");
  const auto global = DecodeBase64(Trimmed(*globalLine));
  if (!global || global->size() != 64) throw MinisignFormatError("the global signature is not a signature");
  CopyOut(*global, 0, sig.globalSignature);
  return sig;
}

std::string KeyIdText(const MinisignKeyId& id) {
  // minisign prints the id as a little-endian 64-bit number in hex, without
  // leading zeros: the text the maker sees in the .pub file.
  std::uint64_t value = 0;
  // The loop runs from the last byte to the first, so id[7] ends up most significant; an id whose
  // first byte is 01 and the rest 00 gives "1".
  for (std::size_t i = id.size(); i-- > 0;) value = value << 8 | id[i];
  char b[17];
  // Sixteen hex digits plus the terminator fit in 17 chars.
  std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(value));
  return b;
}

bool GlobalSignatureValid(const MinisignSignature& sig, const MinisignPublicKey& key) {
  // The signed message is the 64 signature bytes followed by the trusted comment's bytes.
  std::vector<std::uint8_t> message(sig.signature.begin(), sig.signature.end());
  message.insert(message.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  return Ed25519Valid(key, sig.globalSignature.data(), message.data(), message.size());
}

bool MessageSignatureValid(const MinisignSignature& sig, const MinisignPublicKey& key, const std::uint8_t* message,
                           std::size_t length) {
  // The caller passes the file's bytes or its digest as sig.prehashed says; this function does not
  // look at the flag.
  return Ed25519Valid(key, sig.signature.data(), message, length);
}

Blake2b512::Blake2b512() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_blake2b512(), nullptr) != 1)
    throw std::runtime_error("OpenSSL has no BLAKE2b-512");
}

Blake2b512::~Blake2b512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Blake2b512::Update(const std::uint8_t* data, std::size_t length) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, length) != 1)
    throw std::runtime_error("BLAKE2b-512 failed");
}

// Throws unless OpenSSL writes exactly 64 bytes.
std::array<std::uint8_t, 64> Blake2b512::Final() {
  std::array<std::uint8_t, 64> digest{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &n) != 1 || n != digest.size())
    throw std::runtime_error("BLAKE2b-512 failed");
  return digest;
}

}  // namespace varo

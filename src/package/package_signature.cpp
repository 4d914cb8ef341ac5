/*
 * Judges a package's detached minisign signature against the machine's trusted keys and turns the
 * verdict into text. CheckPackageSignature tests in a fixed order: a missing .minisig gives
 * NotSigned; an unopenable, oversized or unparsable one gives Malformed; then the key is looked
 * up, then the global signature over the signature and its trusted comment is checked, and only
 * then is the whole package read and checked by SignatureCovers. The enforced flag and the keys
 * file's problem are copied in first, so every early return still carries them. SignatureText,
 * RefusalText and SignatureStateName map the state, with its recorded key id, comment or detail,
 * to text.
 */
#include "package/package_signature.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <vector>

namespace varo {

namespace {

// Signature files are read up to this size plus one byte, so a larger file is caught as too large
// instead of being cut short and parsed.
constexpr qint64 kMaxSignatureFile = 64 * 1024;
// FileBytes reads in pieces of 1 << 20 = 1048576 bytes, through one buffer allocated per call.
constexpr qint64 kPiece = qint64{1} << 20;

// Paths arrive as UTF-8 and fromStdString reads them as UTF-8, so both plain files and ":/"
// resources open by that name.
QString QtName(const std::string& source) { return QString::fromStdString(source); }

// The whole file, as one read.
TDataBuf FileBytes(const std::string& source) {
  QFile file(QtName(source));
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
  TDataBuf whole;
  // Reserving the reported size avoids regrowth for ordinary files; a negative size reserves
  // nothing, and the loop reads to the end whatever the size says.
  whole.reserve(static_cast<std::size_t>(std::max<qint64>(file.size(), 0)));
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(kPiece));
  for (;;) {
    const qint64 n = file.read(reinterpret_cast<char*>(piece.data()), kPiece);
    // A failed read throws instead of returning a short buffer, so a signature is never judged
    // over part of the file; n == 0 marks the end.
    if (n < 0) throw std::runtime_error(file.errorString().toStdString());
    if (n == 0) break;
    whole.insert(whole.end(), piece.begin(), piece.begin() + n);
  }
  return whole;
}

// A prehashed signature is checked over the 64-byte BLAKE2b-512 digest of the bytes, any other
// over the bytes themselves, with the same key either way.
bool SignatureCovers(const MinisignSignature& sig, const MinisignPublicKey& key, const TDataBuf& bytes) {
  if (!sig.prehashed) return MessageSignatureValid(sig, key, bytes.data(), bytes.size());
  Blake2b512 hash;
  hash.Update(bytes.data(), bytes.size());
  const auto digest = hash.Final();
  return MessageSignatureValid(sig, key, digest.data(), digest.size());
}

}  // namespace

PackageSignature CheckPackageSignature(const std::string& source, const TrustedKeys& keys, TDataBuf* verified) {
  PackageSignature out;
  out.enforced = keys.enforced;
  out.detail = keys.problem;
  // The signature file is the package path with ".minisig" appended, e.g. "a.frm" gives
  // "a.frm.minisig"; when it is absent the default NotSigned is returned.
  QFile sigFile(QtName(source + ".minisig"));
  if (!sigFile.exists()) return out;
  if (!sigFile.open(QIODevice::ReadOnly)) {
    out.state = SignatureState::Malformed;
    out.detail = sigFile.errorString().toStdString();
    return out;
  }
  // Asking for kMaxSignatureFile + 1 bytes lets the size test below spot an oversized file without
  // reading all of it.
  const QByteArray text = sigFile.read(kMaxSignatureFile + 1);
  MinisignSignature sig;
  try {
    if (text.size() > kMaxSignatureFile) throw MinisignFormatError("too large for a signature");
    sig = ParseMinisignSignature(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  } catch (const MinisignFormatError& e) {
    out.state = SignatureState::Malformed;
    out.detail = e.what();
    return out;
  }
  // Key id and trusted comment are recorded before any trust decision, so the texts can name the
  // signer even for an untrusted or bad signature.
  out.keyId = KeyIdText(sig.keyId);
  out.trustedComment = sig.trustedComment;
  // With no trusted keys, an enforced set (a keys file that could not be read or held no valid
  // key) gives UntrustedKey, which Refused() rejects; otherwise NotChecked, which Refused() lets
  // through.
  if (keys.keys.empty()) {
    out.state = keys.enforced ? SignatureState::UntrustedKey : SignatureState::NotChecked;
    return out;
  }
  // Keys are matched by id alone, and the first trusted key with the signature's id is used.
  const auto key = std::find_if(keys.keys.begin(), keys.keys.end(),
                                [&](const MinisignPublicKey& k) { return k.id == sig.keyId; });
  if (key == keys.keys.end()) {
    out.state = SignatureState::UntrustedKey;
    return out;
  }
  // The global signature covers the file's signature: when it holds, the
  // signature is the maker's and only the package can have changed.
  if (!GlobalSignatureValid(sig, *key)) {
    out.state = SignatureState::BadSignature;
    return out;
  }
  // The package is read only after the signature itself proved good; FileBytes throws on an I/O
  // error, and that exception propagates out of this function.
  TDataBuf bytes = FileBytes(source);
  out.state = SignatureCovers(sig, *key, bytes) ? SignatureState::Trusted : SignatureState::ChangedAfterSigning;
  // Only a Trusted result hands the bytes over, moved, so the buffer that was checked is the one
  // the caller parses.
  if (verified != nullptr && out.state == SignatureState::Trusted) *verified = std::move(bytes);
  return out;
}

// Reads this machine's trusted-keys file again on every call and returns no verified bytes.
PackageSignature CheckPackageSignature(const std::string& source) {
  return CheckPackageSignature(source, ReadTrustedKeys(TrustedKeysPath()));
}

// NotChecked gives the same text as UntrustedKey here; SignatureStateName is where the two differ.
std::string SignatureText(const PackageSignature& sig) {
  switch (sig.state) {
    case SignatureState::NotSigned: return "not signed";
    case SignatureState::Malformed: return "malformed signature file (" + sig.detail + ")";
    case SignatureState::UntrustedKey: return "signed by key " + sig.keyId + " (not trusted here)";
    case SignatureState::NotChecked: return "signed by key " + sig.keyId + " (not trusted here)";
    case SignatureState::BadSignature: return "bad signature (key " + sig.keyId + ")";
    case SignatureState::ChangedAfterSigning: return "changed after signing by " + sig.keyId;
    case SignatureState::Trusted: return "signed by " + sig.keyId + " (" + sig.trustedComment + ")";
  }
  return "not signed";
}

// Trusted returns an empty string; every other state returns a message starting "Package refused:
// ".
std::string RefusalText(const PackageSignature& sig) {
  std::string why;
  switch (sig.state) {
    case SignatureState::NotSigned: why = "not signed (no .minisig beside it)"; break;
    case SignatureState::Malformed: why = "malformed signature file: " + sig.detail; break;
    case SignatureState::UntrustedKey:
    case SignatureState::NotChecked: why = "signed by key " + sig.keyId + ", which is not trusted here"; break;
    case SignatureState::BadSignature: why = "bad signature"; break;
    case SignatureState::ChangedAfterSigning: why = "changed after signing"; break;
    case SignatureState::Trusted: return {};
  }
  return "Package refused: " + why;
}

// The names are string literals with static storage, so the returned pointer stays valid.
const char* SignatureStateName(SignatureState state) {
  switch (state) {
    case SignatureState::NotSigned: return "not_signed";
    case SignatureState::Malformed: return "malformed";
    case SignatureState::UntrustedKey: return "untrusted_key";
    case SignatureState::BadSignature: return "bad_signature";
    case SignatureState::ChangedAfterSigning: return "changed_after_signing";
    case SignatureState::Trusted: return "trusted";
    case SignatureState::NotChecked: return "not_checked";
  }
  return "not_signed";
}

}  // namespace varo

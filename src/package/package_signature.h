#pragma once
// Whether a package carries the maker's signature (its .minisig beside it),
// and whether this machine takes it. A typed value: callers show, record and
// refuse by its state, never by its text.
#include <string>

#include "package/TDataBuf.h"
#include "package/trusted_keys.h"

namespace varo {

enum class SignatureState {
  NotSigned,            // no .minisig beside the package
  Malformed,            // a .minisig that is empty, cut short or not minisign's
  UntrustedKey,         // signed by a key the trusted-keys file does not name
  BadSignature,         // the signature or its trusted comment was altered
  ChangedAfterSigning,  // the signature is intact, the package's bytes are not
  Trusted,              // a good signature by a trusted key
  NotChecked,           // signed, and this machine trusts no key to check it by
};

struct PackageSignature {
  SignatureState state = SignatureState::NotSigned;
  bool enforced = false;      // the trusted-keys file named a key: only Trusted loads
  std::string keyId;          // hex, as minisign prints it; empty when unknown
  std::string trustedComment;
  std::string detail;         // what is wrong with a malformed file or the keys file

  bool Refused() const { return enforced && state != SignatureState::Trusted; }
};

// The signature of the package at `source` (a file or a ":/" resource),
// judged against `keys`. With `verified`, a Trusted result leaves there the
// very bytes the signature was found good over, so the caller parses those
// and not a second read the file may have changed under.
PackageSignature CheckPackageSignature(const std::string& source, const TrustedKeys& keys,
                                       TDataBuf* verified = nullptr);
// The same against this machine's trusted-keys file.
PackageSignature CheckPackageSignature(const std::string& source);

// What the information window, the station and inspect show:
// "signed by <id> (<comment>)", "not signed", "signed by key <id> (not trusted here)"...
std::string SignatureText(const PackageSignature& sig);
// The refusal's message ("Package refused: ...").
std::string RefusalText(const PackageSignature& sig);
// The state's name in JSON: "not_signed", "malformed", "untrusted_key",
// "bad_signature", "changed_after_signing", "trusted", "not_checked".
const char* SignatureStateName(SignatureState state);

}  // namespace varo

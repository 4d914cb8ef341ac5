/*
 * Builds the signed-package test rows and the helpers they need. The minisign tool is run through
 * a shell to make key pairs and signatures, and plain file edits spoil an image byte, a signature
 * byte or the trusted comment. Each Case pairs a prepare step, which works on a package file that
 * must already exist at the given path, with the text of the trusted-keys file and the expected
 * load result, SignatureState, refusal text and signing key. Shell merges the tool's error output
 * into its text, and MakeKey and Sign throw with that text when minisign exits with a non-zero
 * code.
 */
#pragma once
// The signed-package table: key pairs and signatures made by the real
// minisign tool, the ways a signature is spoiled, and how each row ends.
// Shared by the Linux program's test and varo.exe's under wine.
#include <sys/wait.h>

#include <QByteArray>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/package_signature.h"
#include "test_package.h"

namespace varo::test::signing {

namespace fs = std::filesystem;

// This wraps the text in single quotes for sh. Each embedded quote closes the quoting, adds an
// escaped quote and reopens it, so it's becomes 'it'\''s'.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Output {
  int code = -1;
  std::string text;  // standard output and error
};

inline Output Shell(const std::string& line) {
  Output r;
  // The subshell makes the 2>&1 and </dev/null redirections apply to the whole command line.
  // Reading from /dev/null gives any tool that asks for input an immediate end of file instead of
  // a wait.
  FILE* p = popen(("(" + line + ") 2>&1 </dev/null").c_str(), "r");
  // If popen fails, the result keeps code -1 and empty text.
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.text.append(buf, n);
  const int status = pclose(p);
  // A command that was killed by a signal also reports -1, the same as a failed popen.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A key pair made by `minisign -G -W` (no password).
struct Key {
  std::string pub, sec;
  std::string line;  // the public key's base64 line
  std::string id;    // as minisign prints it
};

inline Key MakeKey(const std::string& dir, const std::string& name) {
  Key k{dir + "/" + name + ".pub", dir + "/" + name + ".key", {}, {}};
  const Output r = Shell("minisign -G -W -p " + Quote(k.pub) + " -s " + Quote(k.sec));
  if (r.code != 0) throw std::runtime_error("minisign -G: " + r.text);
  std::istringstream lines(ReadText(k.pub));
  std::string comment;
  std::getline(lines, comment);
  std::getline(lines, k.line);
  // The first line of the .pub file is minisign's comment, which ends with the key id after the
  // last space. If there were no space, rfind's npos + 1 wraps to 0 and the whole line would be
  // taken.
  k.id = comment.substr(comment.rfind(' ') + 1);
  return k;
}

enum class Form { Prehashed, Legacy };

inline void Sign(const Key& key, const std::string& file, Form form, const std::string& comment) {
  // Legacy adds -l. The comment is passed with -t as the trusted comment, and the rows then work
  // on the package path plus ".minisig".
  const Output r = Shell("minisign -S " + std::string(form == Form::Legacy ? "-l " : "") + "-s " + Quote(key.sec) +
                         " -t " + Quote(comment) + " -m " + Quote(file));
  if (r.code != 0) throw std::runtime_error("minisign -S: " + r.text);
}

// Flips bits of one byte of a file.
inline void ChangeByte(const std::string& path, std::size_t at) {
  std::string bytes = ReadText(path);
  ASSERT_LT(at, bytes.size());
  // XOR with 0x5A flips four bits, so the byte always ends up different. A failed ASSERT_LT
  // returns from this void function before anything is written.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  WriteText(path, bytes);
}

// Changes one byte of the Ed25519 signature inside the .minisig's base64 line.
inline void ChangeSignatureByte(const std::string& sigPath) {
  std::istringstream in(ReadText(sigPath));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The base64 signature is the second line. Four lines are needed: an untrusted comment, the
  // signature, the trusted comment and the global signature.
  ASSERT_GE(lines.size(), 4u);
  QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(lines[1]));
  // 74 = 2 algorithm bytes + 8 key id bytes + 64 signature bytes, so byte 40 is byte 30 of the
  // signature.
  ASSERT_EQ(raw.size(), 74);
  raw[40] = static_cast<char>(raw[40] ^ 0x01);  // within the 64 signature bytes after algorithm and key id
  lines[1] = raw.toBase64().toStdString();
  std::string out;
  // Every line is written back with a trailing newline, the last one included.
  for (const auto& l : lines) out += l + "\n";
  WriteText(sigPath, out);
}

inline TDataBuf Image() {
  TDataBuf image(2000);
  // Each byte is i*11+3 cut to 8 bits. For example, i = 25 gives 278, which is stored as 22.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 11 + 3);
  return image;
}

// One row: how the package and the trusted-keys file are made, and the end.
struct Case {
  const char* name;
  // Makes the package's signature (or spoils it) in `dir` for `package`.
  std::function<void(const std::string& dir, const std::string& package, const Key& trusted, const Key& other)>
      prepare;
  // The trusted-keys file's text; nullptr: no file.
  std::function<std::string(const Key& trusted, const Key& other)> keysFile;
  // loads, state and refusal describe one outcome. refusal is empty for every row that loads.
  bool loads;
  SignatureState state;
  const char* refusal;   // the refusal's message, when refused
  bool signedByOther;    // the signature's key id is the other key's
};

// Names the row in test output instead of its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// TrustedCommentChanged finds this exact text in the .minisig and replaces it.
inline const std::string kComment = "FW 2.1 for line 3";

inline std::string OnlyTrusted(const Key& t, const Key&) { return "# the maker's release key\n" + t.line + "\n"; }

inline const Case kCases[] = {
    {"GoodPrehashed", [](auto&, auto& p, auto& t, auto&) { Sign(t, p, Form::Prehashed, kComment); }, OnlyTrusted,
     true, SignatureState::Trusted, "", false},
    {"GoodLegacy", [](auto&, auto& p, auto& t, auto&) { Sign(t, p, Form::Legacy, kComment); }, OnlyTrusted, true,
     SignatureState::Trusted, "", false},
    {"ImageByteChangedPrehashed",
     [](auto&, auto& p, auto& t, auto&) {
       Sign(t, p, Form::Prehashed, kComment);
       // Offset size − 100 needs a package longer than 100 bytes. The byte is changed after
       // signing, so the signature no longer matches the contents.
       ChangeByte(p, fs::file_size(p) - 100);
     },
     OnlyTrusted, false, SignatureState::ChangedAfterSigning, "Package refused: changed after signing", false},
    {"ImageByteChangedLegacy",
     [](auto&, auto& p, auto& t, auto&) {
       Sign(t, p, Form::Legacy, kComment);
       ChangeByte(p, fs::file_size(p) - 100);
     },
     OnlyTrusted, false, SignatureState::ChangedAfterSigning, "Package refused: changed after signing", false},
    {"SignatureByteChanged",
     [](auto&, auto& p, auto& t, auto&) {
       Sign(t, p, Form::Prehashed, kComment);
       // Only the signature is spoiled here; the package bytes stay as they were signed.
       ChangeSignatureByte(p + ".minisig");
     },
     OnlyTrusted, false, SignatureState::BadSignature, "Package refused: bad signature", false},
    {"TrustedCommentChanged",
     [](auto&, auto& p, auto& t, auto&) {
       Sign(t, p, Form::Prehashed, kComment);
       std::string s = ReadText(p + ".minisig");
       // The replacement has the same length as kComment, so the file keeps its shape and only the
       // signed text differs. That is why the expected state is BadSignature rather than
       // Malformed.
       s.replace(s.find(kComment), kComment.size(), "FW 9.9 for line 3");
       WriteText(p + ".minisig", s);
     },
     OnlyTrusted, false, SignatureState::BadSignature, "Package refused: bad signature", false},
    {"WrongKey", [](auto&, auto& p, auto&, auto& o) { Sign(o, p, Form::Prehashed, kComment); }, OnlyTrusted, false,
     SignatureState::UntrustedKey, "which is not trusted here", true},
    {"EmptySignatureFile", [](auto&, auto& p, auto&, auto&) { WriteText(p + ".minisig", ""); }, OnlyTrusted, false,
     SignatureState::Malformed, "Package refused: malformed signature file: the file is empty", false},
    {"TruncatedSignatureFile",
     [](auto&, auto& p, auto& t, auto&) {
       Sign(t, p, Form::Prehashed, kComment);
       const std::string s = ReadText(p + ".minisig");
       // This keeps everything up to and including the newline before the trusted comment. The
       // untrusted comment and the signature line remain, while the trusted comment and the global
       // signature are cut off.
       WriteText(p + ".minisig", s.substr(0, s.find("\ntrusted comment:") + 1));
     },
     OnlyTrusted, false, SignatureState::Malformed, "Package refused: malformed signature file: cut short", false},
    {"NotMinisign", [](auto&, auto& p, auto&, auto&) { WriteText(p + ".minisig", "-----BEGIN PGP SIGNATURE-----\n"); },
     OnlyTrusted, false, SignatureState::Malformed, "Package refused: malformed signature file: not a minisign", false},
    {"NoSignatureFile", [](auto&, auto&, auto&, auto&) {}, OnlyTrusted, false, SignatureState::NotSigned,
     "Package refused: not signed", false},
    {"KeysFileOnlyComments", [](auto&, auto&, auto&, auto&) {},
     [](const Key&, const Key&) { return std::string("# no keys yet\n\n   # none\n"); }, true,
     SignatureState::NotSigned, "", false},
    {"SignedNoKeysFile", [](auto&, auto& p, auto& t, auto&) { Sign(t, p, Form::Prehashed, kComment); }, nullptr, true,
     SignatureState::NotChecked, "", false},
    {"SecondKeyInFile", [](auto&, auto& p, auto&, auto& o) { Sign(o, p, Form::Prehashed, kComment); },
     [](const Key& t, const Key& o) { return t.line + "\n# the second maker\n" + o.line + "\n"; }, true,
     SignatureState::Trusted, "", true},
    {"PubFileFormInKeysFile", [](auto&, auto& p, auto& t, auto&) { Sign(t, p, Form::Legacy, kComment); },
     [](const Key& t, const Key&) { return ReadText(t.pub); }, true, SignatureState::Trusted, "", false},
    {"DamagedKeyLineFailsClosed", [](auto&, auto&, auto&, auto&) {},
     [](const Key&, const Key&) { return std::string("RWQnot-a-key\n"); }, false, SignatureState::NotSigned,
     "Package refused: not signed", false},
};

}  // namespace varo::test::signing

// Signed packages: keys and signatures made by the real minisign tool, judged
// by the check itself and by a copy of varo whose trusted-keys file lives in a
// folder of the tests' own, updating a simulated device.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QByteArray>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "package/package_signature.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo::test {
namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Output {
  int code = -1;
  std::string text;  // standard output and error
};

Output Shell(const std::string& line) {
  Output r;
  FILE* p = popen(("(" + line + ") 2>&1 </dev/null").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.text.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A key pair made by `minisign -G -W` (no password).
struct Key {
  std::string pub, sec;
  std::string line;  // the public key's base64 line
  std::string id;    // as minisign prints it
};

Key MakeKey(const std::string& dir, const std::string& name) {
  Key k{dir + "/" + name + ".pub", dir + "/" + name + ".key", {}, {}};
  const Output r = Shell("minisign -G -W -p " + Quote(k.pub) + " -s " + Quote(k.sec));
  if (r.code != 0) throw std::runtime_error("minisign -G: " + r.text);
  std::istringstream lines(ReadText(k.pub));
  std::string comment;
  std::getline(lines, comment);
  std::getline(lines, k.line);
  k.id = comment.substr(comment.rfind(' ') + 1);
  return k;
}

enum class Form { Prehashed, Legacy };

void Sign(const Key& key, const std::string& file, Form form, const std::string& comment) {
  const Output r = Shell("minisign -S " + std::string(form == Form::Legacy ? "-l " : "") + "-s " + Quote(key.sec) +
                         " -t " + Quote(comment) + " -m " + Quote(file));
  if (r.code != 0) throw std::runtime_error("minisign -S: " + r.text);
}

// Flips bits of one byte of a file.
void ChangeByte(const std::string& path, std::size_t at) {
  std::string bytes = ReadText(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  WriteText(path, bytes);
}

// Changes one byte of the Ed25519 signature inside the .minisig's base64 line.
void ChangeSignatureByte(const std::string& sigPath) {
  std::istringstream in(ReadText(sigPath));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 4u);
  QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(lines[1]));
  ASSERT_EQ(raw.size(), 74);
  raw[40] = static_cast<char>(raw[40] ^ 0x01);  // within the 64 signature bytes after algorithm and key id
  lines[1] = raw.toBase64().toStdString();
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  WriteText(sigPath, out);
}

TDataBuf Image() {
  TDataBuf image(2000);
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
  bool loads;
  SignatureState state;
  const char* refusal;   // the refusal's message, when refused
  bool signedByOther;    // the signature's key id is the other key's
};

// Names the row in test output instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kComment = "FW 2.1 for line 3";

std::string OnlyTrusted(const Key& t, const Key&) { return "# the maker's release key\n" + t.line + "\n"; }

const Case kCases[] = {
    {"GoodPrehashed", [](auto&, auto& p, auto& t, auto&) { Sign(t, p, Form::Prehashed, kComment); }, OnlyTrusted,
     true, SignatureState::Trusted, "", false},
    {"GoodLegacy", [](auto&, auto& p, auto& t, auto&) { Sign(t, p, Form::Legacy, kComment); }, OnlyTrusted, true,
     SignatureState::Trusted, "", false},
    {"ImageByteChangedPrehashed",
     [](auto&, auto& p, auto& t, auto&) {
       Sign(t, p, Form::Prehashed, kComment);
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
       ChangeSignatureByte(p + ".minisig");
     },
     OnlyTrusted, false, SignatureState::BadSignature, "Package refused: bad signature", false},
    {"TrustedCommentChanged",
     [](auto&, auto& p, auto& t, auto&) {
       Sign(t, p, Form::Prehashed, kComment);
       std::string s = ReadText(p + ".minisig");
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

// The copy of varo built with its trusted-keys file in VARO_TRUST_TEST_DIR.
const std::string kKeysPath = std::string(VARO_TRUST_TEST_DIR) + "/trusted-package-keys";

class SignedPackage : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    trusted_ = MakeKey(dir_.Path(), "maker");
    other_ = MakeKey(dir_.Path(), "stranger");
    package_ = WritePackageFile(dir_.Path() + "/fw.frm", SimDeviceConfig(), "signing test", Image());
    GetParam().prepare(dir_.Path(), package_, trusted_, other_);
    keysFile_ = dir_.Path() + "/keys";
    fs::create_directories(VARO_TRUST_TEST_DIR);
    fs::remove(kKeysPath);
    if (GetParam().keysFile) {
      WriteText(keysFile_, GetParam().keysFile(trusted_, other_));
      fs::copy_file(keysFile_, kKeysPath);
    }
  }
  void TearDown() override { fs::remove(kKeysPath); }

  const Key& Signer() const { return GetParam().signedByOther ? other_ : trusted_; }

  TempDir dir_{"varo-signing"};
  Key trusted_, other_;
  std::string package_, keysFile_;
};

TEST_P(SignedPackage, CheckEndsAsTheRuleSays) {
  const Case& c = GetParam();
  const PackageSignature sig = CheckPackageSignature(package_, ReadTrustedKeys(c.keysFile ? keysFile_ : "/nonexistent"));
  EXPECT_EQ(sig.state, c.state) << SignatureText(sig);
  EXPECT_EQ(sig.Refused(), !c.loads) << SignatureText(sig);
  if (sig.state != SignatureState::NotSigned && sig.state != SignatureState::Malformed) {
    EXPECT_EQ(sig.keyId, Signer().id);
  }
  if (sig.state == SignatureState::Trusted) {
    EXPECT_EQ(sig.trustedComment, kComment);
    EXPECT_EQ(SignatureText(sig), "signed by " + Signer().id + " (" + kComment + ")");
  }
  if (sig.state == SignatureState::NotChecked) {
    EXPECT_EQ(SignatureText(sig), "signed by key " + Signer().id + " (not trusted here)");
  }
  if (!c.loads) {
    EXPECT_NE(RefusalText(sig).find(c.refusal), std::string::npos) << RefusalText(sig);
  }
}

TEST_P(SignedPackage, UpdateWritesTheDeviceOnlyWhenTheRuleAllows) {
  const Case& c = GetParam();
  SimProcess sim({"--reset-key", "AA 55 01"});
  const auto linesBefore = sim.State()["lines_seen"];
  const Output r = Shell(Quote(VARO_TRUST_TEST_BIN) + " update --package " + Quote(package_) + " --port " +
                         Quote(sim.PortPath()));
  const auto state = sim.FinalState();
  if (c.loads) {
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(state["updates"], 1) << r.text;
    EXPECT_EQ(state["image_crc32"], Crc32Of(Padded(Image())));
  } else {
    EXPECT_EQ(r.code, 1) << r.text;
    EXPECT_NE(r.text.find(c.refusal), std::string::npos) << r.text;
    // Refused before the port was opened: the device heard nothing at all.
    EXPECT_EQ(state["bytes_read"], 0) << r.text;
    EXPECT_EQ(state["resets"], 0);
    EXPECT_EQ(state["frames_received"], 0);
    EXPECT_EQ(state["lines_seen"], linesBefore) << "the line was set up: " << state.dump();
  }
}

TEST_P(SignedPackage, InspectShowsTheSignature) {
  const Case& c = GetParam();
  const Output r = Shell(Quote(VARO_TRUST_TEST_BIN) + " inspect --json " + Quote(package_) + " 2>/dev/null");
  // A byte changed after signing also breaks the package's checksum; the
  // signature is shown all the same.
  const bool changed = c.state == SignatureState::ChangedAfterSigning;
  EXPECT_EQ(r.code, changed ? 1 : 0) << r.text;
  const auto j = nlohmann::json::parse(r.text);
  const auto& sig = j.at("signature");
  EXPECT_EQ(sig.at("state"), SignatureStateName(c.state));
  EXPECT_EQ(sig.at("refused"), !c.loads);
  const bool hasKey = c.state != SignatureState::NotSigned && c.state != SignatureState::Malformed;
  EXPECT_EQ(sig.at("key_id"), hasKey ? Signer().id : "");
  if (c.state == SignatureState::Trusted) {
    EXPECT_EQ(sig.at("trusted_comment"), kComment);
  }
  if (!changed) {
    const Output text = Shell(Quote(VARO_TRUST_TEST_BIN) + " inspect " + Quote(package_));
    EXPECT_NE(text.text.find("Signature:      " + sig.at("text").get<std::string>()), std::string::npos) << text.text;
  }
}

TEST_P(SignedPackage, StationStartsOnlyWhenTheRuleAllows) {
  const Case& c = GetParam();
  if (c.loads) GTEST_SKIP() << "a station that starts runs until stopped; the station's own tests cover it";
  SimProcess sim({"--reset-key", "AA 55 01"});
  const auto linesBefore = sim.State()["lines_seen"];
  const Output r = Shell(Quote(VARO_TRUST_TEST_BIN) + " station --json --package " + Quote(package_) +
                         " --slot A=" + Quote(sim.PortPath()));
  EXPECT_EQ(r.code, 1) << r.text;
  EXPECT_NE(r.text.find(c.refusal), std::string::npos) << r.text;
  const auto state = sim.FinalState();
  EXPECT_EQ(state["bytes_read"], 0) << r.text;
  EXPECT_EQ(state["lines_seen"], linesBefore) << "the line was set up: " << state.dump();
}

INSTANTIATE_TEST_SUITE_P(Table, SignedPackage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace varo::test

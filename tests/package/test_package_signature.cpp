// Signed packages: keys and signatures made by the real minisign tool, judged
// by the check itself and by a copy of varo whose trusted-keys file lives in a
// folder of the tests' own, updating a simulated device.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package/package_signature.h"
#include "signature_cases.h"
#include "sim_process.h"
#include "temp_dir.h"
#include "test_package.h"

namespace varo::test {
namespace {

namespace fs = std::filesystem;
using namespace signing;

// The copy of varo built with its trusted-keys file in VARO_TRUST_TEST_DIR.
const std::string kKeysPath = std::string(VARO_TRUST_TEST_DIR) + "/trusted-package-keys";

// Each row of kCases runs every test of this fixture. SetUp makes both keys before the package so
// the case's prepare step can sign with either key, or leave the package unsigned, or alter it.
class SignedPackage : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    trusted_ = MakeKey(dir_.Path(), "maker");
    other_ = MakeKey(dir_.Path(), "stranger");
    package_ = WritePackageFile(dir_.Path() + "/fw.frm", SimDeviceConfig(), "signing test", Image());
    // The case acts on the package already written at package_. The keys files are written only
    // after this step.
    GetParam().prepare(dir_.Path(), package_, trusted_, other_);
    keysFile_ = dir_.Path() + "/keys";
    fs::create_directories(VARO_TRUST_TEST_DIR);
    // Cleared first so a case without a keysFile leaves the trust build with no keys file from an
    // earlier case. It also has to go because copy_file with default options fails when the target
    // already exists.
    fs::remove(kKeysPath);
    if (GetParam().keysFile) {
      WriteText(keysFile_, GetParam().keysFile(trusted_, other_));
      fs::copy_file(keysFile_, kKeysPath);
    }
  }
  // Removed again so tests outside this suite run the trust build with no trusted keys left
  // behind.
  void TearDown() override { fs::remove(kKeysPath); }

  // The key whose id a check must report: the stranger's key when the case signs with it,
  // otherwise the trusted maker's key.
  const Key& Signer() const { return GetParam().signedByOther ? other_ : trusted_; }

  TempDir dir_{"varo-signing"};
  Key trusted_, other_;
  std::string package_, keysFile_;
};

TEST_P(SignedPackage, CheckEndsAsTheRuleSays) {
  const Case& c = GetParam();
  // A case without a keys file reads a path that does not exist. This mirrors the trust build,
  // whose keys file SetUp removed.
  const PackageSignature sig = CheckPackageSignature(package_, ReadTrustedKeys(c.keysFile ? keysFile_ : "/nonexistent"));
  EXPECT_EQ(sig.state, c.state) << SignatureText(sig);
  EXPECT_EQ(sig.Refused(), !c.loads) << SignatureText(sig);
  // A key id is expected only where the check found a signature it could read. Unsigned and
  // malformed packages carry no id.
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
    // The case's refusal is matched as a part of the refusal text, not the whole of it.
    EXPECT_NE(RefusalText(sig).find(c.refusal), std::string::npos) << RefusalText(sig);
  }
}

TEST_P(SignedPackage, UpdateWritesTheDeviceOnlyWhenTheRuleAllows) {
  const Case& c = GetParam();
  SimProcess sim({"--reset-key", "AA 55 01"});
  // Read before the run, so the refused branch can show the serial line was never set up.
  const auto linesBefore = sim.State()["lines_seen"];
  const Output r = Shell(Quote(VARO_TRUST_TEST_BIN) + " update --package " + Quote(package_) + " --port " +
                         Quote(sim.PortPath()));
  const auto state = sim.FinalState();
  if (c.loads) {
    EXPECT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(state["updates"], 1) << r.text;
    // The device is expected to hold the image padded by Padded, not the raw image.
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
  // Standard error is thrown away so that only the JSON reaches the parser.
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
  // When no key was read, key_id is the empty string rather than absent.
  EXPECT_EQ(sig.at("key_id"), hasKey ? Signer().id : "");
  if (c.state == SignatureState::Trusted) {
    EXPECT_EQ(sig.at("trusted_comment"), kComment);
  }
  if (!changed) {
    const Output text = Shell(Quote(VARO_TRUST_TEST_BIN) + " inspect " + Quote(package_));
    // The plain-text inspect must show the same signature text that the JSON gives in its text
    // field.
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

// The built-in package obeys the rule too: this build's demo package carries
// no signature, so a machine that trusts a key refuses it before any port.
TEST(BuiltinPackage, RefusedUnsignedWhileAKeyIsTrusted) {
  TempDir dir{"varo-signing"};
  const Key key = MakeKey(dir.Path(), "maker");
  fs::create_directories(VARO_TRUST_TEST_DIR);
  // A single trusted key line is enough to make an unsigned package refused.
  WriteText(kKeysPath, key.line + "\n");
  SimProcess sim({"--reset-key", "AA 55 01"});
  const auto linesBefore = sim.State()["lines_seen"];
  // No --package is given, and the run starts in the temporary folder.
  const Output r = Shell("cd " + Quote(dir.Path()) + " && " + Quote(VARO_TRUST_TEST_BIN) + " update --port " +
                         Quote(sim.PortPath()));
  const Output inspect = Shell(Quote(VARO_TRUST_TEST_BIN) + " inspect --json builtin");
  // Removed before any parse or check, so a throw from json::parse cannot leave the keys file
  // behind for later tests.
  fs::remove(kKeysPath);
  EXPECT_EQ(r.code, 1) << r.text;
  EXPECT_NE(r.text.find("Package refused: not signed"), std::string::npos) << r.text;
  const auto state = sim.FinalState();
  EXPECT_EQ(state["bytes_read"], 0) << r.text;
  EXPECT_EQ(state["lines_seen"], linesBefore) << state.dump();
  const auto j = nlohmann::json::parse(inspect.text);
  EXPECT_EQ(j.at("signature").at("state"), "not_signed");
  EXPECT_EQ(j.at("signature").at("refused"), true);
}

// Each instance is named after its case's name field.
INSTANTIATE_TEST_SUITE_P(Table, SignedPackage, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace varo::test

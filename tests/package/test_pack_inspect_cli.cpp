// `varo pack` and `varo inspect` as a script runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
  // code stays -1 when varo did not exit normally.
  int code = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Same quoting as the signing helpers: each embedded single quote becomes '\''.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class VaroCli : public testing::Test {
 protected:
  void SetUp() override {
    // varo inherits the environment: a caller's key must not decide the results.
    unsetenv("VARO_PACKAGE_KEY");
    // VARO_BIN_DIR must name the directory that holds the built varo program.
    const char* bin = std::getenv("VARO_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "VARO_BIN_DIR not set";
    varo = std::string(bin) + "/varo";
    ASSERT_TRUE(fs::exists(varo)) << varo;
    // mkdtemp gives each test its own directory, which TearDown removes.
    char tmpl[] = "/tmp/varo-cli-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    image = dir + "/image.bin";
    std::ofstream o(image, std::ios::binary);
    // The image is 5000 bytes of i*13+1 cut to 8 bits.
    for (int i = 0; i < 5000; ++i) o.put(static_cast<char>(i * 13 + 1));
  }
  void TearDown() override { fs::remove_all(dir); }

  Result Run(const std::vector<std::string>& args, const std::string& env = "") {
    // env is put ahead of the command, as in "VARO_PACKAGE_KEY=...", so the shell sets it for this
    // one varo run only.
    std::string cmd = env + " " + Quote(varo);
    for (const auto& a : args) cmd += " " + Quote(a);
    // Both output streams go to files in the test directory, which are overwritten by each run and
    // read back.
    cmd += " >" + Quote(dir + "/out.txt") + " 2>" + Quote(dir + "/err.txt");
    Result r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(dir + "/out.txt");
    r.err = ReadFile(dir + "/err.txt");
    return r;
  }

  std::string varo, dir, image;
};

TEST_F(VaroCli, PackThenInspectGivesBackEverySetting) {
  const std::string pkg = dir + "/fw.frm";
  auto packed = Run({"pack", "--image", image, "--out", pkg, "--description", "Test line", "--boot-speed", "57600",
                     "--boot-timeout", "2000", "--device-speed", "19200", "--device-parity", "2", "--login",
                     "LoginX", "--wake", "WakeY", "--ident", "ID-1", "--name", "Прошивка 2.1", "--reset-key",
                     "01 02 0A", "--frame-timeout", "650", "--info", "line one\nline two"});
  ASSERT_EQ(packed.code, 0) << packed.err;
  auto r = Run({"inspect", pkg, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["description"], "Test line");
  EXPECT_EQ(j["boot_speed"], 57600);
  EXPECT_EQ(j["boot_timeout"], 2000);
  EXPECT_EQ(j["device_speed"], 19200);
  EXPECT_EQ(j["device_parity"], 2);
  EXPECT_EQ(j["login"], "LoginX");
  EXPECT_EQ(j["wake"], "WakeY");
  EXPECT_EQ(j["ident"], "ID-1");
  EXPECT_EQ(j["name"], "Прошивка 2.1");
  EXPECT_EQ(j["reset_key"], "01 02 0A");
  // The key given as "01 02 0A" reads back the same under both fields.
  EXPECT_EQ(j["reset_key_bytes"], "01 02 0A");
  EXPECT_EQ(j["frame_timeout"], 650);
  EXPECT_EQ(j["info"], "line one\nline two");
  EXPECT_EQ(j["image_size"], 5000);
  EXPECT_EQ(j["checksum_ok"], true);
  EXPECT_FALSE(j["builtin"].get<bool>());

  // Defaults when only the image is given.
  ASSERT_EQ(Run({"pack", "--image", image, "--out", pkg}).code, 0);
  const auto d = nlohmann::json::parse(Run({"inspect", pkg, "--json"}).out);
  EXPECT_EQ(d["boot_speed"], 115200);
  EXPECT_EQ(d["boot_timeout"], 1000);
  EXPECT_EQ(d["device_speed"], 9600);
  EXPECT_EQ(d["frame_timeout"], 800);
  EXPECT_EQ(d["info"], "");
}

// OpenSSL's own tool deciphers what we pack, and zlib agrees on the checksum.
TEST_F(VaroCli, PackageDeciphersWithTheOpensslTool) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
  const std::string key(64, 'c');
  const std::string pkg = dir + "/fw.frm";
  ASSERT_EQ(Run({"pack", "--image", image, "--out", pkg, "--description", "X"}, "VARO_PACKAGE_KEY=" + key).code, 0);
  const std::string file = ReadFile(pkg);
  // 36 bytes of header text, one byte the test does not check, then three CRLF pairs: 43 bytes
  // before the enciphered data.
  const std::size_t headerLen = 36 + 1 + 6;
  ASSERT_EQ(file.compare(0, 36, "Firmware binary data file. Device:\r\n"), 0);
  ASSERT_EQ(file.compare(37, 6, "\r\n\r\n\r\n"), 0);
  const std::string dump = file.substr(headerLen);
  // openssl -nopad needs whole 16-byte blocks, so only the whole-block prefix is given to openssl.
  // The remainder is appended as stored, the same as the tail behaviour tested in test_aes. For
  // example, a 5061-byte dump would give 5056 and 5 tail bytes.
  const std::size_t whole = dump.size() / 16 * 16;
  {
    std::ofstream o(dir + "/whole.bin", std::ios::binary);
    o << dump.substr(0, whole);
  }
  // The IV of 32 zero digits is the zero IV the package routines use.
  const std::string cmd = "openssl enc -d -aes-256-cbc -nopad -K " + key + " -iv " + std::string(32, '0') +
                          " -in " + Quote(dir + "/whole.bin") + " -out " + Quote(dir + "/plain.bin");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string plain = ReadFile(dir + "/plain.bin") + dump.substr(whole);
  ASSERT_EQ(plain.size(), dump.size());
  EXPECT_EQ(static_cast<unsigned char>(plain[0]), 103);
  EXPECT_EQ(static_cast<unsigned char>(plain[5]), 100);
  std::uint32_t stored = 0;
  // Bytes 6 to 9 hold the stored checksum, least significant byte first. They are zeroed before
  // zlib's crc32, so the sum covers the plaintext with its own field set to zero.
  for (int i = 0; i < 4; ++i) stored |= static_cast<std::uint32_t>(static_cast<unsigned char>(plain[6 + i])) << (8 * i);
  for (int i = 0; i < 4; ++i) plain[6 + static_cast<std::size_t>(i)] = 0;
  EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())), stored);
  // The image is the last 5000 bytes of the plaintext.
  EXPECT_EQ(plain.substr(plain.size() - 5000), ReadFile(image));
}

TEST_F(VaroCli, InspectErrorsExitOneWithTheLoaderMessage) {
  const std::string pkg = dir + "/fw.frm";
  ASSERT_EQ(Run({"pack", "--image", image, "--out", pkg}).code, 0);
  std::string bytes = ReadFile(pkg);
  // This flips one bit 100 bytes from the end, which must be reported as "Data file corrupted"
  // rather than as a header error.
  bytes[bytes.size() - 100] ^= 0x10;
  std::ofstream(dir + "/corrupt.frm", std::ios::binary) << bytes;
  std::ofstream(dir + "/text.frm", std::ios::binary) << "not a package";

  const std::pair<std::string, std::string> cases[] = {
      {dir + "/missing.frm", "No such file or directory"},
      {dir + "/corrupt.frm", "Data file corrupted"},
      {dir + "/text.frm", "Invalid file header"},
  };
  for (const auto& [path, message] : cases) {
    auto r = Run({"inspect", path});
    EXPECT_EQ(r.code, 1) << path;
    // varo's own errors say whose they are and what they are about.
    EXPECT_EQ(r.err, "varo inspect: " + path + ": " + message + "\n");
    auto j = Run({"inspect", path, "--json"});
    EXPECT_EQ(j.code, 1);
    EXPECT_EQ(nlohmann::json::parse(j.out)["error"], message);
  }
  // Under another key the package does not load.
  auto other = Run({"inspect", pkg}, "VARO_PACKAGE_KEY=" + std::string(64, 'e'));
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.err, "varo inspect: " + pkg + ": Invalid config format\n");
  // A malformed key must be reported without its value appearing in the message.
  const std::string bad = "0123456789abcdefXYZ";
  auto malformed = Run({"inspect", pkg}, "VARO_PACKAGE_KEY=" + bad);
  EXPECT_EQ(malformed.code, 1);
  EXPECT_NE(malformed.err.find("64 hexadecimal digits"), std::string::npos) << malformed.err;
  EXPECT_EQ(malformed.err.find(bad), std::string::npos);
}

TEST_F(VaroCli, PackRejectsBadInput) {
  const std::string pkg = dir + "/fw.frm";
  // Exit 1 for what the packer refuses, 64 for a malformed or missing option.
  const std::vector<std::pair<int, std::vector<std::string>>> cases = {
      {1, {"pack", "--image", image, "--out", pkg, "--reset-key", "AA;55"}},
      {1, {"pack", "--image", dir + "/none.bin", "--out", pkg}},
      {1, {"pack", "--image", image, "--out", pkg, "--description", "two\nlines"}},
      {1, {"pack", "--image", image, "--out", pkg, "--description", ""}},
      {1, {"pack", "--image", image, "--out", pkg, "--login", std::string(201, 'x')}},
      {64, {"pack", "--image", image, "--out", pkg, "--device-parity", "5"}},
      {1, {"pack", "--image", image, "--out", dir + "/no/such/folder/fw.frm"}},
      {64, {"pack", "--out", pkg}},
  };
  for (const auto& [code, args] : cases) {
    auto r = Run(args);
    // Each case is labelled by its last argument in the failure output.
    EXPECT_EQ(r.code, code) << args.back();
    EXPECT_EQ(r.err.rfind("varo pack: ", 0), 0u) << r.err;
  }
  // No refused case may leave the output file behind.
  EXPECT_FALSE(fs::exists(pkg));
}

TEST_F(VaroCli, InspectBuiltinShowsTheDemoPackage) {
  auto r = Run({"inspect", "builtin", "--json"});
  // This skips only on the exact message for a build without a built-in package; any other failure
  // still fails the test.
  if (r.code == 1 && r.err == "varo inspect: No built-in package\n") GTEST_SKIP() << "built without a built-in package";
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_TRUE(j["builtin"].get<bool>());
  EXPECT_EQ(j["source"].get<std::string>().rfind(":/firmware/", 0), 0u);
  EXPECT_EQ(j["checksum_ok"], true);
  // The demo package's own fields are checked only when its description matches.
  if (j["description"] == "Varo demo firmware") {
    EXPECT_EQ(j["ident"], "VARO-DEMO");
    EXPECT_EQ(j["login"], "VaroBoot");
    EXPECT_EQ(j["wake"], "wake");
    EXPECT_EQ(j["name"], "Demo firmware 1.0");
    EXPECT_EQ(j["reset_key_bytes"], "AA 55 01");
    EXPECT_EQ(j["image_size"], 40960);
  }
  // No argument means the built-in package too.
  auto plain = Run({"inspect"});
  EXPECT_EQ(plain.code, 0);
  // Without --json, the text output marks the package as built in.
  EXPECT_NE(plain.out.find("(built-in)"), std::string::npos);
}

}  // namespace

/*
 * Checks the in-place AES-CBC routines, which use a zero IV: against the NIST vectors, on data
 * shorter than a block or with a partial tail, and under different key-size arguments. It also
 * checks the package key taken from VARO_PACKAGE_KEY. Because the IV is zero, the tests XOR the
 * vector's IV into the first block to compare. FromHex turns every vector into bytes, and the
 * PackageKeyEnv fixture removes the variable after each test so later tests see the built-in key
 * again.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <string>
#include <vector>

#include "package/UnitFirmwareConfig.h"
#include "package/aes.h"

namespace varo {
namespace {

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  // Digits are read two at a time, so a lone final digit is dropped. std::stoi throws on a pair
  // that is not hexadecimal.
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const std::string kIv = "000102030405060708090a0b0c0d0e0f";
const std::string kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// NIST SP 800-38A, F.2.2 and F.2.6 (CBC decryption). Our zero IV leaves the
// first block XOR-ed with the vector's IV; blocks 2 to 4 must match as they are.
TEST(Aes, NistCbcDecryptVectors) {
  struct Vector {
    const char* name;
    std::string key, cipher;
    int bits;
  };
  const Vector vectors[] = {
      {"F.2.2 CBC-AES128", "2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7",
       128},
      {"F.2.6 CBC-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b",
       256},
  };
  for (const auto& v : vectors) {
    auto data = FromHex(v.cipher);
    const auto key = FromHex(v.key);
    const auto iv = FromHex(kIv);
    AesDecryptCBC(data.data(), key.data(), static_cast<std::int64_t>(data.size()), v.bits);
    for (int i = 0; i < 16; ++i) data[i] ^= iv[i];
    EXPECT_EQ(data, FromHex(kPlain)) << v.name;

    // Enciphering under a zero IV a plaintext whose first block carries the
    // IV gives back the vector's ciphertext.
    auto plain = FromHex(kPlain);
    for (int i = 0; i < 16; ++i) plain[i] ^= iv[i];
    AesEncryptCBC(plain.data(), key.data(), static_cast<std::int64_t>(plain.size()), v.bits);
    EXPECT_EQ(plain, FromHex(v.cipher)) << v.name;
  }
}

class AesEdges : public testing::Test {
 protected:
  std::vector<std::uint8_t> key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  std::vector<std::uint8_t> cipher = FromHex(
      "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
  // d is taken by value, so the caller's vector is left unchanged and each call starts from the
  // stored ciphertext.
  std::vector<std::uint8_t> Decrypt(std::vector<std::uint8_t> d, int bits) {
    AesDecryptCBC(d.data(), key.data(), static_cast<std::int64_t>(d.size()), bits);
    return d;
  }
};

TEST_F(AesEdges, ShortDataAndTailStayAsStored) {
  // Lengths 0, 1 and 15 are all under one 16-byte block and must come back exactly as given.
  for (std::size_t n : {0u, 1u, 15u}) {
    const std::vector<std::uint8_t> d(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Decrypt(d, 256), d) << n;
  }
  // With 17 bytes, the first block must decrypt as it would alone and the 17th byte must stay as
  // stored.
  std::vector<std::uint8_t> d17(cipher.begin(), cipher.begin() + 17);
  const auto out = Decrypt(d17, 256);
  const auto whole = Decrypt(std::vector<std::uint8_t>(cipher.begin(), cipher.begin() + 16), 256);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 16), whole);
  EXPECT_NE(whole, std::vector<std::uint8_t>(cipher.begin(), cipher.begin() + 16));
  EXPECT_EQ(out[16], cipher[16]);
}

TEST_F(AesEdges, CallsAreIndependentAndKeySizesMap) {
  // Two identical calls give identical results, so no state carries from one call to the next.
  EXPECT_EQ(Decrypt(cipher, 256), Decrypt(cipher, 256));
  // Here 192 and 129 both act as 256.
  EXPECT_EQ(Decrypt(cipher, 192), Decrypt(cipher, 256));
  EXPECT_EQ(Decrypt(cipher, 129), Decrypt(cipher, 256));
  // 128 and below read only 16 key bytes.
  EXPECT_EQ(Decrypt(cipher, 0), Decrypt(cipher, 128));
  EXPECT_NE(Decrypt(cipher, 128), Decrypt(cipher, 256));
  auto shortKey = key;
  // Byte 20 lies beyond the 16 bytes a 128-bit call reads, so changing it must leave the result
  // unchanged.
  shortKey[20] ^= 0xFF;
  auto d = cipher;
  AesDecryptCBC(d.data(), shortKey.data(), static_cast<std::int64_t>(d.size()), 128);
  EXPECT_EQ(d, Decrypt(cipher, 128));
}

// Qt's environment calls: the same on Linux and Windows.
class PackageKeyEnv : public testing::Test {
 protected:
  void TearDown() override { qunsetenv("VARO_PACKAGE_KEY"); }
};

TEST_F(PackageKeyEnv, EnvironmentOverridesAndMalformedValuesFail) {
  qunsetenv("VARO_PACKAGE_KEY");
  // built is the key in force when the variable is unset, and is compared below with the one set
  // from the environment.
  const auto built = PackageKey();
  const std::string other(64, 'a');
  qputenv("VARO_PACKAGE_KEY", QByteArray::fromStdString(other));
  // 64 'a' digits give the 32 bytes 0xAA each.
  EXPECT_EQ(PackageKey(), (std::array<std::uint8_t, 32>{[] {
              std::array<std::uint8_t, 32> k{};
              k.fill(0xAA);
              return k;
            }()}));
  EXPECT_NE(PackageKey(), built);

  // DecryptPackage uses the key in force.
  auto data = FromHex(kPlain);
  const auto plain = data;
  // EncryptPackage must equal 256-bit AES-CBC under the key in force. The round trip below then
  // checks that DecryptPackage undoes it.
  EncryptPackage(data.data(), static_cast<std::int64_t>(data.size()));
  auto viaAes = plain;
  std::array<std::uint8_t, 32> k{};
  k.fill(0xAA);
  AesEncryptCBC(viaAes.data(), k.data(), static_cast<std::int64_t>(viaAes.size()), 256);
  EXPECT_EQ(data, viaAes);
  DecryptPackage(data.data(), static_cast<std::int64_t>(data.size()));
  EXPECT_EQ(data, plain);
  DecryptPackage(nullptr, 16);  // no data: nothing happens
  DecryptPackage(data.data(), 0);
  EXPECT_EQ(data, plain);

  // Rejected values: 63 and 65 digits, 62 digits followed by the non-hex "zz", and 64 characters
  // that begin with "0x".
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "zz",
                                std::string("0x") + std::string(62, '1')}) {
    qputenv("VARO_PACKAGE_KEY", QByteArray::fromStdString(bad));
    try {
      PackageKey();
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      EXPECT_NE(msg.find("64 hexadecimal digits"), std::string::npos);
      EXPECT_EQ(msg.find(bad), std::string::npos) << "the key value must not be shown";
    }
  }
}

}  // namespace
}  // namespace varo

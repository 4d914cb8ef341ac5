/*
 * Serialises TLoaderConfig to and from a plain dump: tagged fields (a tag byte, then a 4-byte
 * little-endian integer or a counted string), zero-padded to a multiple of 16, followed by the
 * firmware image. StoreTodump writes the CRC and length as placeholders and patches them last.
 * ParseDump reads them back, zeroes the stored CRC in place and checks the CRC-32 of the whole
 * dump. GetBinDumpLen sizes StoreTodump's buffer, and PackageKey feeds the in-place AES-256 calls.
 */
#include "package/UnitFirmwareConfig.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include <zlib.h>

#include "package/CRCUnit.h"
#include "package/UnitUtils.h"
#include "package/aes.h"

#ifndef VARO_PACKAGE_KEY_HEX
#error "VARO_PACKAGE_KEY_HEX must come from the build (the VARO_PACKAGE_KEY setting)"
#endif

namespace varo {


namespace {

// Tags 103, 100 and 101 open every dump in that order. Tags 3 to 11 mark the fixed fields, 12 the
// frame timeout and 20 the optional info text.
constexpr std::uint8_t kTagFiller = 103;
constexpr std::uint8_t kTagCrc = 100;
constexpr std::uint8_t kTagLength = 101;
constexpr std::uint8_t kTagFrameTO = 12;
constexpr std::uint8_t kTagInfo = 20;
constexpr std::int32_t kDefaultFrameTO = 800;

[[noreturn]] void BadFormat() { throw EFileFormatError("Invalid config format", kErrConfigFormat); }

void ExpectTag(std::uint8_t*& cursor, std::uint8_t tag, const std::uint8_t* end) {
  std::uint8_t got = 0;
  TakeBytes(cursor, &got, 1, end);
  if (got != tag) BadFormat();
}

// Little-endian: the bytes 20 03 00 00 give 800.
std::uint32_t TakeU32(std::uint8_t*& cursor, const std::uint8_t* end) {
  std::uint8_t b[4];
  TakeBytes(cursor, b, 4, end);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Reads through a copy of the cursor and commits it only after both the tag and the value are
// read, so a failed optional read leaves the cursor in place.
std::int32_t TakeTaggedInt(std::uint8_t*& cursor, std::uint8_t tag, const std::uint8_t* end) {
  std::uint8_t* p = cursor;
  ExpectTag(p, tag, end);
  const auto v = static_cast<std::int32_t>(TakeU32(p, end));
  cursor = p;
  return v;
}

template <class Str, class Take>
void TakeTaggedStr(std::uint8_t*& cursor, std::uint8_t tag, Str& s, const std::uint8_t* end,
                   Take take) {
  std::uint8_t* p = cursor;
  ExpectTag(p, tag, end);
  take(p, s, end);
  cursor = p;
}

void PutTag(std::uint8_t tag, std::uint8_t*& cursor, const std::uint8_t* end) {
  PutBytes(&tag, cursor, 1, end);
}

void PutU32(std::uint32_t v, std::uint8_t*& cursor, const std::uint8_t* end) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  PutBytes(b, cursor, 4, end);
}

void PutTaggedInt(std::uint8_t tag, std::int32_t v, std::uint8_t*& cursor, const std::uint8_t* end) {
  PutTag(tag, cursor, end);
  PutU32(static_cast<std::uint32_t>(v), cursor, end);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::array<std::uint8_t, 32> ParseKey(const char* text, const char* what) {
  std::array<std::uint8_t, 32> key{};
  const std::string s = text;
  bool ok = s.size() == 64;
  for (std::size_t i = 0; ok && i < 32; ++i) {
    const int hi = HexDigit(s[2 * i]), lo = HexDigit(s[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    if (ok) key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  if (!ok) throw std::runtime_error(std::string(what) + " must be 64 hexadecimal digits");
  return key;
}

}  // namespace

void TLoaderConfig::Clear() {
  // SourceFileType, DeviceVer, DeviceVerRelease, the reset key (text and
  // bytes), the Auto* flags, TxtInfo and FlashFrameRound are kept.
  SourceFileName1.clear();
  SourceFileNameFull.clear();
  BootLoaderPortSpeed = 115200;
  BootLoaderTO = 1000;
  LoaderLogin.clear();
  LoaderPasw.clear();
  LoaderCryptoKey.clear();
  LoaderCryptoMode = TLoaderCryptoMode::lcmNone;
  DevicePortSpeed = 9600;
  DevicePortParity = 0;
  DeviceIdentStr.clear();
  DeviceName.clear();
  OutFileName.clear();
  OutfileNameFull.clear();
  TxtSourceFile.clear();
  TxtSourceFileFull.clear();
  FrameTO = kDefaultFrameTO;
}

std::uint32_t TLoaderConfig::ParseDump(std::uint8_t*& aDump, std::uint32_t dumpSize,
                                       const std::function<std::uint32_t()>& crcAfterFirstBlock) {
  std::uint8_t* const start = aDump;
  const std::uint8_t* const end = start + dumpSize;
  std::uint8_t*& c = aDump;

  TakeTaggedInt(c, kTagFiller, end);

  // The stored CRC was computed with its own field at zero, so the field is read and then
  // overwritten with zero in the dump itself before checking.
  std::uint8_t* crcPlace = c;
  const auto storedCrc = static_cast<std::uint32_t>(TakeTaggedInt(c, kTagCrc, end));
  c = crcPlace;
  PutTaggedInt(kTagCrc, 0, c, end);

  const std::int32_t length = TakeTaggedInt(c, kTagLength, end);

  BootLoaderPortSpeed = TakeTaggedInt(c, 3, end);
  BootLoaderTO = TakeTaggedInt(c, 4, end);
  DevicePortSpeed = TakeTaggedInt(c, 5, end);
  DevicePortParity = TakeTaggedInt(c, 6, end);
  TakeTaggedStr(c, 7, LoaderLogin, end, TakeAnsiStr);
  TakeTaggedStr(c, 8, LoaderPasw, end, TakeAnsiStr);
  TakeTaggedStr(c, 9, DeviceIdentStr, end, TakeAnsiStr);
  TakeTaggedStr(c, 10, DeviceName, end, TakeWideStr);
  TakeTaggedStr(c, 11, DeviceResetKeyS, end, TakeAnsiStr);

  // Tags 12 and 20 are optional. When the next byte is another tag, padding or the dump's end, the
  // read throws, the default is kept and the cursor stays put.
  try {
    FrameTO = TakeTaggedInt(c, kTagFrameTO, end);
  } catch (const std::exception&) {
    FrameTO = kDefaultFrameTO;
  }
  TxtInfo.clear();
  try {
    TakeTaggedStr(c, kTagInfo, TxtInfo, end, TakeWideStr);
  } catch (const std::exception&) {
    TxtInfo.clear();
  }

  // The hex text becomes bytes with blanks skipped. The buffer is sized to the text and then cut
  // to the bytes stored, so "0A 1B" gives 2.
  DeviceResetKeyBin.assign(DeviceResetKeyS.size(), 0);
  DeviceResetKeyBin.resize(static_cast<std::size_t>(HexTextToBytes(
      DeviceResetKeyS, DeviceResetKeyBin.data(), static_cast<int>(DeviceResetKeyS.size()), true)));

  std::uint64_t offset = static_cast<std::uint64_t>(c - start);
  // Rounds the end of the fields up to a 16-byte boundary, for example 87 to 96, and the stored
  // length must equal that.
  offset = (offset + 15) / 16 * 16;
  // The length must match the padded fields and leave room in the dump: an L
  // beyond the dump would ask for an image of negative length.
  if (length < 0 || offset != static_cast<std::uint64_t>(length) || offset > dumpSize) BadFormat();
  c = start + offset;

  std::uint32_t crc = 0;
  // Given a checksum of bytes 16 onward, only the first block is summed here and joined with
  // crc32_combine. This is valid because the zeroed CRC field sits at offsets 5 to 9, inside that
  // block.
  if (crcAfterFirstBlock && dumpSize > 16)
    crc = static_cast<std::uint32_t>(
        crc32_combine(Crc32(start, 16), crcAfterFirstBlock(), static_cast<z_off_t>(dumpSize - 16)));
  else
    crc = Crc32(start, dumpSize);
  if (crc != storedCrc)
    throw EFileFormatError("Data file corrupted", kErrCorrupted);
  return static_cast<std::uint32_t>(offset);
}

int TLoaderConfig::LoadFromDump(std::uint8_t*& aDump, std::uint32_t dumpSize, TDataBuf& aHexData) {
  aHexData.clear();
  std::uint8_t* const start = aDump;
  const std::uint32_t length = ParseDump(aDump, dumpSize);
  // A dump holding only the padded fields leaves aHexData empty. A dump shorter than them was
  // already rejected in ParseDump.
  if (dumpSize > length) aHexData.assign(start + length, start + dumpSize);
  return 0;
}

int TLoaderConfig::StoreTodump(std::uint8_t*& aDump, std::uint32_t dumpSize,
                               const std::uint8_t* aHexData, std::uint32_t aHexDataSize) {
  std::uint8_t* const start = aDump;
  const std::uint8_t* const end = start + dumpSize;
  std::uint8_t*& c = aDump;

  std::mt19937 rng(static_cast<std::uint32_t>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<std::uint32_t> pick(0, 415028);
  // The filler is the low 32 bits of the product of two clock-seeded picks in 0..415028. ParseDump
  // checks only its tag, never its value.
  const std::uint64_t filler = static_cast<std::uint64_t>(pick(rng)) * pick(rng);
  PutTaggedInt(kTagFiller, static_cast<std::int32_t>(static_cast<std::uint32_t>(filler)), c, end);

  // The CRC and length start as zero placeholders, and their places are kept so they can be
  // patched once the image is in.
  std::uint8_t* crcPlace = c;
  PutTaggedInt(kTagCrc, 0, c, end);
  std::uint8_t* lengthPlace = c;
  PutTaggedInt(kTagLength, 0, c, end);

  PutTaggedInt(3, BootLoaderPortSpeed, c, end);
  PutTaggedInt(4, BootLoaderTO, c, end);
  PutTaggedInt(5, DevicePortSpeed, c, end);
  PutTaggedInt(6, DevicePortParity, c, end);
  PutTag(7, c, end);
  PutAnsiStr(LoaderLogin, c, end);
  PutTag(8, c, end);
  PutAnsiStr(LoaderPasw, c, end);
  PutTag(9, c, end);
  PutAnsiStr(DeviceIdentStr, c, end);
  PutTag(10, c, end);
  PutWideStr(DeviceName, c, end);
  PutTag(11, c, end);
  PutAnsiStr(DeviceResetKeyS, c, end);
  PutTaggedInt(kTagFrameTO, FrameTO, c, end);
  if (!TxtInfo.empty()) {
    PutTag(kTagInfo, c, end);
    PutWideStr(TxtInfo, c, end);
  }

  static const std::uint8_t zeros[16] = {};
  const auto written = static_cast<std::size_t>(c - start);
  // Zero padding up to the next multiple of 16: 87 bytes written gives 9 zeros, 96 gives none.
  PutBytes(zeros, c, (16 - written % 16) % 16, end);

  const auto configLength = static_cast<std::uint32_t>(c - start);
  if (aHexData != nullptr && aHexDataSize != 0) PutBytes(aHexData, c, aHexDataSize, end);

  const auto total = static_cast<std::size_t>(c - start);
  // The length is patched before the checksum so that the checksum covers it, while the CRC field
  // still holds the zero ParseDump restores. The CRC spans only the bytes written, so ParseDump
  // must be given exactly that many.
  PutTaggedInt(kTagLength, static_cast<std::int32_t>(configLength), lengthPlace, end);
  const std::uint32_t crc = Crc32(start, total);
  PutTaggedInt(kTagCrc, static_cast<std::int32_t>(crc), crcPlace, end);
  return 0;
}

int TLoaderConfig::GetBinDumpLen() {
  constexpr std::size_t kMax = 200;
  // Shortening changes the record itself, so a later StoreTodump writes the shortened texts.
  if (LoaderLogin.size() > kMax) LoaderLogin.resize(kMax);
  if (LoaderPasw.size() > kMax) LoaderPasw.resize(kMax);
  if (DeviceIdentStr.size() > kMax) DeviceIdentStr.resize(kMax);
  if (DeviceName.size() > kMax) DeviceName.resize(kMax);
  const std::size_t tagged = 5;  // a tag and a 32-bit value or count
  // Counts the three leading ints, four int fields, five string headers, the text bytes, two bytes
  // per wide unit, FrameTO, the info tag and count, and at most 15 padding bytes. With every text
  // empty that is 85, while 80 are actually written.
  const std::size_t len = 3 * tagged + 4 * tagged + 5 * tagged + LoaderLogin.size() +
                          LoaderPasw.size() + DeviceIdentStr.size() + 2 * DeviceName.size() +
                          DeviceResetKeyS.size() + tagged + tagged + 2 * TxtInfo.size() + 15;
  return static_cast<int>(std::min<std::size_t>(len, 0x7FFFFFFF));
}

std::array<std::uint8_t, 32> PackageKey() {
  const char* env = std::getenv("VARO_PACKAGE_KEY");
  // A set, non-empty environment variable wins over the build setting. Each call parses the key
  // anew, so either path can throw.
  if (env != nullptr && *env != '\0') return ParseKey(env, "VARO_PACKAGE_KEY");
  return ParseKey(VARO_PACKAGE_KEY_HEX, "The package key setting");
}

void DecryptPackage(std::uint8_t* data, std::int64_t length) {
  // Null data or a non-positive length does nothing. Otherwise the key is fetched on each call.
  if (data == nullptr || length <= 0) return;
  const auto key = PackageKey();
  AesDecryptCBC(data, key.data(), length, 256);
}

void EncryptPackage(std::uint8_t* data, std::int64_t length) {
  if (data == nullptr || length <= 0) return;
  const auto key = PackageKey();
  AesEncryptCBC(data, key.data(), length, 256);
}

}  // namespace varo

#pragma once
// The package record, its binary dump and the package key.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "package/TDataBuf.h"

namespace varo {

enum class TLoaderCryptoMode { lcmNone, lcmPC128, lcmPC256, lcmAES128, lcmAES256 };
enum class TLoaderFileType { lftAuto, lftHEX, lftBIN };

struct TLoaderConfig {
  std::string SourceFileName1;
  std::string SourceFileNameFull;
  TLoaderFileType SourceFileType = TLoaderFileType::lftAuto;
  std::int32_t BootLoaderPortSpeed = 115200;
  std::int32_t BootLoaderTO = 1000;
  std::string LoaderLogin;  // 8-bit
  std::string LoaderPasw;   // 8-bit
  std::string LoaderCryptoKey;
  TLoaderCryptoMode LoaderCryptoMode = TLoaderCryptoMode::lcmNone;
  std::int32_t DevicePortSpeed = 9600;
  std::int32_t DevicePortParity = 0;
  std::string DeviceIdentStr;  // 8-bit
  std::u16string DeviceName;
  std::u16string DeviceVer;
  std::int32_t DeviceVerRelease = 0;
  std::string OutFileName;
  std::string OutfileNameFull;
  std::string DeviceResetKeyS;  // 8-bit hexadecimal text
  TDataBuf DeviceResetKeyBin;
  bool AutoIncRelease = false;
  bool AutoRenameOut = false;
  bool AutoAddDate = false;
  std::string TxtSourceFile;
  std::string TxtSourceFileFull;
  std::u16string TxtInfo;
  std::int32_t FlashFrameRound = 0;
  std::int32_t FrameTO = 800;

  void Clear();

  // Parses a deciphered dump of dumpSize bytes starting at the cursor; the
  // stored checksum is zeroed in the dump itself. aHexData gets the image.
  int LoadFromDump(std::uint8_t*& aDump, std::uint32_t dumpSize, TDataBuf& aHexData);

  // As LoadFromDump, without copying the image: returns its offset (L) from
  // the dump's first byte; the image is the rest of the dump. A reader that
  // already ran the CRC-32 over the bytes after the first block (as it read
  // them) passes a function giving it, so the check needs no second pass.
  std::uint32_t ParseDump(std::uint8_t*& aDump, std::uint32_t dumpSize,
                          const std::function<std::uint32_t()>& crcAfterFirstBlock = {});

  // Writes a plain dump of the record and the image (aHexData may be null).
  int StoreTodump(std::uint8_t*& aDump, std::uint32_t dumpSize, const std::uint8_t* aHexData,
                  std::uint32_t aHexDataSize);

  // Room StoreTodump needs besides the image; shortens the login, wake and
  // ident texts to 200 bytes and the name to 200 characters first.
  int GetBinDumpLen();
};

// The 32-byte package key: the build's setting, or the environment variable
// VARO_PACKAGE_KEY when set. Throws std::runtime_error when the value is not
// 64 hexadecimal digits (the value itself is never part of the message).
std::array<std::uint8_t, 32> PackageKey();

// Deciphers a package dump in place with the package key (AES-256).
void DecryptPackage(std::uint8_t* data, std::int64_t length);
// The inverse, for our packer.
void EncryptPackage(std::uint8_t* data, std::int64_t length);

}  // namespace varo

#pragma once
// Choosing, reading, deciphering and parsing a firmware package, and what the
// window shows of it. No user interface here: errors go to a report callback.
#include <cstdint>
#include <functional>
#include <string>

#include "package/TDataBuf.h"
#include "package/UnitFirmwareConfig.h"

namespace varo {

struct LoadedPackage {            // the window's fields filled from a package
  TDataBuf HexBuf;
  std::int32_t PortSpeed = 0, DetectPortSpeed = 0, DetectPortParity = 0, BootLoaderTO = 0, FrameTO = 0;
  std::string LoaderLogin, LoaderPasw, DeviceIdentStr;   // display text (UTF-8) from the 8-bit fields
  std::u16string DeviceName, InfoText2, InfoText;
  std::string FileErrorText;      // empty after a good load
  std::string SourceFileName;     // full path chosen (DefName)
  bool FromBuiltin = false;       // the built-in package was loaded
};

// Where LoadConfigBin looks. The defaults are the program's own.
struct PackageSources {
  std::string builtinDir = ":/firmware";  // built-in packages (a Qt resource folder or any folder); empty: none
  std::string currentDir;                 // empty: the process's current directory
};

// Chooses, reads, deciphers and parses a package (LoadConfigBin); fills PackageConfig and `out`.
// On failure: defaults applied, FileErrorText set, and report(name + " - " + message) called. True on success.
bool LoadConfigBin(const std::string& parFileName, LoadedPackage& out,
                   const std::function<void(const std::string&)>& report);
bool LoadConfigBin(const std::string& parFileName, LoadedPackage& out,
                   const std::function<void(const std::string&)>& report,
                   const PackageSources& sources);

// The path if a file is there, else the newest ".frm" in its folder, else "".
std::string FindPackageFile(const std::string& path);

// Copies the record into the window's fields.
void ApplyPackageSettings(const TLoaderConfig& config, LoadedPackage& out);

// What one package holds, read straight from a file or a built-in entry.
struct PackageContents {
  TLoaderConfig config;
  TDataBuf image;
  std::string description;       // the header's free line, as stored
  std::uint32_t dumpSize = 0;    // bytes after the header
  std::uint32_t configLength = 0;  // L: the image's offset in the dump
  std::uint32_t storedCrc = 0;   // checksum carried by the package (verified)
};

// Reads and parses one package; `source` is a file path or a Qt resource path
// (":/..."). Throws with the loader's messages (EFileError family for format
// errors, EInOutError for I/O, std::runtime_error otherwise).
PackageContents ReadPackage(const std::string& source);

// The first built-in package in `builtinDir`, or "" when there is none.
std::string FirstBuiltinPackage(const std::string& builtinDir = ":/firmware");

// Package bytes in memory: header check, decipher in place, parse. `bytes` is
// the whole file; on return it holds the image only.
PackageContents ParsePackageBytes(TDataBuf& bytes);

// The producing side: text header with the description line, plain dump of
// the record and the image, whole blocks enciphered with the package key.
TDataBuf BuildPackage(TLoaderConfig config, const std::string& description,
                      const TDataBuf& image);

}  // namespace varo

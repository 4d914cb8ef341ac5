#pragma once
// Choosing, reading, deciphering and parsing a firmware package, and what the
// window shows of it. No user interface here: errors go to a report callback.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "package/TDataBuf.h"
#include "package/UnitFirmwareConfig.h"
#include "package/package_signature.h"

namespace varo {

struct LoadedPackage {            // the window's fields filled from a package
  TDataBuf HexBuf;
  std::int32_t PortSpeed = 0, DetectPortSpeed = 0, DetectPortParity = 0, BootLoaderTO = 0, FrameTO = 0;
  std::string LoaderLogin, LoaderPasw, DeviceIdentStr;   // display text (UTF-8) from the 8-bit fields
  // The package's own record: the bytes the device gets and is compared with
  // (the display texts above would not survive the way back in every locale).
  TLoaderConfig Record;
  std::u16string DeviceName, InfoText2, InfoText;
  std::string FileErrorText;      // empty after a good load
  std::string SourceFileName;     // full path chosen (DefName)
  bool FromBuiltin = false;       // the built-in package was loaded
  PackageSignature Signature;     // the maker's signature as this machine judges it
};

// A package as the runs are handed it: one value, never changed once loaded,
// so a run, a station or a view keeps what it started with whatever the
// window loads next.
using PackageRef = std::shared_ptr<const LoadedPackage>;

// Where LoadConfigBin looks. The defaults are the program's own.
struct PackageSources {
  std::string builtinDir = ":/firmware";  // built-in packages (a Qt resource folder or any folder); empty: none
  std::string currentDir;                 // empty: the process's current directory
};

// Chooses, reads, deciphers and parses a package (LoadConfigBin) into a value
// of its own. On failure: defaults, except the fields a failed load keeps
// (TLoaderConfig::Clear) taken from `previous`, the record of the package it
// replaces; FileErrorText set, and report(name + " - " + message) called.
LoadedPackage LoadPackage(const std::string& parFileName, const TLoaderConfig& previous,
                          const std::function<void(const std::string&)>& report,
                          const PackageSources& sources = {});
// The same in place of `out` (its record the previous one). True on success.
bool LoadConfigBin(const std::string& parFileName, LoadedPackage& out,
                   const std::function<void(const std::string&)>& report,
                   const PackageSources& sources = {});
// The same as a new shared value in place of `package` (null: none before).
bool LoadConfigBin(const std::string& parFileName, PackageRef& package,
                   const std::function<void(const std::string&)>& report,
                   const PackageSources& sources = {});

// The path if a file is there, else the newest ".frm" in its folder, else "".
std::string FindPackageFile(const std::string& path);

// Copies the record into the window's fields.
void ApplyPackageSettings(const TLoaderConfig& config, LoadedPackage& out);

// What one package holds, read straight from a file or a built-in entry.
struct PackageContents {
  TLoaderConfig config;
  TDataBuf image;
  std::string description;         // the header's free line, as stored
  std::uint32_t dumpSize = 0;      // bytes after the header
  std::uint32_t configLength = 0;  // L: the image's offset in the dump
  std::uint32_t storedCrc = 0;     // checksum carried by the package (verified)
  std::uint32_t imageCrc = 0;      // CRC-32 of the image alone, derived without a second pass
};

// Reads and parses one package; `source` is a file path or a Qt resource path
// (":/..."). Throws with the loader's messages: EFileError family for format
// errors, EInOutError for other I/O errors, EFOpenError when the file cannot
// be opened, std::runtime_error for header and size errors.
PackageContents ReadPackage(const std::string& source);

// The file cannot be opened; the message is the system's own.
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first built-in package in `builtinDir`, or "" when there is none.
std::string FirstBuiltinPackage(const std::string& builtinDir = ":/firmware");

// A whole package already in memory: header check, decipher in place, parse.
// The image is moved out of `bytes` without a copy.
PackageContents ParsePackageBytes(TDataBuf bytes);

// The producing side: text header with the description line, plain dump of
// the record and the image, whole blocks enciphered with the package key.
TDataBuf BuildPackage(TLoaderConfig config, const std::string& description,
                      const TDataBuf& image);

}  // namespace varo

namespace varo {
// The message the loader shows for a failure raised while reading a package.
std::string PackageErrorMessage(const std::exception_ptr& error);
}  // namespace varo

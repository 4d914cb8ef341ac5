/*
 * Declares the pack command's options with CLI11 into a PackRequest, and turns a filled request
 * into a package file. AddPackOptions binds each option to a field, so parsing fills the request
 * in place and any option not given keeps the default declared on the struct. RunPack then
 * validates the texts, fills a TLoaderConfig, reads the image whole, calls BuildPackage and writes
 * the result. Every failure writes one line to err and returns 1; success writes a size line to
 * out and returns 0.
 */
#pragma once
// The options of `varo pack`, shared with the build's own packer.
#include <CLI/CLI.hpp>

#include <QString>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "package/package_loading.h"
#include "platform/utf8_path.h"

namespace varo::pack {

// These defaults are what a package gets when an option is not given, e.g. a 115200 baud
// bootloader line with 1000 ms for it to answer.
struct PackRequest {
  std::string image, out, description = "Varo firmware";
  std::int32_t bootSpeed = 115200, bootTimeout = 1000, deviceSpeed = 9600, deviceParity = 0,
               frameTimeout = 800;
  std::string login, wake, ident, name, resetKey, info;  // as given on the command line
};

inline void AddPackOptions(CLI::App& app, PackRequest& r) {
  app.add_option("--image", r.image, "firmware image file")->required();
  app.add_option("--out", r.out, "package file to write")->required();
  app.add_option("--description", r.description, "free description line of the header");
  app.add_option("--boot-speed", r.bootSpeed, "bootloader line speed, baud");
  app.add_option("--boot-timeout", r.bootTimeout, "time for the bootloader to answer, ms");
  app.add_option("--device-speed", r.deviceSpeed, "device line speed, baud");
  // CLI::Range(0, 4) rejects any other parity during parsing, before RunPack ever sees the
  // request.
  app.add_option("--device-parity", r.deviceParity, "device parity: 0 none, 1 odd, 2 even, 3 mark, 4 space")
      ->check(CLI::Range(0, 4));
  app.add_option("--login", r.login, "text the bootloader identifies itself with");
  app.add_option("--wake", r.wake, "text sent to wake the bootloader");
  app.add_option("--ident", r.ident, "identification text of the device model");
  app.add_option("--name", r.name, "display name of the firmware");
  app.add_option("--reset-key", r.resetKey, "reset command as hexadecimal pairs, e.g. \"AA 55 01\"");
  app.add_option("--frame-timeout", r.frameTimeout, "time for the bootloader to answer a block, ms");
  app.add_option("--info", r.info, "information text");
}

// Writes the package; returns the exit code, reporting errors on `err`.
inline int RunPack(const PackRequest& r, std::ostream& out, std::ostream& err) {
  constexpr std::size_t kMaxText = 200;  // longer texts would be cut by the record
  // Login, wake and ident are limited in UTF-8 bytes, so a 201-byte login returns 1 before
  // anything is built.
  for (const auto* text : {&r.login, &r.wake, &r.ident}) {
    if (text->size() > kMaxText) {
      err << "login, wake and ident texts are limited to " << kMaxText << " bytes\n";
      return 1;
    }
  }
  // Only hex digits and blanks pass, e.g. "AA 55 01"; the pairing itself is not checked here, and
  // the text goes into the record as given.
  for (char c : r.resetKey) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ' ') {
      err << "--reset-key takes hexadecimal pairs separated by blanks\n";
      return 1;
    }
  }
  TLoaderConfig config;
  config.BootLoaderPortSpeed = r.bootSpeed;
  config.BootLoaderTO = r.bootTimeout;
  config.DevicePortSpeed = r.deviceSpeed;
  config.DevicePortParity = r.deviceParity;
  config.LoaderLogin = r.login;
  config.LoaderPasw = r.wake;
  config.DeviceIdentStr = r.ident;
  // The name is converted from UTF-8 to UTF-16 before its limit is checked, so the limit counts
  // UTF-16 code units: 200 Cyrillic letters pass even though they take 400 UTF-8 bytes.
  config.DeviceName = QString::fromUtf8(r.name.data(), static_cast<qsizetype>(r.name.size())).toStdU16String();
  if (config.DeviceName.size() > kMaxText) {
    err << "--name is limited to " << kMaxText << " characters\n";
    return 1;
  }
  config.DeviceResetKeyS = r.resetKey;
  config.FrameTO = r.frameTimeout;
  config.TxtInfo = QString::fromUtf8(r.info.data(), static_cast<qsizetype>(r.info.size())).toStdU16String();

  // PathFromUtf8 lets a non-ASCII image path open on Windows, where a plain string would be read
  // in the ANSI code page.
  std::ifstream in(PathFromUtf8(r.image), std::ios::binary);
  if (!in) {
    err << r.image << ": cannot read the image\n";
    return 1;
  }
  // The whole image is read into memory; bad() after the copy catches a read error that the open
  // test cannot see.
  const TDataBuf image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    err << r.image << ": cannot read the image\n";
    return 1;
  }
  // Any std::exception from BuildPackage becomes one message line and exit code 1.
  TDataBuf package;
  try {
    package = BuildPackage(config, r.description, image);
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  // trunc replaces an existing file; calling close() before the test makes a failed flush of the
  // last bytes count as a write error.
  std::ofstream o(PathFromUtf8(r.out), std::ios::binary | std::ios::trunc);
  o.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
  o.close();
  if (!o) {
    err << r.out << ": cannot write the package\n";
    return 1;
  }
  out << r.out << ": " << package.size() << " bytes, image " << image.size() << " bytes\n";
  return 0;
}

}  // namespace varo::pack

// varo inspect [PACKAGE|builtin] [--json]: what a package holds.
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "package/ansi_text.h"
#include "package/builtin_package.h"
#include "package/package_loading.h"
#include "package/package_signature.h"
#include "serial/hex_text.h"

namespace varo::cli {
namespace {

// Options filled by the command-line parser; an empty package name is treated the same as
// "builtin".
struct InspectOptions {
  std::string package;
  bool json = false;
};

// Converts a UTF-16 string to UTF-8 through QString, for the config fields held as std::u16string.
std::string Utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

// Gives "0x" and eight upper-case hex digits, zero-padded. For example, 0xABC becomes
// "0x00000ABC". The 16-byte buffer holds those 10 characters and the terminator.
std::string Hex32(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

// Maps parity codes 0 to 4 to names, in the same order as the --parity help of the regs command.
// Any other code, negative ones included, gives "unknown" instead of indexing past the array.
const char* ParityName(std::int32_t parity) {
  static const char* names[] = {"none", "odd", "even", "mark", "space"};
  return parity >= 0 && parity <= 4 ? names[parity] : "unknown";
}

// Exits 0 when the package reads and 1 when there is no built-in package or reading throws. The
// signature is checked before the read so that it appears in the error output as well as the
// normal output.
int Run(const InspectOptions& o) {
  std::string source = o.package;
  const bool builtin = source.empty() || source == "builtin";
  if (builtin) {
    // Must run before FirstBuiltinPackage is asked. An empty answer means no built-in package was
    // found, and the command stops there.
    InitBuiltinPackage();
    source = FirstBuiltinPackage();
    if (source.empty()) {
      // Under --json, the failure is also written to stdout as a JSON document, so a script
      // reading stdout always gets one. The plain message goes to stderr in both modes.
      if (o.json) std::cout << JsonText(nlohmann::json{{"error", "No built-in package"}}) << "\n";
      std::cerr << "varo inspect: No built-in package\n";
      return 1;
    }
  }
  // Shown whether or not this machine would load the package, and also when
  // the package does not read (a byte changed after signing breaks its checksum).
  const PackageSignature sig = CheckPackageSignature(source);
  // Built once and shared by the error document and the success document, so both report the
  // signature in the same shape.
  const nlohmann::json sigJson = {{"state", SignatureStateName(sig.state)},
                                  {"key_id", sig.keyId},
                                  {"trusted_comment", sig.trustedComment},
                                  {"text", SignatureText(sig)},
                                  {"refused", sig.Refused()}};
  PackageContents p;
  try {
    // Catches every exception type. PackageErrorMessage turns whatever was thrown into one line of
    // text.
    p = ReadPackage(source);
  } catch (...) {
    const std::string message = PackageErrorMessage(std::current_exception());
    if (o.json)
      std::cout << JsonText(nlohmann::json{{"source", source}, {"error", message}, {"signature", sigJson}}) << "\n";
    std::cerr << "varo inspect: " << source << ": " << message << "\n";
    return 1;
  }
  // Every value printed below comes from the package's loader configuration, apart from the
  // description, sizes and CRCs held in PackageContents.
  const TLoaderConfig& c = p.config;
  const std::uint32_t imageCrc = p.imageCrc;
  if (o.json) {
    // This point is reached only after ReadPackage has returned, so "checksum_ok" is a constant
    // true, and the text form's "Checksum: OK" holds for the same reason. Under --json the command
    // returns before the refusal line. The "refused" flag inside "signature" carries that fact
    // instead.
    const nlohmann::json j = {
        {"source", source},
        {"builtin", builtin},
        {"description", AnsiToUtf8(p.description)},
        {"boot_speed", c.BootLoaderPortSpeed},
        {"boot_timeout", c.BootLoaderTO},
        {"device_speed", c.DevicePortSpeed},
        {"device_parity", c.DevicePortParity},
        {"login", AnsiToUtf8(c.LoaderLogin)},
        {"wake", AnsiToUtf8(c.LoaderPasw)},
        {"ident", AnsiToUtf8(c.DeviceIdentStr)},
        {"name", Utf8(c.DeviceName)},
        {"reset_key", AnsiToUtf8(c.DeviceResetKeyS)},
        {"reset_key_bytes", wire::BytesToHex(c.DeviceResetKeyBin)},
        {"frame_timeout", c.FrameTO},
        {"info", Utf8(c.TxtInfo)},
        {"dump_size", p.dumpSize},
        {"config_length", p.configLength},
        {"image_size", p.image.size()},
        {"image_crc32", Hex32(imageCrc)},
        {"checksum", Hex32(p.storedCrc)},
        {"checksum_ok", true},
        {"signature", sigJson},
    };
    std::cout << JsonText(j) << "\n";
    return 0;
  }
  // The human-readable form prints one label per line, with labels padded to a common width so the
  // values line up.
  std::cout << "Package:        " << source << (builtin ? " (built-in)" : "") << "\n"
            << "Description:    " << AnsiToUtf8(p.description) << "\n"
            << "Name:           " << Utf8(c.DeviceName) << "\n"
            << "Ident:          " << AnsiToUtf8(c.DeviceIdentStr) << "\n"
            << "Boot speed:     " << c.BootLoaderPortSpeed << " baud\n"
            << "Boot timeout:   " << c.BootLoaderTO << " ms\n"
            << "Frame timeout:  " << c.FrameTO << " ms\n"
            << "Device speed:   " << c.DevicePortSpeed << " baud\n"
            << "Device parity:  " << c.DevicePortParity << " (" << ParityName(c.DevicePortParity) << ")\n"
            << "Login:          " << AnsiToUtf8(c.LoaderLogin) << "\n"
            << "Wake:           " << AnsiToUtf8(c.LoaderPasw) << "\n"
            << "Reset key:      " << AnsiToUtf8(c.DeviceResetKeyS) << " (bytes: " << wire::BytesToHex(c.DeviceResetKeyBin)
            << ")\n"
            << "Info:           " << Utf8(c.TxtInfo) << "\n"
            << "Config length:  " << p.configLength << " bytes\n"
            << "Image size:     " << p.image.size() << " bytes (CRC-32 " << Hex32(imageCrc) << ")\n"
            << "Checksum:       OK (" << Hex32(p.storedCrc) << ")\n"
            << "Signature:      " << SignatureText(sig) << "\n";
  // This extra line appears only when this machine would refuse the signature. The exit code stays
  // 0, because inspect reports on the package and does not load it.
  if (sig.Refused()) std::cout << "Refused here:   " << RefusalText(sig) << "\n";
  return 0;
}

}  // namespace

Command MakeInspectCommand(CLI::App& app) {
  auto o = std::make_shared<InspectOptions>();
  auto* sub = app.add_subcommand("inspect", "show what a firmware package holds");
  sub->add_option("package", o->package, "package file, or \"builtin\" (default) for the built-in one");
  sub->add_flag("--json", o->json, "print JSON");
  return {sub, [o] { return Run(*o); }};
}

}  // namespace varo::cli

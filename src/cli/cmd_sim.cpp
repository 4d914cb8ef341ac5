// `varo sim`: a simulated device on a pseudo-terminal, for tests, integrators
// and demos.
#include <filesystem>
#include <iostream>

#include "cli/commands.h"
#include "package/builtin_package.h"
#include "package/package_loading.h"
#include "platform/utf8_path.h"
#include "sim/sim_device.h"
#include "sim/sim_options.h"

namespace varo::cli {

namespace {

// What the command line gives as text and SimOptions holds parsed.
struct SimCommandOptions {
  // Parsed simulator settings. TakePackageDevice fills in package values here, and Run applies the
  // reset key, refuseReads and anySpeed.
  sim::SimOptions device;
  std::string package;  // whose device to play; "" : the built-in package's
  // Hex text from --reset-key; it is parsed into device.resetKey only when the option was given.
  std::string resetKey;
  // -1 means --refuse-reads was not given, so device.refuseReads keeps its own default.
  int refuseReads = -1;
  // When set, it clears device.strictSpeed in Run.
  bool anySpeed = false;
  // The options a package may supply, to see which the command line gave.
  CLI::Option *ident = nullptr, *resetKeyOption = nullptr, *speed = nullptr, *parity = nullptr,
              *bootSpeed = nullptr, *login = nullptr, *wake = nullptr;
};

// A device answers with its model's identification and its firmware version;
// detection looks for the package's text inside it.
constexpr char kSimFirmwareVersion[] = " 1.00";

// The device a package is made for: its identification, reset command, line
// speeds, login and wake texts, wherever the command line did not say otherwise.
// Returns "" or why the package cannot be used.
std::string TakePackageDevice(SimCommandOptions& c) {
  // --package is made absolute; without it the first built-in package is used. If there is none,
  // the options keep their own defaults.
  std::string source;
  if (!c.package.empty()) {
    source = Utf8FromPath(std::filesystem::absolute(PathFromUtf8(c.package)));
  } else {
    InitBuiltinPackage();
    source = FirstBuiltinPackage();
    if (source.empty()) return {};  // a build without one: the options' own defaults
  }
  PackageContents p;
  try {
    p = ReadPackage(source);
  } catch (...) {
    // The message names the built-in source when no --package was given.
    return "--package " + (c.package.empty() ? source : c.package) + ": " +
           PackageErrorMessage(std::current_exception());
  }
  const TLoaderConfig& k = p.config;
  sim::SimOptions& o = c.device;
  const auto unset = [](const CLI::Option* opt) { return opt->count() == 0; };
  // An empty package ident leaves the option's value. Otherwise " 1.00" is appended; for example
  // "XYZ" becomes "XYZ 1.00".
  if (unset(c.ident) && !k.DeviceIdentStr.empty()) o.ident = k.DeviceIdentStr + kSimFirmwareVersion;
  // The package's binary reset key is copied byte for byte, even when empty.
  if (unset(c.resetKeyOption)) o.resetKey.assign(k.DeviceResetKeyBin.begin(), k.DeviceResetKeyBin.end());
  // Speeds are taken only when the package gives a positive value.
  if (unset(c.speed) && k.DevicePortSpeed > 0) o.speed = static_cast<std::uint32_t>(k.DevicePortSpeed);
  // Only the low byte of the package's parity is kept.
  if (unset(c.parity)) o.parity = static_cast<std::uint32_t>(k.DevicePortParity & 0xFF);
  if (unset(c.bootSpeed) && k.BootLoaderPortSpeed > 0) o.bootSpeed = static_cast<std::uint32_t>(k.BootLoaderPortSpeed);
  // The login and wake texts are copied even when the package's are empty.
  if (unset(c.login)) o.login = k.LoaderLogin;
  if (unset(c.wake)) o.wake = k.LoaderPasw;
  return {};
}

// The package values are applied first so that the --reset-key, --refuse-reads and --any-speed
// handling below can override them. A package error exits with 1; bad hex or settings that fail
// validation exit with kExitUsage.
int Run(SimCommandOptions& c) {
  sim::SimOptions& o = c.device;
  if (const std::string error = TakePackageDevice(c); !error.empty()) {
    std::cerr << "varo sim: " << error << "\n";
    return 1;
  }
  // Parsed only when given, so the package's key stays otherwise.
  if (c.resetKeyOption->count() > 0 && !sim::ParseHexBytes(c.resetKey, o.resetKey)) {
    std::cerr << "varo sim: --reset-key is not hexadecimal bytes: " << c.resetKey << "\n";
    return kExitUsage;
  }
  if (c.refuseReads >= 0) o.refuseReads = static_cast<std::uint32_t>(c.refuseReads);
  if (c.anySpeed) o.strictSpeed = false;
  if (const std::string error = sim::ValidateOptions(o); !error.empty()) {
    std::cerr << "varo sim: " << error << "\n";
    return kExitUsage;
  }
  // The simulator's own result becomes the exit code.
  return sim::RunSimulator(o, std::cout, std::cerr);
}

}  // namespace

// The options are shared with the runner. The Option pointers are stored in c so TakePackageDevice
// can tell given options from defaults.
Command MakeSimCommand(CLI::App& app) {
  auto c = std::make_shared<SimCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "sim", "run a simulated device on a pseudo-terminal; its path to open is the first line printed");
  sim::SimOptions& o = c->device;
  sub->add_option("--package", c->package,
                  "play the device this package is made for: its identification (with \"" +
                      std::string(kSimFirmwareVersion).substr(1) +
                      "\" after it), reset command, line speeds, login and wake texts; the options below override "
                      "each (default: the built-in package)");
  c->ident = sub->add_option("--ident", o.ident, "identification text (register 0); default: the package's");
  // 65535 is accepted here as "none".
  sub->add_option("--serial", o.serial, "serial number (register 2), 65535 = none")
      ->check(CLI::Range(0u, 65535u))
      ->capture_default_str();
  c->speed = sub->add_option("--speed", o.speed, "firmware line speed; default: the package's")->check(kLineSpeedRange);
  c->parity = sub->add_option("--parity", o.parity,
                              "firmware parity: 0 none, 1 odd, 2 even, 3 mark, 4 space (a pty carries none, so it is "
                              "not checked); default: the package's")
                  ->check(CLI::Range(0u, 4u));
  c->bootSpeed = sub->add_option("--boot-speed", o.bootSpeed, "bootloader line speed; default: the package's")
                     ->check(kLineSpeedRange);
  c->resetKeyOption =
      sub->add_option("--reset-key", c->resetKey, "reset command as hexadecimal bytes, e.g. \"AA 55 01\"; default: the package's");
  c->login = sub->add_option("--login", o.login, "bootloader login text; default: the package's");
  c->wake = sub->add_option("--wake", o.wake, "wake text the bootloader accepts while waiting; default: the package's");
  sub->add_option("--login-every", o.loginEverySec, "repeat the login every SEC while waiting, 0 = once")
      ->capture_default_str();
  sub->add_option("--boot-delay", o.bootDelayMs, "restart time in ms before the bootloader first speaks")
      ->capture_default_str()
      ->capture_default_str();
  sub->add_flag("--start-in-bootloader", o.startInBootloader, "start in the bootloader");
  auto* anySpeed = sub->add_flag("--any-speed", c->anySpeed,
                "hear and be heard at any line speed; by default bytes at a speed other than the device's "
                "arrive as a UART hears them: other bytes, or none");
  // --strict-speed cannot be combined with --any-speed; it sets the same default that --any-speed
  // clears.
  sub->add_flag("--strict-speed", o.strictSpeed, "model the line speed (the default; for older scripts)")
      ->excludes(anySpeed);
  sub->add_flag("--pace", o.pace, "send at the byte rate of the line speed the program set");
  sub->add_flag("--ignore-reset", o.ignoreReset, "fault: ignore the reset command");
  sub->add_option("--nak-first", o.nakFirst, "fault: NAK the first K block transmissions");
  sub->add_option("--c-instead-of-ack", o.cInsteadOfAck, "fault: answer the first block with K \"C\" before its ACK");
  sub->add_option("--drop-ack", o.dropAck, "fault: no answer to the first transmission of block K");
  sub->add_option("--corrupt", o.corrupt, "fault: corrupt each byte sent with probability P");
  sub->add_option("--corrupt-in", o.corruptIn,
                  "fault: corrupt each byte the program sends with probability P, as the device hears it");
  sub->add_option("--seed", o.seed, "seed of the corruption")->capture_default_str();
  sub->add_flag("--silent", o.silent, "fault: never send anything");
  sub->add_flag("--allow-serial-overwrite", o.allowSerialOverwrite, "fault: accept overwriting a set serial number");
  sub->add_option("--silent-after-writes", o.silentAfterWrites,
                  "fault: answer nothing after the K-th register write (a device that dies mid-run)");
  // This goes through c->refuseReads, whose -1 marks "not given", instead of binding the device
  // field directly.
  sub->add_option("--refuse-reads", c->refuseReads, "fault: refuse every read with this status");
  sub->add_option("--hangup-after", o.hangupAfter, "fault: close the line after ACKing block K");
  sub->add_flag("--report-fail", o.reportFail, "fault: report \"update fail.\" after EOT");
  sub->add_option("--link", o.linkPath,
                  "make a symbolic link PATH to the pty, removed when the simulator ends (plugging the device "
                  "into a slot and pulling it out)");
  sub->add_option("--swap-silence", o.swapSilenceSec,
                  "on SIGUSR2 the device behind the port is swapped: silent for SEC seconds, then a fresh device "
                  "(the registers as the options set them)")
      ->capture_default_str();
  sub->add_option("--state", o.statePath, "write the state as JSON here on exit and on SIGUSR1");
  sub->add_option("--image-out", o.imageOut, "write the received image here (default: STATE.image)");
  sub->add_option("--timeout", o.timeoutSec, "stop after SEC seconds (0 = when killed)");
  sub->add_flag("--verbose", o.verbose, "one line per event on stderr");

  return {sub, [c] { return Run(*c); }};
}

}  // namespace varo::cli

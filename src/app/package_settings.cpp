// A run's settings from a package.
#include "app/package_settings.h"

namespace varo {

serial::LineSettings DeviceLineSettings(std::int32_t speed, std::int32_t parity) {
  // The parity is cut to its low byte before the narrowing cast, so only 0..255 pass through
  // unchanged; the speed is reinterpreted as unsigned.
  return serial::BinaryLine(static_cast<std::uint32_t>(speed), static_cast<std::uint8_t>(parity & 0xFF));
}

namespace {

bootloader::FirmwareJob SettingsOf(const LoadedPackage& pkg) {
  bootloader::FirmwareJob job;
  job.bootSpeed = pkg.PortSpeed;
  job.bootTimeoutMs = pkg.BootLoaderTO;
  job.frameTimeoutMs = pkg.FrameTO;
  // The login, wake text and reset command come from the package record's own byte fields, not
  // from display text.
  job.identity = pkg.Record.LoaderLogin;
  job.wake = pkg.Record.LoaderPasw;
  job.resetCommand = pkg.Record.DeviceResetKeyBin;
  job.deviceSettings = DeviceLineSettings(pkg.DetectPortSpeed, pkg.DetectPortParity);
  return job;
}

}  // namespace

bootloader::FirmwareJob FirmwareJobOf(const PackageRef& pkg) {
  bootloader::FirmwareJob job = SettingsOf(*pkg);
  // The aliasing constructor points at the package's HexBuf while sharing ownership of the whole
  // package, so the image keeps the package alive as long as the job holds it.
  job.image = bootloader::SharedImage(std::shared_ptr<const TDataBuf>(pkg, &pkg->HexBuf));
  return job;
}

bootloader::FirmwareJob FirmwareJobOf(const LoadedPackage& pkg) {
  bootloader::FirmwareJob job = SettingsOf(pkg);
  job.image = pkg.HexBuf;
  return job;
}

RegisterProbeSettings ProbeSettingsOf(const LoadedPackage& pkg) {
  return {pkg.Record.DeviceIdentStr, pkg.DetectPortSpeed, pkg.DetectPortParity};
}

}  // namespace varo

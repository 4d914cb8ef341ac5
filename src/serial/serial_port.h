#pragma once
// The one door to the operating system's serial ports. The serial terminal and
// the bootloader session open ports through it by default; platform/
// implements it. No OS type appears here.
#include <memory>
#include <string>

#include "serial/byte_link.h"
#include "serial/line_settings.h"

namespace varo::serial {

// The path to open for a port name: on POSIX a bare name (no '/') gets "/dev/";
// on Windows a name beginning with "COM" longer than 4 characters gets "\\?\".
std::string PortDevicePath(const std::string& name);

// The operating system's message text for an error code.
std::string SystemErrorText(int code);

// One open serial port.
class SerialPort final : public ByteLink {
 public:
  SerialPort();
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  bool Open(const std::string& path) override;
  void Close() override;
  bool IsOpen() const override;

  bool ApplyLineSettings(const LineSettings& settings) override;
  std::optional<LineSettings> ReadLineSettings() const override;
  bool SetBaudRate(std::uint32_t baudRate) override;

  long Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) override;
  long Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) override;
  bool Drain() override;
  bool Purge() override;

  bool SetDTR(bool on) override;
  bool SetRTS(bool on) override;
  std::optional<std::uint32_t> ModemStatus() const override;

  void Cancel() override;
  void ClearCancel() override;
  bool Cancelled() const override;

  int LastError() const override;
  LinkClock& Clock() override { return SteadyLinkClock(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varo::serial

#pragma once
// The one door to the operating system's serial ports. The serial terminal and
// the bootloader session both open ports through it; platform/ implements it
// (termios on POSIX). No OS type appears here.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace varo::serial {

// Parity codes as the package and the line settings carry them.
enum : std::uint8_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };
// Stop-bit codes: 0 one, 1 one and a half, 2 two.
enum : std::uint8_t { kStopBitsOne = 0, kStopBitsOneAndHalf = 1, kStopBitsTwo = 2 };

// Line settings handed to the driver (the fields of the Windows DCB in use).
struct LineSettings {
  std::uint32_t baudRate = 9600;
  std::uint32_t flags = 1;  // bit 0: binary; the other bits select parity checks and flow control
  std::uint8_t byteSize = 8;
  std::uint8_t parity = kParityNone;
  std::uint8_t stopBits = kStopBitsOne;
  bool operator==(const LineSettings&) const = default;
};

// Modem status bits as the terminal reports them.
enum : std::uint32_t { kModemCTS = 0x10, kModemDSR = 0x20, kModemRING = 0x40, kModemRLSD = 0x80 };

// The path to open for a port name: on POSIX a bare name (no '/') gets "/dev/";
// on Windows a name beginning with "COM" longer than 4 characters gets "\\?\".
std::string PortDevicePath(const std::string& name);

// The operating system's message text for an error code.
std::string SystemErrorText(int code);

// One open serial port. Reads and writes may run at the same time on two
// threads (one reader, one writer); Cancel may be called from any thread.
class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device path exclusively and puts the line in raw mode.
  // False on failure; LastError() then holds the system's code.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;

  bool ApplyLineSettings(const LineSettings& settings);
  std::optional<LineSettings> ReadLineSettings() const;
  bool SetBaudRate(std::uint32_t baudRate);

  // Waits until at least one byte is there (or the time-out passes, or Cancel),
  // then returns what is available, up to maxBytes. 0 on silence or cancel,
  // -1 on an I/O error (LastError() tells which).
  long Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout);
  // Writes all bytes unless the time-out passes, Cancel is called or an error
  // occurs. Returns the count written, or -1 on an I/O error.
  long Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout);
  // Waits until the output queue has gone out on the line.
  bool Drain();
  // Discards both queues.
  bool Purge();

  bool SetDTR(bool on);
  bool SetRTS(bool on);
  // Modem status bits (kModemCTS ...), or nothing when the driver cannot say.
  std::optional<std::uint32_t> ModemStatus() const;

  // Makes a blocked Read or Write return at once, and every later one too,
  // until ClearCancel.
  void Cancel();
  void ClearCancel();
  bool Cancelled() const;

  int LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varo::serial

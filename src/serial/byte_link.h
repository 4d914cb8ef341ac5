#pragma once
// The byte link both protocols talk through: a serial port, or in tests a
// scripted link on a virtual clock. Reads and writes may run at the same time
// on two threads (one reader, one writer); Cancel may be called from any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "serial/line_settings.h"
#include "serial/link_clock.h"

namespace varo::serial {

// Modem status bits as the terminal reports them.
enum : std::uint32_t { kModemCTS = 0x10, kModemDSR = 0x20, kModemRING = 0x40, kModemRLSD = 0x80 };

class ByteLink {
 public:
  virtual ~ByteLink() = default;

  // Opens the device path exclusively, line raw. False on failure; LastError()
  // then holds the system's code.
  virtual bool Open(const std::string& path) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Speed included, in one step: the line never runs new settings at an old speed.
  virtual bool ApplyLineSettings(const LineSettings& settings) = 0;
  virtual std::optional<LineSettings> ReadLineSettings() const = 0;
  virtual bool SetBaudRate(std::uint32_t baudRate) = 0;

  // Waits until at least one byte is there (or the time-out passes, or Cancel),
  // then returns what is available, up to maxBytes. 0 on silence or cancel,
  // -1 on an I/O error (LastError() tells which).
  virtual long Read(std::uint8_t* buffer, std::size_t maxBytes, std::chrono::milliseconds timeout) = 0;
  // Writes all bytes unless the time-out passes, Cancel is called or an error
  // occurs. Returns the count written, or -1 on an I/O error.
  virtual long Write(const std::uint8_t* data, std::size_t count, std::chrono::milliseconds timeout) = 0;
  // Waits until the output queue has gone out on the line.
  virtual bool Drain() = 0;
  // Discards both queues.
  virtual bool Purge() = 0;

  virtual bool SetDTR(bool on) = 0;
  virtual bool SetRTS(bool on) = 0;
  // Modem status bits (kModemCTS ...), or nothing when the driver cannot say.
  virtual std::optional<std::uint32_t> ModemStatus() const = 0;

  // Makes a blocked Read or Write return at once, and every later one too,
  // until ClearCancel.
  virtual void Cancel() = 0;
  virtual void ClearCancel() = 0;
  virtual bool Cancelled() const = 0;

  virtual int LastError() const = 0;

  // The clock the link's time-outs run on.
  virtual LinkClock& Clock() = 0;
};

}  // namespace varo::serial

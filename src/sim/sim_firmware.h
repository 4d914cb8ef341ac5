#pragma once
// The running firmware: answers register requests framed with flags, escapes
// and a check byte, and watches for the reset command.
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "serial/frame_codec.h"
#include "sim/sim_link.h"
#include "sim/sim_options.h"
#include "sim/sim_state.h"

namespace varo::sim {

// Protocol codes of the register protocol.
enum : std::uint8_t {
  kCodeSetValue = 0x07, kCodeReadValue = 0x08, kCodePushValue = 0x09, kCodeAck = 0x82,
  kCodeSetValueV2 = 0x12, kCodeReadValueV2 = 0x13, kCodeAckV2 = 0x94,
};

// Acknowledge statuses the firmware sends.
enum : std::uint8_t {
  kStatusOk = 0, kStatusError = 1, kStatusProtocolCode = 2, kStatusProtocolParameter = 3,
  kStatusInvalidType = 16, kStatusInvalidValue = 17, kStatusInvalidAddress = 18,
};

inline constexpr std::uint16_t kNoSerial = 65535;

class SimFirmware {
 public:
  SimFirmware(const SimOptions& options, SimState& state, SimLink& link);

  enum class Result { kRunning, kReset };
  // Takes received bytes. kReset: the reset command arrived and was honoured;
  // the bytes after it are lost with the restart.
  Result OnBytes(std::span<const std::uint8_t> bytes, TimePoint now);
  // Drops a frame cut short by silence.
  void OnTick(TimePoint now);
  std::optional<TimePoint> NextDeadline() const;
  // Starts with an empty receiver (after a restart).
  void Restart();
  // A fresh device: the registers as the options set them, an empty receiver.
  void PowerOn();

  // Answer to one request payload (empty: no answer). Public for the tests of
  // the protocol rules.
  std::vector<std::uint8_t> Answer(std::span<const std::uint8_t> payload);

 private:
  void OnFrame();
  std::uint8_t Write(std::uint8_t address, std::uint8_t type, std::span<const std::uint8_t> value);

  const SimOptions& options_;
  SimState& state_;
  SimLink& link_;
  std::array<std::uint8_t, 1024> buffer_{};
  wire::FrameReceiver receiver_;
  TimePoint lastByte_{};
  std::vector<std::uint8_t> recent_;  // last bytes, to spot the reset command
};

}  // namespace varo::sim

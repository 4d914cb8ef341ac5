#pragma once
// The bootloader: announces itself with its login text and "C", takes
// XMODEM-CRC blocks, reports the outcome after EOT.
#include <array>
#include <optional>
#include <span>
#include <string>

#include "sim/sim_link.h"
#include "sim/sim_options.h"
#include "sim/sim_state.h"

namespace varo::sim {

inline constexpr std::uint8_t kSOH = 0x01;
inline constexpr std::uint8_t kEOT = 0x04;
inline constexpr std::uint8_t kACK = 0x06;
inline constexpr std::uint8_t kNAK = 0x15;
inline constexpr std::uint8_t kC = 0x43;
inline constexpr std::uint8_t kCAN = 0x18;
inline constexpr std::size_t kBlockSize = 133;
inline constexpr std::size_t kBlockData = 128;

class SimBootloader {
 public:
  SimBootloader(const SimOptions& options, SimState& state, SimLink& link);

  // Restart into the bootloader: a new transfer begins.
  void Start(TimePoint now);

  enum class Result { kRunning, kFinished };
  Result OnBytes(std::span<const std::uint8_t> bytes, TimePoint now);
  void OnTick(TimePoint now);
  std::optional<TimePoint> NextDeadline() const;
  // After the report, the restarting device answers a repeated EOT (its
  // sender missed the report) with the same report once more.
  void RepeatReport(TimePoint now);

 private:
  enum class Phase { kWaiting, kBlock, kBetweenBlocks, kNoise };

  void SendLogin(TimePoint now);
  void OnBlock(TimePoint now);
  void Reply(std::span<const std::uint8_t> bytes, std::string reply, std::uint32_t seq);
  void WatchWake(std::uint8_t b);
  Result OnEot();

  const SimOptions& options_;
  SimState& state_;
  SimLink& link_;
  Phase phase_ = Phase::kWaiting;
  TimePoint nextC_{};
  TimePoint nextLogin_{};
  TimePoint blockStart_{};
  TimePoint lastByte_{};
  std::array<std::uint8_t, kBlockSize> block_{};
  std::size_t blockLen_ = 0;
  std::uint8_t expected_ = 1;   // number of the next new block
  std::uint32_t forcedNaks_ = 0;
  bool ackDropped_ = false;
  bool lastBad_ = false;        // the last transmission was refused and not repeated
  bool sequenceBroken_ = false; // a block went missing
  std::string wakeSeen_;        // tail of received bytes, to spot the wake text
  std::string report_;          // the last closing report
  std::size_t noiseBytes_ = 0;  // bytes of the current noise
  int cans_ = 0;                // CAN in a row between blocks: two end the transfer
};

}  // namespace varo::sim

#pragma once
// The simulator's end of the cable: the master side of a pseudo-terminal. It
// also keeps the slave open, which keeps master reads from failing while the
// program has the port closed and lets it read the line settings.
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_link.h"

namespace varo::sim {

struct SimPtyConfig {
  bool pace = false;
  bool silent = false;
  double corrupt = 0.0;
  std::uint64_t seed = 1;
  std::uint32_t defaultSpeed = 9600;  // pacing speed while the line reports none
};

class SimPty final : public SimLink {
 public:
  explicit SimPty(const SimPtyConfig& config);  // throws std::runtime_error
  ~SimPty() override;
  SimPty(const SimPty&) = delete;
  SimPty& operator=(const SimPty&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }
  bool Open() const { return master_ >= 0; }

  void Send(std::span<const std::uint8_t> bytes, TimePoint notBefore) override;
  LineSettings Line() const override { return line_; }
  void HangUpWhenSent() override { hangUpPending_ = true; }
  // A muted device sends nothing; what it had queued is lost.
  void SetMuted(bool muted) {
    muted_ = muted;
    if (muted) queue_.clear();
  }

  // Re-reads the line settings; true when they changed.
  bool RefreshLine();
  // The speed the device sends at, asked at each send; the program hears the
  // bytes at the line's speed. Unset, or 0: heard as sent, at any speed.
  void SetDeviceSpeed(std::function<std::uint32_t()> speed) { deviceSpeed_ = std::move(speed); }

  // Reads what arrived; empty when nothing did.
  std::vector<std::uint8_t> Receive();
  // Writes the bytes that are due; closes the line when a hang-up is due.
  void Flush(TimePoint now);
  // When the next queued byte is due, if any.
  std::optional<TimePoint> NextDue() const;
  // The master is blocked for writing (slave input full): wait for POLLOUT.
  bool WantsWrite() const { return blocked_ && !queue_.empty(); }

  std::uint64_t BytesCorrupted() const { return corrupted_; }

 private:
  void Close();

  SimPtyConfig config_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  LineSettings line_;
  std::function<std::uint32_t()> deviceSpeed_;
  bool hangUpPending_ = false;
  bool muted_ = false;
  bool blocked_ = false;
  std::deque<std::pair<std::uint8_t, TimePoint>> queue_;  // byte, when it is due
  TimePoint lineFreeAt_{};
  std::optional<TimePoint> hangUpAt_;
  std::mt19937_64 rng_;
  std::uint64_t corrupted_ = 0;
};

}  // namespace varo::sim

#include "sim/sim_bootloader.h"

#include "package/CRCUnit.h"

namespace varo::sim {

namespace {

constexpr auto kCPeriod = std::chrono::milliseconds(100);
// A block that stops arriving for this long is refused.
constexpr auto kBlockSilence = std::chrono::milliseconds(1000);
// Bytes between blocks that start no block are a block whose first byte was
// lost: they are dropped until the line is quiet this long, then refused, so
// no byte inside them is taken for the start of a block or for EOT.
constexpr auto kNoiseSilence = std::chrono::milliseconds(100);
constexpr std::uint16_t kCrcPolynomial = 0x1021;

}  // namespace

SimBootloader::SimBootloader(const SimOptions& options, SimState& state, SimLink& link)
    : options_(options), state_(state), link_(link) {}

void SimBootloader::Start(TimePoint now) {
  phase_ = Phase::kWaiting;
  cans_ = 0;
  blockLen_ = 0;
  expected_ = 1;
  forcedNaks_ = 0;
  ackDropped_ = false;
  lastBad_ = false;
  sequenceBroken_ = false;
  wakeSeen_.clear();
  state_.bootloader = true;
  ++state_.bootEntries;
  state_.image.clear();
  state_.imageDirty = true;
  state_.blocks.clear();
  state_.blockLine.reset();
  state_.eot = false;
  // A real device takes a moment to restart before its bootloader speaks.
  const auto restart = std::chrono::milliseconds(options_.bootDelayMs);
  if (restart.count() > 0) {
    nextLogin_ = now + restart;
  } else {
    SendLogin(now);
  }
  nextC_ = now + restart + kCPeriod;
}

void SimBootloader::SendLogin(TimePoint now) {
  const std::string text = options_.login + "\r\n";
  link_.Send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), now);
  ++state_.loginsSent;
  nextLogin_ = options_.loginEverySec > 0
                   ? now + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(options_.loginEverySec))
                   : TimePoint::max();
}

void SimBootloader::WatchWake(std::uint8_t b) {
  if (options_.wake.empty()) return;
  wakeSeen_.push_back(static_cast<char>(b));
  if (wakeSeen_.size() > options_.wake.size()) wakeSeen_.erase(wakeSeen_.begin());
  if (wakeSeen_ == options_.wake) {
    ++state_.wakesSeen;
    wakeSeen_.clear();
  }
}

SimBootloader::Result SimBootloader::OnBytes(std::span<const std::uint8_t> bytes, TimePoint now) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::uint8_t b = bytes[i];
    lastByte_ = now;
    if (phase_ == Phase::kBlock) {
      block_[blockLen_++] = b;
      if (blockLen_ == kBlockSize) {
        OnBlock(now);
        phase_ = Phase::kBetweenBlocks;
      }
      continue;
    }
    // XMODEM's cancel: two CAN between blocks end the transfer, and the loader
    // waits (and announces itself) again.
    if (b == kCAN && (phase_ == Phase::kBetweenBlocks || phase_ == Phase::kNoise)) {
      if (++cans_ >= 2) {
        cans_ = 0;
        Start(now);
      }
      continue;
    }
    cans_ = 0;
    if (phase_ == Phase::kNoise) {
      ++noiseBytes_;
      continue;
    }
    if (b == kSOH) {
      phase_ = Phase::kBlock;
      block_[0] = b;
      blockLen_ = 1;
      blockStart_ = now;
      continue;
    }
    if (b == kEOT) return OnEot();
    if (phase_ == Phase::kWaiting) {
      WatchWake(b);
    } else if (link_.Line().raw) {
      phase_ = Phase::kNoise;
      noiseBytes_ = 1;
    }
    // On a cooked line stray bytes are our own answers echoed back: ignored.
  }
  return Result::kRunning;
}

void SimBootloader::OnTick(TimePoint now) {
  if (phase_ == Phase::kWaiting) {
    if (now >= nextLogin_) SendLogin(now);
    if (now >= nextC_) {
      const std::uint8_t c = kC;
      link_.Send(std::span(&c, 1), now);
      ++state_.cSent;
      nextC_ = now + kCPeriod;
    }
  } else if (phase_ == Phase::kNoise && now - lastByte_ >= kNoiseSilence) {
    phase_ = Phase::kBetweenBlocks;
    // A block that lost its first byte still brought the rest; a few bytes
    // were something shorter (a garbled EOT), and no block is missing.
    if (noiseBytes_ >= kBlockSize / 2) lastBad_ = true;
    const std::uint8_t nak = kNAK;
    Reply(std::span(&nak, 1), "nak", static_cast<std::uint32_t>(state_.blocksReceived + 1));
  } else if (phase_ == Phase::kBlock && now - lastByte_ >= kBlockSilence) {
    // A block cut short: refuse it and wait for it again.
    ++state_.blockTransmissions;
    blockLen_ = 0;
    phase_ = Phase::kBetweenBlocks;
    lastBad_ = true;
    const std::uint8_t nak = kNAK;
    Reply(std::span(&nak, 1), "nak", static_cast<std::uint32_t>(state_.blocksReceived + 1));
  }
}

std::optional<TimePoint> SimBootloader::NextDeadline() const {
  switch (phase_) {
    case Phase::kWaiting: return std::min(nextC_, nextLogin_);
    case Phase::kBlock: return lastByte_ + kBlockSilence;
    case Phase::kNoise: return lastByte_ + kNoiseSilence;
    case Phase::kBetweenBlocks: return std::nullopt;
  }
  return std::nullopt;
}

void SimBootloader::Reply(std::span<const std::uint8_t> bytes, std::string reply, std::uint32_t seq) {
  // On a paced line the answer cannot come before the block itself has
  // crossed the wire.
  const LineSettings line = link_.Line();
  TimePoint at = Clock::now();
  if (options_.pace) {
    const auto wire = ByteTime(line.speed != 0 ? line.speed : options_.bootSpeed) * kBlockSize;
    if (blockStart_ + wire > at) at = blockStart_ + wire;
  }
  link_.Send(bytes, at);
  for (std::uint8_t b : bytes)
    if (b == kNAK) ++state_.naksSent;
  state_.blocks.push_back(BlockRecord{seq, block_[1], std::move(reply), line.speed});
}

void SimBootloader::OnBlock(TimePoint /*now*/) {
  ++state_.blockTransmissions;
  blockLen_ = 0;
  if (!state_.blockLine) state_.blockLine = link_.Line();
  const std::uint8_t number = block_[1];
  const std::uint16_t crc = Crc16(block_.data() + 3, kBlockData, kCrcPolynomial, 0);
  const bool valid = number == static_cast<std::uint8_t>(~block_[2]) &&
                     block_[131] == (crc >> 8) && block_[132] == (crc & 0xFF);
  const std::uint32_t seq = static_cast<std::uint32_t>(state_.blocksReceived + 1);
  static constexpr std::uint8_t nak[] = {kNAK};
  static constexpr std::uint8_t ack[] = {kACK};

  if (forcedNaks_ < options_.nakFirst) {
    ++forcedNaks_;
    lastBad_ = true;
    Reply(nak, "nak", seq);
    return;
  }
  if (!valid) {
    lastBad_ = true;
    Reply(nak, "nak", seq);
    return;
  }
  if (number == static_cast<std::uint8_t>(expected_ - 1) && state_.blocksReceived > 0) {
    // The sender missed our answer and repeats the block: it is stored already.
    ++state_.resendsSeen;
    lastBad_ = false;
    Reply(ack, "resend", seq - 1);
    return;
  }
  if (number != expected_) {
    sequenceBroken_ = true;
    lastBad_ = true;
    Reply(nak, "nak", seq);
    return;
  }
  state_.image.insert(state_.image.end(), block_.begin() + 3, block_.begin() + 3 + kBlockData);
  state_.imageDirty = true;
  ++state_.blocksReceived;
  ++expected_;
  lastBad_ = false;
  if (options_.dropAck == seq && !ackDropped_) {
    ackDropped_ = true;
    Reply({}, "none", seq);
  } else if (seq == 1 && options_.cInsteadOfAck > 0) {
    std::vector<std::uint8_t> answer(options_.cInsteadOfAck, kC);
    answer.push_back(kACK);
    Reply(answer, "c+ack", seq);
  } else {
    Reply(ack, "ack", seq);
  }
  if (options_.hangupAfter == seq) link_.HangUpWhenSent();
}

void SimBootloader::RepeatReport(TimePoint now) {
  if (report_.empty()) return;
  link_.Send(std::span(reinterpret_cast<const std::uint8_t*>(report_.data()), report_.size()), now);
  ++state_.reportsRepeated;
}

SimBootloader::Result SimBootloader::OnEot() {
  state_.eot = true;
  ++state_.updates;
  const bool whole = !lastBad_ && !sequenceBroken_ && phase_ != Phase::kBlock;
  const bool success = whole && !options_.reportFail;
  state_.outcome = success ? "success" : "fail";
  report_ = std::string(1, static_cast<char>(kACK)) + (success ? "update success.\r\n" : "update fail.\r\n");
  link_.Send(std::span(reinterpret_cast<const std::uint8_t*>(report_.data()), report_.size()), Clock::now());
  state_.bootloader = false;
  return Result::kFinished;
}

}  // namespace varo::sim

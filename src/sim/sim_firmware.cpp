/*
 * Models the running firmware's side of the register protocol. OnBytes feeds each received byte to
 * a sliding window that spots the reset key and to the frame receiver; a completed frame goes to
 * OnFrame, and Answer builds the reply that is encoded and queued on the link. Registers, counters
 * and the write log live in the shared SimState, so PowerOn rebuilds them while Restart only
 * empties the receiver and the window. OnTick and NextDeadline together drop a frame left
 * half-received by silence.
 */
#include "sim/sim_firmware.h"

#include <algorithm>

namespace varo::sim {

namespace {

// A frame that stops arriving for this long is given up.
constexpr auto kFrameSilence = std::chrono::milliseconds(500);

// Value length each type must have, indexed by type; an entry of 0, or a type past the end, leaves
// the length free. Example: type 6 takes exactly 4 bytes.
constexpr std::size_t kFixedSize[] = {0, 0, 1, 1, 2, 2, 4, 4, 4, 8};

// Low byte first; bits above 16 are dropped, so 0x1234 gives {0x34, 0x12}.
std::vector<std::uint8_t> U16(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF)};
}

bool IsNewCode(std::uint8_t code) {
  return code == kCodeSetValueV2 || code == kCodeReadValueV2 || code == kCodeAckV2;
}

}  // namespace

SimFirmware::SimFirmware(const SimOptions& options, SimState& state, SimLink& link)
    : options_(options),
      state_(state),
      link_(link),
      receiver_(buffer_.data(), static_cast<std::int32_t>(buffer_.size())) {
  PowerOn();
}

void SimFirmware::PowerOn() {
  state_.registers.clear();
  state_.registers[0] = Register{kString, {options_.ident.begin(), options_.ident.end()}};
  state_.registers[1] = Register{kUByte, {0}};
  state_.registers[2] = Register{kUInt2, U16(options_.serial)};
  Restart();
}

void SimFirmware::Restart() {
  receiver_.Reset();
  recent_.clear();
}

SimFirmware::Result SimFirmware::OnBytes(std::span<const std::uint8_t> bytes, TimePoint now) {
  const auto& key = options_.resetKey;
  for (std::uint8_t b : bytes) {
    lastByte_ = now;
    if (!key.empty()) {
      recent_.push_back(b);
      // Keeps only the last key-length bytes, so the key is found even when it arrives split
      // across calls.
      if (recent_.size() > key.size()) recent_.erase(recent_.begin());
      if (recent_ == key) {
        // The command's bytes never count as (half) a frame.
        recent_.clear();
        receiver_.Reset();
        if (options_.ignoreReset) {
          ++state_.resetsIgnored;
        } else {
          ++state_.resets;
          state_.resetLine = link_.Line();
          // Returns at once: later bytes of this call reach neither the window nor the receiver.
          return Result::kReset;
        }
      }
    }
    if (receiver_.Push(b)) OnFrame();
  }
  return Result::kRunning;
}

void SimFirmware::OnTick(TimePoint now) {
  // A partial frame whose last byte is kFrameSilence old counts as bad; NextDeadline wakes the
  // loop at exactly that time.
  if (receiver_.Count() > 0 && now - lastByte_ >= kFrameSilence) {
    ++state_.framesBad;
    receiver_.Reset();
  }
}

std::optional<TimePoint> SimFirmware::NextDeadline() const {
  if (receiver_.Count() == 0) return std::nullopt;
  return lastByte_ + kFrameSilence;
}

void SimFirmware::OnFrame() {
  const bool good = receiver_.Ended() && receiver_.Sum() == 0 && receiver_.Count() >= 3;
  const std::size_t payloadLen = good ? static_cast<std::size_t>(receiver_.Count() - 2) : 0;
  // Copied before Reset, which reuses buffer_; the last two counted bytes are left out of the
  // payload.
  std::vector<std::uint8_t> payload(buffer_.begin(), buffer_.begin() + payloadLen);
  receiver_.Reset();
  if (!good) {
    ++state_.framesBad;
    return;
  }
  ++state_.framesReceived;
  // Every logged write, refused or not, counts toward this limit; frames are still counted but get
  // no answer.
  if (options_.silentAfterWrites != 0 && state_.writes.size() >= options_.silentAfterWrites) return;
  const auto answer = Answer(payload);
  if (answer.empty()) return;
  const auto frame = wire::EncodeFrame(answer);
  link_.Send(frame, Clock::now());
}

std::vector<std::uint8_t> SimFirmware::Answer(std::span<const std::uint8_t> p) {
  const std::uint8_t code = p[0];
  const bool v2 = IsNewCode(code);
  if (v2) state_.newProtocol = true;
  const std::uint8_t ackCode = v2 ? kCodeAckV2 : kCodeAck;
  const std::uint8_t address = p.size() > 1 ? p[1] : 0;
  const auto ack = [&](std::uint8_t status) {
    return std::vector<std::uint8_t>{ackCode, code, address, status};
  };

  if (code == kCodeReadValue || code == kCodeReadValueV2) {
    const auto reg = state_.registers.find(address);
    std::uint8_t status = kStatusOk;
    // With refuseReads set, even to kStatusOk, the read is refused, because the check below also
    // tests the option: a status of 0 gives ack(0) instead of the value.
    if (p.size() != 2) status = kStatusProtocolParameter;
    else if (options_.refuseReads) status = static_cast<std::uint8_t>(*options_.refuseReads);
    else if (reg == state_.registers.end()) status = kStatusInvalidAddress;
    if (status != kStatusOk || options_.refuseReads) {
      ++state_.readsRefused;
      return ack(status);
    }
    ++state_.readsAnswered;
    std::vector<std::uint8_t> out{v2 ? kCodeSetValueV2 : kCodeSetValue, address, reg->second.type};
    out.insert(out.end(), reg->second.bytes.begin(), reg->second.bytes.end());
    return out;
  }
  if (code == kCodeSetValue || code == kCodeSetValueV2) {
    // The value starts after code, address and type, so all three must be present.
    if (p.size() < 3) return ack(kStatusProtocolParameter);
    const auto value = p.subspan(3);
    const std::uint8_t status = Write(address, p[2], value);
    state_.writes.push_back(
        RegisterWrite{address, code, p[2], {value.begin(), value.end()}, status});
    return ack(status);
  }
  // The firmware takes requests only; anything else is a code it does not know.
  return ack(kStatusProtocolCode);
}

std::uint8_t SimFirmware::Write(std::uint8_t address, std::uint8_t type,
                                std::span<const std::uint8_t> value) {
  // Checks run in order address, type, length; the first failure is the status that the write log
  // records.
  const auto reg = state_.registers.find(address);
  if (reg == state_.registers.end()) return kStatusInvalidAddress;
  if (type != reg->second.type) return kStatusInvalidType;
  if (type < std::size(kFixedSize) && kFixedSize[type] != 0 && value.size() != kFixedSize[type])
    return kStatusInvalidValue;
  std::vector<std::uint8_t> bytes(value.begin(), value.end());
  switch (address) {
    // Accepted but not stored, so register 0 keeps the identification.
    case 0:
      // A byte string written here is the device's own business (some take
      // their serial number this way); the identification stays.
      return kStatusOk;
    // 65535 means no serial yet and may be replaced once; after that only the same value passes.
    // Example: current 0x0102, wanted 0x0103 gives kStatusInvalidValue unless
    // allowSerialOverwrite.
    case 2: {
      const std::uint16_t current = static_cast<std::uint16_t>(reg->second.bytes[0] | reg->second.bytes[1] << 8);
      const std::uint16_t wanted = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
      // A number once set stays; writing the same number again changes nothing.
      if (current != kNoSerial && wanted != current && !options_.allowSerialOverwrite)
        return kStatusInvalidValue;
      break;
    }
    default:
      break;
  }
  reg->second.bytes = std::move(bytes);
  return kStatusOk;
}

}  // namespace varo::sim

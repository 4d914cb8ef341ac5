#pragma once
// Everything the simulated device did that a test may want to check afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/sim_line.h"

namespace varo::sim {

// Register types by their wire ordinal.
enum RegType : std::uint8_t {
  kBin = 0, kString = 1, kUByte = 2, kSByte = 3, kUInt2 = 4, kSInt2 = 5,
  kUInt4 = 6, kSInt4 = 7, kSingle = 8, kDouble = 9, kBinStream = 10,
};

struct Register {
  RegType type = kUByte;
  std::vector<std::uint8_t> bytes;  // value as it goes on the wire
};

struct RegisterWrite {
  std::uint8_t address = 0;
  std::uint8_t code = 0;  // request code: 0x07 or 0x12
  std::uint8_t type = 0;
  std::vector<std::uint8_t> bytes;
  std::uint8_t status = 0;
};

struct BlockRecord {
  std::uint32_t seq = 0;     // ordinal in the image, 1 = first
  std::uint8_t number = 0;   // number the block carried
  std::string reply;         // "ack", "nak", "resend", "c+ack", "none"
  std::uint32_t speed = 0;
};

struct SimState {
  std::string port;
  bool bootloader = false;
  std::map<std::uint8_t, Register> registers;

  std::vector<RegisterWrite> writes;
  std::uint64_t readsAnswered = 0;
  std::uint64_t readsRefused = 0;
  std::uint64_t framesReceived = 0;
  std::uint64_t framesBad = 0;
  bool newProtocol = false;

  LineSettings line;
  std::vector<LineSettings> linesSeen;
  std::uint64_t resets = 0;
  std::uint64_t resetsIgnored = 0;
  std::optional<LineSettings> resetLine;
  std::optional<LineSettings> blockLine;

  std::uint64_t bootEntries = 0;
  std::uint64_t loginsSent = 0;
  std::uint64_t cSent = 0;
  std::uint64_t wakesSeen = 0;
  std::uint64_t blockTransmissions = 0;
  std::uint64_t blocksReceived = 0;
  std::uint64_t naksSent = 0;
  std::uint64_t resendsSeen = 0;
  std::vector<BlockRecord> blocks;
  bool eot = false;
  std::string outcome = "none";
  std::uint64_t updates = 0;

  std::vector<std::uint8_t> image;
  bool imageDirty = false;
  std::string imagePath;
  std::uint64_t bytesCorrupted = 0;
  std::uint64_t bytesCorruptedIn = 0;  // of the program's bytes, as the device heard them
  std::uint64_t reportsRepeated = 0;   // closing reports sent again for a repeated EOT
  std::uint64_t bytesRead = 0;   // bytes read from the line, heard or not
  std::uint64_t bytesHeard = 0;  // of those, what the device's UART made of them

  bool present = true;      // false while a swap keeps the port without a device
  std::uint64_t swaps = 0;  // fresh devices after a swap
  std::uint64_t generation = 0;
};

// Writes the state as JSON to path (and the image next to it when it changed),
// each through a temporary file and a rename. False when a write failed.
bool WriteStateFiles(SimState& state, const std::string& path);

}  // namespace varo::sim

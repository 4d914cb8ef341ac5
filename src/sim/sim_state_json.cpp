/*
 * Writes a SimState to a JSON file for tests to read and, when the image has changed, writes the
 * image bytes to their own file. Register values are decoded by wire type into numbers, text or
 * spaced hex, and line settings become objects, with absent ones as null. Each file goes to a .tmp
 * sibling that is then renamed over the target, so a reader sees either the old file or the new
 * one. Each call that writes the JSON bumps generation, so a reader can tell a fresh state from
 * the one it read before.
 */
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "package/CRCUnit.h"
#include "sim/sim_state.h"

namespace varo::sim {

namespace {

using nlohmann::json;

// Upper-case hex pairs separated by single spaces: {0x0A, 0xFF} gives "0A FF", and no bytes give
// an empty string.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

template <typename T>
T LittleEndian(const std::vector<std::uint8_t>& b) {
  std::uint64_t v = 0;
  // Byte i goes into bits 8i to 8i+7, so {0x34, 0x12} gives 0x1234; missing bytes count as zero
  // and extra ones are ignored.
  for (std::size_t i = 0; i < sizeof(T) && i < b.size(); ++i) v |= std::uint64_t{b[i]} << (8 * i);
  T out;
  // Copies the first sizeof(T) bytes of v into T, so float and double take the bit pattern rather
  // than a numeric conversion.
  std::memcpy(&out, &v, sizeof(T));
  return out;
}

// The value as a test reads it: numbers as numbers, text as text, bytes as hex.
json Value(std::uint8_t type, const std::vector<std::uint8_t>& b) {
  // Sizes are indexed by RegType. A fixed-size type with the wrong byte count, such as kUInt2 with
  // 3 bytes, comes out as null and is not read short or long.
  static constexpr std::size_t kSize[] = {0, 0, 1, 1, 2, 2, 4, 4, 4, 8};
  if (type >= kUByte && type <= kDouble && b.size() != kSize[type]) return nullptr;
  switch (type) {
    case kString: return std::string(b.begin(), b.end());
    case kUByte: return LittleEndian<std::uint8_t>(b);
    case kSByte: return LittleEndian<std::int8_t>(b);
    case kUInt2: return LittleEndian<std::uint16_t>(b);
    case kSInt2: return LittleEndian<std::int16_t>(b);
    case kUInt4: return LittleEndian<std::uint32_t>(b);
    case kSInt4: return LittleEndian<std::int32_t>(b);
    case kSingle: return LittleEndian<float>(b);
    case kDouble: return LittleEndian<double>(b);
    case kBin:
    case kBinStream: return Hex(b);
    // Type codes outside the enum also come out as null.
    default: return nullptr;
  }
}

json Line(const LineSettings& l) {
  return json{{"speed", l.speed}, {"parity", l.parity}, {"data_bits", l.dataBits},
              {"stop_bits", l.stopBits}, {"raw", l.raw}};
}

// An unset optional setting is written as JSON null.
json Line(const std::optional<LineSettings>& l) { return l ? Line(*l) : json(nullptr); }

bool WriteAtomically(const std::string& path, const void* data, std::size_t size) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty image has no buffer at all; fwrite must not see a null pointer.
  const bool ok = (size == 0 || std::fwrite(data, 1, size, f) == size) && std::fflush(f) == 0;
  std::fclose(f);
  // On any failure the temporary file is removed and the target keeps its old contents.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool WriteStateFiles(SimState& s, const std::string& path) {
  bool ok = true;
  // imageDirty is cleared only when the write succeeds, so a failed image write is tried again on
  // the next call.
  if (s.imageDirty && !s.imagePath.empty()) {
    ok = WriteAtomically(s.imagePath, s.image.data(), s.image.size());
    if (ok) s.imageDirty = false;
  }
  // An empty path writes only the image, and generation does not change.
  if (path.empty()) return ok;
  // generation is bumped before the JSON is built, so it counts every attempt to write the state,
  // including a failed one.
  ++s.generation;

  json registers = json::object();
  for (const auto& [address, reg] : s.registers)
    registers[std::to_string(address)] = Value(reg.type, reg.bytes);
  json writes = json::array();
  for (const auto& w : s.writes)
    writes.push_back({{"address", w.address}, {"code", w.code}, {"type", w.type},
                      {"value", Value(w.type, w.bytes)}, {"hex", Hex(w.bytes)},
                      {"status", w.status}});
  json lines = json::array();
  for (const auto& l : s.linesSeen) lines.push_back(Line(l));
  json blocks = json::array();
  for (const auto& b : s.blocks)
    blocks.push_back({{"seq", b.seq}, {"number", b.number}, {"reply", b.reply}, {"speed", b.speed}});
  // Register 2 is read as a two-byte unsigned value whatever its stored type; if it does not hold
  // exactly 2 bytes, serial is null.
  const auto serial = s.registers.count(2) ? Value(kUInt2, s.registers[2].bytes) : json(nullptr);

  const json j{
      {"generation", s.generation},
      {"port", s.port},
      {"mode", s.bootloader ? "bootloader" : "firmware"},
      {"registers", registers},
      {"serial", serial},
      {"writes", writes},
      {"reads_answered", s.readsAnswered},
      {"reads_refused", s.readsRefused},
      {"frames_received", s.framesReceived},
      {"frames_bad", s.framesBad},
      {"new_protocol", s.newProtocol},
      {"line", Line(s.line)},
      {"lines_seen", lines},
      {"resets", s.resets},
      {"resets_ignored", s.resetsIgnored},
      {"reset_line", Line(s.resetLine)},
      {"block_line", Line(s.blockLine)},
      {"boot_entries", s.bootEntries},
      {"logins_sent", s.loginsSent},
      {"c_sent", s.cSent},
      {"wakes_seen", s.wakesSeen},
      {"block_transmissions", s.blockTransmissions},
      {"blocks_received", s.blocksReceived},
      {"naks_sent", s.naksSent},
      {"resends_seen", s.resendsSeen},
      {"blocks", blocks},
      {"eot", s.eot},
      {"outcome", s.outcome},
      {"updates", s.updates},
      {"swaps", s.swaps},
      {"present", s.present},
      {"image_path", s.imagePath.empty() ? json(nullptr) : json(s.imagePath)},
      {"image_size", s.image.size()},
      {"image_crc32", Crc32(s.image.data(), s.image.size())},
      {"bytes_corrupted", s.bytesCorrupted},
      {"bytes_corrupted_in", s.bytesCorruptedIn},
      {"reports_repeated", s.reportsRepeated},
      {"bytes_read", s.bytesRead},
      {"bytes_heard", s.bytesHeard},
  };
  // Invalid UTF-8, for example in a register string, is replaced instead of making dump throw.
  const std::string text = j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  // The JSON is written even when the image write failed; the result is false if either write
  // failed.
  return WriteAtomically(path, text.data(), text.size()) && ok;
}

}  // namespace varo::sim

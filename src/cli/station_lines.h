#pragma once
// `varo station` on a terminal: one live line per slot on stderr, redrawn in
// place; history lines on stdout go above the block (Clear, print, Redraw).
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "station/station_slot.h"
#include "cli/live_lines.h"

namespace varo::cli {

// A device's or a session's text as one line: control characters (the CR LF
// of "ACK time out \r\n", an escape) become blanks, runs of blanks one.
inline std::string OneLine(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool blank = u < 0x20 || u == 0x7F || c == ' ';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The slot's line: name, state in words, what goes with it.
inline std::string SlotLine(const SlotStatus& s, std::size_t width) {
  std::string line = s.slot + std::string(width > s.slot.size() ? width - s.slot.size() : 0, ' ') + "  ";
  const auto serial = [&s] {
    return !s.serial || *s.serial == 65535 ? std::string("no serial") : "serial " + std::to_string(*s.serial);
  };
  switch (s.state) {
    case SlotState::kEmpty:
      return line + "empty" + (s.error.empty() ? "" : " (" + OneLine(s.error) + ")");
    case SlotState::kChecking:
      return line + "checking" + (s.ident.empty() ? "" : ": " + OneLine(s.ident));
    case SlotState::kUpdating: {
      if (s.progress > 1) return line + "updating: waiting for the bootloader";
      constexpr int kWidth = 30;
      // A session that fails ends its progress at 1 too: only PASS says 100 %.
      const double x = std::clamp(s.progress, 0.0, 0.99);
      const int filled = static_cast<int>(std::lround(x * kWidth));
      return line + "updating [" + std::string(static_cast<std::size_t>(filled), '#') +
             std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] " +
             std::to_string(static_cast<int>(std::lround(x * 100))) + "%";
    }
    case SlotState::kNumbering:
      return line + "numbering";
    case SlotState::kWaitingForLog:
      return line + "waiting for the serial log";
    case SlotState::kNoAnswer:
      return line + "no answer" + (s.error.empty() ? "" : " (" + OneLine(s.error) + ")");
    case SlotState::kPass:
      return line + "PASS " + serial() + " - remove device";
    case SlotState::kFail:
      return line + "FAIL " + OneLine(s.error) + " - remove device";
  }
  return line;
}

// The live block: a line per slot and, while rows wait for the record file,
// a line that says so.
inline std::vector<std::string> BlockLines(const std::vector<SlotStatus>& slots, int recordBehind) {
  std::size_t width = 0;
  for (const auto& s : slots) width = std::max(width, s.slot.size());
  std::vector<std::string> lines;
  for (const auto& s : slots) lines.push_back(SlotLine(s, width));
  if (recordBehind > 0)
    lines.push_back("record behind: " + std::to_string(recordBehind) + " row(s) not yet in the record file");
  return lines;
}

class StationLines {
 public:
  void Update(const std::vector<SlotStatus>& slots, int recordBehind = 0) {
    block_.Show(BlockLines(slots, recordBehind));
  }
  void Clear() { block_.Clear(); }
  void Redraw() { block_.Redraw(); }

 private:
  LiveLines block_;
};

}  // namespace varo::cli

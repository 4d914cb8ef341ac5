#pragma once
// One progress line per port on a terminal's stderr, redrawn in place, for
// `varo update --parallel`. History lines on stdout go above the block: Clear
// it, print, Redraw.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "app/port_outcome.h"
#include "cli/live_lines.h"

namespace varo::cli {

class PortProgressLines {
 public:
  void Update(const std::vector<PortState>& ports) {
    std::vector<std::string> lines;
    std::size_t width = 0;
    for (const auto& p : ports) width = std::max(width, p.port.size());
    for (const auto& p : ports) lines.push_back(Line(p, width));
    block_.Show(std::move(lines));
  }
  void Clear() { block_.Clear(); }
  void Redraw() { block_.Redraw(); }

 private:
  static std::string Line(const PortState& p, std::size_t width) {
    std::string s = p.port + std::string(width - p.port.size(), ' ') + " ";
    if (p.finished) return s + (p.ok ? "done" : "failed");
    if (p.progress > 1) return s + "waiting for the bootloader - turn device power On|Off";
    constexpr int kWidth = 30;
    const double x = std::clamp(p.progress, 0.0, 1.0);
    const int filled = static_cast<int>(std::lround(x * kWidth));
    return s + "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kWidth - filled), ' ') + "] " +
           std::to_string(static_cast<int>(std::lround(x * 100))) + "%";
  }

  LiveLines block_;
};

}  // namespace varo::cli

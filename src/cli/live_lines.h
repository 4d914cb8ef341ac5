#pragma once
// A block of lines on a terminal's stderr, redrawn in place. Lines printed on
// stdout go above the block: Clear it, print, Redraw.
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "serial/visible_text.h"

namespace varo::cli {

class LiveLines {
 public:
  void Show(std::vector<std::string> lines) {
    // Most reports leave every line as it was.
    if (lines == lines_ && drawn_ != 0) return;
    Clear();
    lines_ = std::move(lines);
    Redraw();
  }
  void Clear() {
    if (drawn_ == 0) return;
    // Up to the block's first line, then erase to the end of the screen.
    std::cerr << "\033[" << drawn_ << "A\r\033[J" << std::flush;
    drawn_ = 0;
  }
  void Redraw() {
    if (drawn_ != 0) return;
    for (const auto& line : lines_) std::cerr << "\r\033[K" << wire::VisibleText(line, wire::Breaks::kKeep) << "\n";
    std::cerr << std::flush;
    drawn_ = lines_.size();
  }

 private:
  std::vector<std::string> lines_;
  std::size_t drawn_ = 0;
};

}  // namespace varo::cli

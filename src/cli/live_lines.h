#pragma once
// A block of lines on a terminal's stderr, redrawn in place. Lines printed on
// stdout go above the block: Clear it, print, Redraw.
#include <cstddef>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "serial/visible_text.h"

namespace varo::cli {

// The text cut to at most `columns` characters (UTF-8: a character is a lead
// byte and its continuation bytes).
inline std::string FitColumns(const std::string& text, std::size_t columns) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == columns) return text.substr(0, i);
  }
  return text;
}

class LiveLines {
 public:
  // `size` is asked at each drawing: a terminal may be resized meanwhile.
  explicit LiveLines(std::function<TerminalSize()> size = StderrTerminalSize) : size_(std::move(size)) {}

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
    // A line that wraps, or a block taller than the screen, leaves rows above
    // that the cursor cannot go back to: they would stay as stale lines and
    // the next history line would land among them. So each line keeps to one
    // row and the block to the screen, with one row to spare.
    const TerminalSize t = size_();
    std::vector<std::string> shown = lines_;
    if (t.rows > 1 && shown.size() > static_cast<std::size_t>(t.rows - 1)) {
      const std::size_t keep = static_cast<std::size_t>(t.rows - 2);
      const std::size_t more = shown.size() - keep;
      shown.resize(keep);
      shown.push_back("... " + std::to_string(more) + " more");
    }
    for (const auto& raw : shown) {
      // One row each: a device's line break is shown, not obeyed.
      const std::string line = wire::VisibleText(raw, wire::Breaks::kEscape);
      std::cerr << "\r\033[K" << (t.columns > 1 ? FitColumns(line, static_cast<std::size_t>(t.columns - 1)) : line)
                << "\n";
    }
    std::cerr << std::flush;
    drawn_ = shown.size();
  }

 private:
  std::function<TerminalSize()> size_;
  std::vector<std::string> lines_;
  std::size_t drawn_ = 0;
};

}  // namespace varo::cli

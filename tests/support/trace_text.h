#pragma once
// A port trace as a golden-transcript test compares it: the file's text with the
// time stamps masked, since they vary from run to run and nothing else does.
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace varo::test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string MaskTimes(const std::string& trace) {
  static const std::regex time(R"((  (Wr|Rd) )\d{1,2}:\d\d:\d\d\.\d\d\d( Size))");
  return std::regex_replace(trace, time, "$1H:MM:SS.mmm$3");
}

}  // namespace varo::test

/*
 * Turns the window program's slash options into a CommandLineParams. Each argument is trimmed,
 * upper-cased and looked up in a fixed table of words. A word not in the table, or one seen a
 * second time, sets the help flag and clears the start-up flags gathered so far. "/P", "/SF",
 * "/SP" and "/F" take the next argument whole, and "/F" also gets the current directory put in
 * front of a bare name. The two shorter LoadParams overloads fill fresh fields, and one of them
 * takes the process's own directory.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <filesystem>

#include "platform/utf8_path.h"

namespace varo {

namespace {

// Count stays last: its value sizes the bitset of options already seen, and it stands for no word.
enum class Opt { F, P, Start, AutoClose, Close, LastPort, Search, Question, Help, Serial, SF, SP, Station, Count };

struct Entry {
  const char* word;
  Opt opt;
};

// Thirteen entries, one for each Opt before Count; the words are upper case so they compare equal
// to what Normalise returns.
constexpr std::array<Entry, 13> kOptions = {{
    {"/F", Opt::F},           {"/P", Opt::P},         {"/START", Opt::Start},
    {"/AUTOCLOSE", Opt::AutoClose}, {"/CLOSE", Opt::Close}, {"/LASTPORT", Opt::LastPort},
    {"/SEARCH", Opt::Search}, {"/?", Opt::Question},  {"/HELP", Opt::Help},
    {"/SERIAL", Opt::Serial}, {"/SF", Opt::SF},       {"/SP", Opt::SP},
    {"/STATION", Opt::Station},
}};

// Blanks and control characters off both ends, then upper case.
std::string Normalise(const std::string& s) {
  // Any byte at or below ' ' is trimmed, so tabs, CR and LF go too: "  /f\r" becomes "/F"; the
  // unsigned cast keeps bytes above 0x7F from counting as blanks.
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  std::string out = s.substr(b, e - b);
  // Only ASCII letters change case; other bytes pass through.
  for (auto& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

const Entry* Find(const std::string& param) {
  const std::string word = Normalise(param);
  // A blank or empty argument matches nothing and is treated as an unknown option.
  if (word.empty()) return nullptr;
  for (const auto& e : kOptions)
    if (word == e.word) return &e;
  return nullptr;
}

// parTrySerial, parShowInfo and the four strings are left untouched here.
void ClearStartupFlags(CommandLineParams& p) {
  p.parAutoClose = p.parClose = p.parAutoStart = p.parUseLastPort = p.parSearch = p.parStation = false;
}

}  // namespace

std::string PackageNameFromOption(const std::string& name, const std::string& currentDir, PathStyle style) {
  const bool windows = style == PathStyle::kWindows;
  // Windows: "C:fw.frm" or "\\srv\fw.frm" keeps its form; POSIX: "fw.frm" with currentDir
  // "/home/u" becomes "/home/u/fw.frm".
  const bool hasFolder = windows ? name.find_first_of("\\:") != std::string::npos : name.find('/') != std::string::npos;
  if (hasFolder) return name;
  return currentDir + (windows ? "\\" : "/") + name;
}

void LoadParams(const std::vector<std::string>& args, const std::string& currentDir,
                CommandLineParams& p, PathStyle style) {
  // Every field is reset except parTrySerial, which keeps whatever value it held before the call.
  p.parFileName.clear();
  p.parPortName.clear();
  p.parSerialFile.clear();
  p.parSerialPath.clear();
  ClearStartupFlags(p);
  p.parShowInfo = false;

  std::bitset<static_cast<std::size_t>(Opt::Count)> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const Entry* e = Find(args[i]);
    if (e != nullptr) {
      const auto bit = static_cast<std::size_t>(e->opt);
      // A second "/START" counts as unknown, so it shows the help and clears the flags.
      if (seen[bit]) e = nullptr;  // repeated counts as unknown
      else seen[bit] = true;
    }
    if (e == nullptr) {
      p.parShowInfo = true;
      // Only the flags set before this point are cleared; options that come after it can set them
      // again.
      ClearStartupFlags(p);
      continue;
    }
    // The argument is the next parameter, whole; none after the last.
    auto argument = [&]() -> std::string {
      // When the option is the last argument, its value is empty and nothing further is consumed.
      if (i + 1 >= args.size()) return {};
      // Advancing i makes the value skip option lookup, so "/P /START" takes "/START" as the port
      // name.
      return args[++i];
    };
    switch (e->opt) {
      case Opt::Question:
      case Opt::Help: p.parShowInfo = true; break;
      case Opt::Start: p.parAutoStart = true; break;
      case Opt::AutoClose: p.parAutoClose = true; break;
      case Opt::Close: p.parClose = true; break;
      case Opt::LastPort: p.parUseLastPort = true; break;
      case Opt::Search: p.parSearch = true; break;
      case Opt::Serial: p.parTrySerial = true; break;
      case Opt::Station: p.parStation = true; break;
      case Opt::P: p.parPortName = argument(); break;
      case Opt::SF: p.parSerialFile = argument(); break;
      case Opt::SP: p.parSerialPath = argument(); break;
      // "/F" given last yields an empty name, which has no folder part and so becomes currentDir
      // plus the separator.
      case Opt::F: p.parFileName = PackageNameFromOption(argument(), currentDir, style); break;
      case Opt::Count: break;
    }
  }
}

CommandLineParams LoadParams(const std::vector<std::string>& args, const std::string& currentDir,
                             PathStyle style) {
  CommandLineParams p;
  LoadParams(args, currentDir, p, style);
  return p;
}

CommandLineParams LoadParams(const std::vector<std::string>& args) {
  std::error_code ec;
  // The non-throwing overload is used; on failure the directory is left empty instead of raising
  // an exception.
  const auto cwd = std::filesystem::current_path(ec);
  return LoadParams(args, ec ? std::string() : Utf8FromPath(cwd));
}

const std::string& HelpText() {
  // Built on the first call and then shared by every later call.
  static const std::string text =
      "Comand line parameters:\r\n"
      "Loader.exe [/?] [/f filename] [/p Portname] [/LastPort] [/start] [/AutoClose] [/Close] [/Search]\r\n"
      "       [/?] [/help]  - for help\r\n"
      "       [/f FileName] - input frm-file\r\n"
      "       [/Search]     - start device search\r\n"
      "       [/p port]     - COM-port name\r\n"
      "       [/LastPort]   - use last port name\r\n"
      "       [/start]      - start data transfer\r\n"
      "       [/AutoClose]  - close if data transfer success\r\n"
      "       [/Close]      - always close\r\n"
      "       [/Serial]     - write serial\r\n"
      "       [/sf FileName]- serial log file\r\n"
      "       [/sp Folder]  - folder of serial log file (file name from the device)\r\n";
  return text;
}

}  // namespace varo

#pragma once
// The slash options of the window program.
#include <string>
#include <vector>

namespace varo {

struct CommandLineParams {
  std::string parFileName;    // "/F": package to load
  std::string parPortName;    // "/P"
  std::string parSerialFile;  // "/SF": serial log file
  std::string parSerialPath;  // "/SP": serial log folder
  bool parAutoClose = false;  // "/AUTOCLOSE"
  bool parClose = false;      // "/CLOSE"
  bool parAutoStart = false;  // "/START"
  bool parUseLastPort = false;  // "/LASTPORT"
  bool parSearch = false;     // "/SEARCH"
  bool parStation = false;    // "/STATION": the station view at start-up
  bool parTrySerial = false;  // "/SERIAL"; never cleared by LoadParams
  bool parShowInfo = false;   // "/?", "/HELP", or an unknown or repeated option
};

// How file names are written: a folder part and the separator put between the
// current directory and a bare name. On Windows a name with a backslash or a
// colon ("C:fw.frm", "\\server\fw.frm") has a folder part; elsewhere one with a slash.
enum class PathStyle { kPosix, kWindows };
#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// The "/F" name as the program uses it: a bare name gets `currentDir` and the
// separator in front, a name with a folder part stays as it is.
std::string PackageNameFromOption(const std::string& name, const std::string& currentDir,
                                  PathStyle style = kNativePathStyle);

// Parses the parameters (without the program name) into `params`. `currentDir`
// is put in front of a "/F" name that has no folder part.
void LoadParams(const std::vector<std::string>& args, const std::string& currentDir,
                CommandLineParams& params, PathStyle style = kNativePathStyle);
// The same from fresh fields.
CommandLineParams LoadParams(const std::vector<std::string>& args, const std::string& currentDir,
                             PathStyle style = kNativePathStyle);
// The same with the process's current directory.
CommandLineParams LoadParams(const std::vector<std::string>& args);

// The help box: its caption and its thirteen lines, each ending in CR LF.
inline constexpr const char* kHelpCaption = "Command line parameters";
const std::string& HelpText();

}  // namespace varo

// The operator on POSIX: the account the process runs as.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "record/station.h"

namespace varo::record {

std::string OperatorName() {
  const uid_t uid = geteuid();
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 4096));
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_name != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

}  // namespace varo::record

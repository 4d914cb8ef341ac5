// Which processes hold a device open (from /proc) and the group that owns it.
#include "serial/platform/port_users.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace varo::serial {

namespace {

namespace fs = std::filesystem;

// Only all-digit names in /proc are processes; entries such as self or sys are passed over.
bool IsPid(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

// An unreadable comm file, as for a process that has just exited, gives an empty command.
std::string CommandOf(const fs::path& procDir) {
  std::ifstream in(procDir / "comm");
  std::string command;
  std::getline(in, command);
  return command;
}

bool HoldsDevice(const fs::path& procDir, dev_t device) {
  std::error_code ec;
  // An fd directory that cannot be listed, because it is another user's process or one now gone,
  // ends the loop without a match rather than throwing.
  for (fs::directory_iterator it(procDir / "fd", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // stat() follows the descriptor's link to the open file itself, whatever
    // name it was opened under.
    if (stat(it->path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) return true;
  }
  return false;
}

std::vector<gid_t> ProcessGroups() {
  // The first call only counts and the second fills; a failure leaves none, and the effective
  // group is added since getgroups may omit it.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  const int n = getgroups(static_cast<int>(groups.size()), groups.data());
  groups.resize(static_cast<std::size_t>(std::max(n, 0)));
  groups.push_back(getegid());
  return groups;
}

bool UserListedInGroup(gid_t gid) {
  const passwd* pw = getpwuid(geteuid());
  if (pw == nullptr) return false;
  // On overflow getgrouplist returns -1 and sets count to the number needed, so the second call
  // has room.
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (getgrouplist(pw->pw_name, pw->pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& path) {
  std::vector<PortHolder> holders;
  struct stat target {};
  // A missing path, or one that is no character device, has no holders.
  if (stat(path.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return holders;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsPid(name) || !HoldsDevice(it->path(), target.st_rdev)) continue;
    holders.push_back({static_cast<pid_t>(std::stol(name)), CommandOf(it->path())});
  }
  // /proc gives its entries in no set order, hence the sort.
  std::sort(holders.begin(), holders.end(), [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

DeviceAccess ExamineDeviceAccess(const std::string& path) {
  DeviceAccess access;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return access;
  // Only permission bits stay: 020660 for a character device becomes 0660.
  access.mode = st.st_mode & 07777;
  // A group with no name in the database is shown by its number.
  if (const group* g = getgrgid(st.st_gid)) access.group = g->gr_name;
  else access.group = std::to_string(st.st_gid);
  const auto groups = ProcessGroups();
  access.process_in_group = std::find(groups.begin(), groups.end(), st.st_gid) != groups.end();
  // Carrying the group now implies membership; otherwise the user's listed groups are asked.
  access.user_in_group = access.process_in_group || UserListedInGroup(st.st_gid);
  return access;
}

}  // namespace varo::serial

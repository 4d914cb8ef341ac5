#pragma once
// The machine-wide folder the installed program keeps its serial logs in:
// every technician of the station can write there, unlike the program's folder.
#include <string>

namespace varo {

// The folder with a separator at its end. Linux: fixed when the program is
// built (the Debian package makes it, setgid, for its group); Windows: under
// the ProgramData known folder (the setup program makes it, modifiable by Users).
// Empty when the system does not tell.
std::string MachineSerialFolder();

// Whether a file can be made in folder now: a build tree or a portable copy,
// not C:\Program Files or /usr/bin for an ordinary user. Tried, not guessed
// from modes, so ACLs, read-only mounts and ownership all count.
bool FolderWritable(const std::string& folder);

}  // namespace varo

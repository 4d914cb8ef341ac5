#pragma once
// A record server named by a libpq connection string ("postgresql://..." or
// "host=... dbname=..."). A password never travels through it: it is taken
// out, and libpq finds the password in PGPASSWORD or the user's pgpass file.
#include <string>

namespace varo::record {

// True for texts that name a server rather than a file.
bool LooksLikeServer(const std::string& text);

struct ServerAddress {
  std::string conninfo;        // what is handed to libpq: no password
  std::string shown;           // for messages: the same, as key=value pairs
  bool password_removed = false;
};

// Throws RecordError naming the fault for a malformed string, and in a build
// without PostgreSQL support.
ServerAddress ParseServerAddress(const std::string& text);

// The message that goes with password_removed.
std::string PasswordRemovedNote(const ServerAddress& address);

}  // namespace varo::record

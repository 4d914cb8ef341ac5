#pragma once
// A record server named by a libpq connection string ("postgresql://..." or
// "host=... dbname=..."). A password never travels through it: it is taken
// out, and libpq finds the password in PGPASSWORD or the user's pgpass file.
#include <chrono>
#include <string>

namespace varo::record {

// How long one statement or connection attempt may wait for the server before
// the station gives up on it and keeps its rows locally (the setting
// "ProductionRecordServerWait", in seconds).
inline constexpr std::chrono::seconds kDefaultServerWait{10};

// True for texts that name a server rather than a file.
bool LooksLikeServer(const std::string& text);

struct ServerAddress {
  std::string conninfo;        // what is handed to libpq: no password
  std::string shown;           // for messages: the same, as key=value pairs
  bool password_removed = false;
  std::chrono::seconds wait = kDefaultServerWait;
};

// Throws RecordError naming the fault for a malformed string (its message
// never repeats the string's words, which may hold a secret), and in a build
// without PostgreSQL support.
ServerAddress ParseServerAddress(const std::string& text);

// The text with what looks like a secret taken out, for a string libpq cannot
// read: password=/sslpassword= values and a URI's user-info password.
std::string WithoutSecrets(const std::string& text);

// The message that goes with password_removed.
std::string PasswordRemovedNote(const ServerAddress& address);

}  // namespace varo::record

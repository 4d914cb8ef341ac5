// Telling a server's connection string from a file path.
#include "record/server_address.h"

namespace varo::record {

bool LooksLikeServer(const std::string& text) {
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0 ||
         (text.find('=') != std::string::npos && text.find('/') == std::string::npos &&
          text.find('\\') == std::string::npos);
}

std::string PasswordRemovedNote(const ServerAddress& address) {
  return "the record server's connection string held a password; it was taken out and not used (passwords come "
         "only from PGPASSWORD or the pgpass file): " +
         address.shown;
}

}  // namespace varo::record

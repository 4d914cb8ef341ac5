// Telling a server's connection string from a file path.
#include "record/server_address.h"

#include <regex>

namespace varo::record {

bool LooksLikeServer(const std::string& text) {
  // A URI, or libpq's "keyword=value ..." form; a file path starts otherwise.
  static const std::regex kKeywordForm(R"(^\s*[A-Za-z_]+\s*=)");
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0 ||
         std::regex_search(text, kKeywordForm);
}

std::string PasswordRemovedNote(const ServerAddress& address) {
  return "the record server's connection string held a password; it was taken out and not used (passwords come "
         "only from PGPASSWORD or the pgpass file): " +
         address.shown;
}

}  // namespace varo::record

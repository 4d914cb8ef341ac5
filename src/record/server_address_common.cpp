// Telling a server's connection string from a file path; secrets out of texts.
#include "record/server_address.h"

#include <regex>

namespace varo::record {

bool LooksLikeServer(const std::string& text) {
  // A URI, or libpq's "keyword=value ..." form; a file path starts otherwise.
  static const std::regex kKeywordForm(R"(^\s*[A-Za-z_]+\s*=)");
  return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0 ||
         std::regex_search(text, kKeywordForm);
}

std::string WithoutSecrets(const std::string& text) {
  // key=value form: the pair goes, quoted value or not.
  static const std::regex kPair(R"((^|\s+)(ssl)?password\s*=\s*('([^'\\]|\\.)*'?|\S*))", std::regex::icase);
  // URI: the password of user:password@, and password parameters.
  static const std::regex kUserInfo(R"(^(postgres(ql)?://[^:/@?]*):[^@/?]*@)", std::regex::icase);
  static const std::regex kQuery(R"(([?&])(ssl)?password=[^&]*&?)", std::regex::icase);
  std::string out = std::regex_replace(text, kUserInfo, "$1@");
  out = std::regex_replace(out, kQuery, "$1");
  out = std::regex_replace(out, kPair, "");
  while (!out.empty() && (out.back() == '&' || out.back() == '?' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  return out;
}

std::string PasswordRemovedNote(const ServerAddress& address) {
  return "the record server's connection string held a password; it was taken out and not used (passwords come "
         "only from PGPASSWORD or the pgpass file): " +
         address.shown;
}

}  // namespace varo::record

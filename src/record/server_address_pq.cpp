// Connection strings read by libpq itself, the password taken out.
#include <libpq-fe.h>

#include <cctype>
#include <memory>

#include "record/server_address.h"
#include "record/sql_connection.h"

namespace varo::record {

namespace {

// Values with blanks or quotes are quoted as libpq's key=value form wants.
std::string Quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// libpq's parse errors quote the words they stumbled on, and a word may be a
// password: every quoted word but a lone punctuation mark is blanked out.
std::string WithoutQuotedWords(const std::string& message) {
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] != '"') {
      out += message[i];
      continue;
    }
    const std::size_t end = message.find('"', i + 1);
    if (end == std::string::npos) {
      out += "\"...\"";
      break;
    }
    const std::string word = message.substr(i + 1, end - i - 1);
    const bool mark = word.size() == 1 && !std::isalnum(static_cast<unsigned char>(word[0]));
    out += mark ? "\"" + word + "\"" : std::string("\"...\"");
    i = end;
  }
  return out;
}

}  // namespace

ServerAddress ParseServerAddress(const std::string& text) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (options == nullptr) {
    std::string cause = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    throw RecordError("record server: malformed connection string: " + WithoutQuotedWords(cause));
  }
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> guard(options, PQconninfoFree);
  ServerAddress out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string key = o->keyword;
    if (key == "password" || key == "sslpassword") {
      out.password_removed = true;
      continue;
    }
    const std::string pair = key + "=" + Quoted(o->val);
    out.conninfo += (out.conninfo.empty() ? "" : " ") + pair;
  }
  out.shown = out.conninfo.empty() ? std::string("(libpq defaults)") : out.conninfo;
  return out;
}

}  // namespace varo::record

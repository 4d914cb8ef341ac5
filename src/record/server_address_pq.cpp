// Connection strings read by libpq itself, the password taken out.
#include <libpq-fe.h>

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

}  // namespace

ServerAddress ParseServerAddress(const std::string& text) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(text.c_str(), &error);
  if (options == nullptr) {
    std::string cause = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
    throw RecordError("record server: malformed connection string: " + cause);
  }
  std::unique_ptr<PQconninfoOption, void (*)(PQconninfoOption*)> guard(options, PQconninfoFree);
  ServerAddress out;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string key = o->keyword;
    if (key == "password") {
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

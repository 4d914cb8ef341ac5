#pragma once
// Every JSON document varo prints goes out through JsonText: each string (keys
// included) made visible text (its own line breaks kept), so a port path, a slot name or a device's reply
// that is not UTF-8, or holds control characters, shows escaped and never
// aborts the document; and each object carries the contract's `schema`
// version (docs/json.md).
#include <nlohmann/json.hpp>

#include <string>

#include "serial/visible_text.h"

namespace varo::cli {

// Raised when a key, a type or a value of the documented output changes in a
// way a script relying on the last one would notice.
inline constexpr int kJsonSchema = 1;

inline nlohmann::json VisibleJson(const nlohmann::json& j) {
  if (j.is_string()) return wire::VisibleText(j.get_ref<const std::string&>(), wire::Breaks::kKeep);
  if (j.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : j) out.push_back(VisibleJson(e));
    return out;
  }
  if (j.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, value] : j.items()) out[wire::VisibleText(key)] = VisibleJson(value);
    return out;
  }
  return j;
}

// The schema key on an object document, and on each object of an array one.
inline nlohmann::json WithSchema(nlohmann::json j) {
  if (j.is_object()) {
    j["schema"] = kJsonSchema;
  } else if (j.is_array()) {
    for (auto& e : j)
      if (e.is_object()) e["schema"] = kJsonSchema;
  }
  return j;
}

// indent -1: one line (the station's event stream); 2: the other documents.
inline std::string JsonText(const nlohmann::json& j, int indent = 2) {
  return WithSchema(VisibleJson(j)).dump(indent);
}

}  // namespace varo::cli

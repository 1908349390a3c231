#include "lib.h"

#include <nlohmann/json.hpp>

void ClipEntry::serialize(std::string& out) const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["content"] = content;
  j["category"] = category;
  j["cleaned"] = cleaned ? nlohmann::ordered_json(*cleaned) : nlohmann::ordered_json(nullptr);
  j["timestamp"] = timestamp;
  // Contents are valid UTF-8 by the time they get here; replacing keeps a stray byte from ever throwing.
  out += j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

/*
 * Turns JSON values into compact or indented text and parses text back without throwing. The
 * sorted forms first pass the value through to_sorted; the plain forms dump it directly, in
 * insertion order. Each of them replaces invalid UTF-8, so a bad string costs a few characters and
 * not the whole output.
 */
#include "util/json.h"

namespace vantorel {

namespace {
// The inner dump must replace invalid UTF-8 as well: a strict one would throw here, before the
// caller's own dump ran.
nlohmann::json to_sorted(const Json& v) {
  // nlohmann::json keeps object keys in a std::map, so converting sorts them
  // by byte value at every level.
  return nlohmann::json::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}
}  // namespace

std::string dump_sorted(const Json& value) {
  return to_sorted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_sorted_pretty(const Json& value) {
  return to_sorted(value).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
  // With the last argument false, a syntax error gives a discarded value instead of an exception.
  Json out = Json::parse(text.begin(), text.end(), nullptr, false);
  if (out.is_discarded()) return std::nullopt;
  return out;
}

std::string json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a floating point number";
    default: return "a value";
  }
}

}  // namespace vantorel

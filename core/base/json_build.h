#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

// Building and parsing large ordered documents in linear time. An ordered_json object looks a key up
// by scanning its members, so inserting n keys one by one (and the stock parser does just that) costs
// n² comparisons: the monitoring state of a few hundred holdings is such an object.
namespace qv {

// Appends a member without looking for an existing one: the caller guarantees the key is new.
// `object` must be an object.
void json_append(Json& object, std::string key, Json value);

// Parses a JSON text (a leading byte-order mark is skipped) as Json::parse does, with the same
// answer for repeated keys (the first position, the last value), but without the quadratic cost;
// nullopt when the text is not JSON.
std::optional<Json> parse_json_linear(std::string_view text);

}  // namespace qv

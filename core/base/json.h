#pragma once

#include <nlohmann/json.hpp>

namespace qv {

// Files keep the order of their keys, so every document is an ordered_json.
using Json = nlohmann::ordered_json;

}  // namespace qv

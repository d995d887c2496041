#include "core/base/json_build.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

namespace {

using Members = std::vector<std::pair<const std::string, Json>>;

Members& members(Json& object) { return static_cast<Members&>(object.get_ref<Json::object_t&>()); }

// Objects this small are checked for repeated keys by scanning; larger ones through a hash map.
constexpr std::size_t kScanLimit = 16;

// Repeated keys keep their first position and take the last value, as Json::parse gives them.
void merge_repeated_keys(Json& object) {
  Members& m = members(object);
  if (m.size() < 2) return;
  bool repeated = false;
  if (m.size() <= kScanLimit) {
    for (std::size_t i = 1; i < m.size() && !repeated; ++i)
      for (std::size_t k = 0; k < i && !repeated; ++k) repeated = m[i].first == m[k].first;
  } else {
    std::unordered_map<std::string_view, std::size_t> seen;
    seen.reserve(m.size());
    for (const auto& kv : m) repeated = repeated || !seen.emplace(kv.first, 0).second;
  }
  if (!repeated) return;
  Json merged = Json::object();
  std::unordered_map<std::string, std::size_t> at;
  Members& out = members(merged);
  for (auto& kv : m) {
    auto [it, fresh] = at.emplace(kv.first, out.size());
    if (fresh)
      out.emplace_back(kv.first, std::move(kv.second));
    else
      out[it->second].second = std::move(kv.second);
  }
  object = std::move(merged);
}

// Builds the document as the stock parser does, but appends object members instead of looking them up.
class LinearBuilder {
 public:
  explicit LinearBuilder(Json& root) : root_(root) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* obj = put_ref(Json::object());
    stack_.push_back(obj);
    return true;
  }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    merge_repeated_keys(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* arr = put_ref(Json::array());
    stack_.push_back(arr);
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  bool put(Json&& v) {
    put_ref(std::move(v));
    return true;
  }
  Json* put_ref(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent.get_ref<Json::array_t&>().back();
    }
    Members& m = members(parent);
    m.emplace_back(std::move(key_), std::move(v));
    return &m.back().second;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string key_;
  bool failed_ = false;
};

}  // namespace

void json_append(Json& object, std::string key, Json value) {
  members(object).emplace_back(std::move(key), std::move(value));
}

std::optional<Json> parse_json_linear(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Json root;
  LinearBuilder builder(root);
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!ok || builder.failed()) return std::nullopt;
  return root;
}

}  // namespace qv

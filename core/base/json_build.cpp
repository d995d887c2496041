#include "core/base/json_build.h"

#include <charconv>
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

// ---- Writing ----

struct JsonWriter::Library {
  explicit Library(std::string& out)
      : s(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}
  nlohmann::detail::serializer<Json> s;
};

JsonWriter::JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}
JsonWriter::~JsonWriter() = default;

void JsonWriter::line_break(int depth) {
  if (indent_ < 0) return;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::by_library(const Json& v, int depth) {
  if (!library_) library_ = std::make_unique<Library>(out_);
  const unsigned step = indent_ < 0 ? 0 : static_cast<unsigned>(indent_);
  library_->s.dump(v, indent_ >= 0, /*ensure_ascii=*/false, step, step * static_cast<unsigned>(depth));
}

void JsonWriter::string(std::string_view s) {
  // Printable ASCII other than the quote and the backslash is written as it stands; anything else (escapes,
  // UTF-8 to check) is left to the library.
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
      by_library(Json(std::string(s)), 0);
      return;
    }
  }
  out_ += '"';
  out_ += s;
  out_ += '"';
}

void JsonWriter::write(const Json& v, int depth) {
  switch (v.type()) {
    case Json::value_t::object: {
      const auto& members = v.get_ref<const Json::object_t&>();
      if (members.empty()) {
        out_ += "{}";
        return;
      }
      out_ += '{';
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out_ += ',';
        first = false;
        line_break(depth + 1);
        string(key);
        out_ += indent_ < 0 ? ":" : ": ";
        write(member, depth + 1);
      }
      line_break(depth);
      out_ += '}';
      return;
    }
    case Json::value_t::array: {
      const auto& items = v.get_ref<const Json::array_t&>();
      if (items.empty()) {
        out_ += "[]";
        return;
      }
      out_ += '[';
      bool first = true;
      for (const auto& item : items) {
        if (!first) out_ += ',';
        first = false;
        line_break(depth + 1);
        write(item, depth + 1);
      }
      line_break(depth);
      out_ += ']';
      return;
    }
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      out_ += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::null:
      out_ += "null";
      return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char buf[24];
      const auto end = v.is_number_unsigned()
                           ? std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>()).ptr
                           : std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>()).ptr;
      out_.append(buf, end);
      return;
    }
    default:
      by_library(v, depth);  // numbers with a fraction, binary values
  }
}

void JsonWriter::value(const Json& v) { write(v, depth_); }

void JsonWriter::begin_object() {
  out_ += '{';
  open_.push_back(false);
  ++depth_;
}

void JsonWriter::open_member(std::string_view key) {
  if (open_.back()) out_ += ',';
  open_.back() = true;
  line_break(depth_);
  string(key);
  out_ += indent_ < 0 ? ":" : ": ";
}

void JsonWriter::member(std::string_view key, const Json& v) {
  open_member(key);
  write(v, depth_);
}

void JsonWriter::end_object() {
  --depth_;
  if (open_.back()) line_break(depth_);
  out_ += '}';
  open_.pop_back();
}

std::string json_to_text(const Json& v, int indent) {
  std::string out;
  JsonWriter w(out, indent);
  w.value(v);
  return out;
}

}  // namespace qv

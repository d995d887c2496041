#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

// Building, parsing and writing large ordered documents in linear time. An ordered_json object looks a key
// up by scanning its members, so inserting n keys one by one (and the stock parser does just that) costs
// n² comparisons: the monitoring state of a few hundred holdings is such an object.
namespace qv {

// Appends a member without looking for an existing one: the caller guarantees the key is new.
// `object` must be an object.
void json_append(Json& object, std::string key, Json value);

// Parses a JSON text (a leading byte-order mark is skipped) as Json::parse does, with the same
// answer for repeated keys (the first position, the last value), but without the quadratic cost;
// nullopt when the text is not JSON.
std::optional<Json> parse_json_linear(std::string_view text);

// Writes JSON text byte for byte as Json::dump(indent, ' ', false, Json::error_handler_t::replace) does
// (indent < 0: compact), several times faster: plain ASCII text and whole numbers are copied straight to the
// output, everything else goes through the library's own serialiser. An object can also be written member by
// member, when its members are not held in one Json (the monitoring state).
class JsonWriter {
 public:
  // Appends to `out`, which must outlive the writer.
  JsonWriter(std::string& out, int indent);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void value(const Json& v);
  // A string value, as value(Json(s)) writes it, without making the Json.
  void text(std::string_view s) { string(s); }
  // A number value, as value(Json(d)) writes it.
  void number(double d);
  void begin_object();
  void member(std::string_view key, const Json& v);
  void end_object();

 private:
  struct Library;

  void write(const Json& v, int depth);
  void line_break(int depth);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void by_library(const Json& v, int depth);
  void open_member(std::string_view key);

  std::string& out_;
  const int indent_;
  int depth_ = 0;
  // Per object opened with begin_object: whether it has a member yet.
  std::vector<bool> open_;
  std::unique_ptr<Library> library_;  // made on first use
};

// `v` as JsonWriter writes it.
std::string json_to_text(const Json& v, int indent);

// The text of a document in the indented form, made from its compact text (as JsonWriter or Json::dump
// write it, for a document without binary values) by laying the text out again: the same bytes as
// writing the document with that indent, at a fraction of the cost.
std::string json_indent_text(std::string_view compact, int indent);

}  // namespace qv

#pragma once

#include <cstdint>
#include <cstring>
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

// The end of a string written through a pointer. Room is made ahead in one step (the string is resized and
// later cut back to what was written), so a piece then costs a comparison and a copy instead of a capacity
// check, a length count and a call per `+=`.
class TextEnd {
 public:
  explicit TextEnd(std::string& out) : out_(out) {}
  ~TextEnd() { settle(); }
  TextEnd(const TextEnd&) = delete;
  TextEnd& operator=(const TextEnd&) = delete;

  // At least n bytes may be written at at().
  void room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }
  char*& at() { return p_; }
  // These write after room() was made for them.
  void put(char c) { *p_++ = c; }
  void put(std::string_view s) {
    std::memcpy(p_, s.data(), s.size());
    p_ += s.size();
  }
  // Makes room and writes.
  void append(std::string_view s) {
    room(s.size());
    put(s);
  }
  // Cuts the string back to what was written: it may then be written to directly again.
  void settle();

 private:
  void grow(std::size_t n);

  std::string& out_;
  char* p_ = nullptr;  // null when settled
  char* end_ = nullptr;
};

// Writes JSON text byte for byte as Json::dump(indent, ' ', false, Json::error_handler_t::replace) does
// (indent < 0: compact), several times faster: valid UTF-8 text and numbers are written straight to the
// output, everything else (text with bytes that are not UTF-8) goes through the library's own serialiser.
// An object can also be written member by member, when its members are not held in one Json (the
// monitoring state).
class JsonWriter {
 public:
  // Appends to `out`, which must outlive the writer. `out` may be written to directly between calls, but
  // not while a Batch lives.
  JsonWriter(std::string& out, int indent);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // While one lives the writer keeps its room at the end of `out` from call to call: a run of small
  // pieces (a record written field by field) costs a comparison and a copy each.
  class Batch {
   public:
    explicit Batch(JsonWriter& w) : w_(w) { ++w_.batches_; }
    ~Batch() {
      if (--w_.batches_ == 0) w_.end_.settle();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    JsonWriter& w_;
  };

  void value(const Json& v);
  // A string value, as value(Json(s)) writes it, without making the Json.
  void text(std::string_view s);
  // A number value, as value(Json(d)) writes it.
  void number(double d);
  // Bytes written as they stand (structure the caller knows to be right, e.g. `,"qty":`).
  void raw(std::string_view s) {
    end_.append(s);
    done();
  }
  void begin_object();
  void member(std::string_view key, const Json& v);
  void end_object();
  // Whether all written so far parses back to the same values: false once a number that is not finite
  // (written as null), text or a key that is not valid UTF-8 (bad bytes replaced) or a binary value was
  // written.
  bool exact() const { return exact_; }

 private:
  struct Library;

  void done() {
    if (batches_ == 0) end_.settle();
  }
  void write(const Json& v, int depth);
  void line_break(int depth);
  void string(std::string_view s);
  void integer(std::int64_t v);
  void whole(std::uint64_t v);
  void floating(double d);
  void by_library(const Json& v, int depth);
  void open_member(std::string_view key);

  std::string& out_;
  TextEnd end_;
  const int indent_;
  int depth_ = 0;
  int batches_ = 0;
  // Per object opened with begin_object: whether it has a member yet.
  std::vector<bool> open_;
  std::unique_ptr<Library> library_;  // made on first use
  bool exact_ = true;
};

// `v` as JsonWriter writes it.
std::string json_to_text(const Json& v, int indent);

// The text of a document in the indented form, made from its compact text (as JsonWriter or Json::dump
// write it, for a document without binary values) by laying the text out again: the same bytes as
// writing the document with that indent, at a fraction of the cost.
std::string json_indent_text(std::string_view compact, int indent);

}  // namespace qv

#include "core/base/json_build.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

// The scan of string bytes runs for every key and text value: GCC at -O2 leaves it a call otherwise.
#if defined(__GNUC__)
#define QV_JSON_INLINE [[gnu::always_inline]] inline
#else
#define QV_JSON_INLINE inline
#endif

namespace qv {

namespace {

// How a byte of a string is written: as it stands, escaped, or (from 0x80) as part of a UTF-8 sequence
// that is checked first.
enum ByteKind : std::uint8_t { PLAIN, ESCAPED, MULTIBYTE };

constexpr std::array<ByteKind, 256> BYTE_KINDS = [] {
  std::array<ByteKind, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[static_cast<std::size_t>(c)] = c < 0x20 || c == '"' || c == '\\' ? ESCAPED
                                     : c < 0x80                        ? PLAIN
                                                                       : MULTIBYTE;
  return t;
}();

// The number of bytes from p that are written and read as they stand (printable ASCII but the quote and the
// backslash), looked at eight at a time.
QV_JSON_INLINE std::size_t plain_run(const char* p, const char* end) {
  const char* const start = p;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    // The high bit of each byte below 0x20, equal to the quote or the backslash, or from 0x80. A borrow
    // may mark bytes after the first one marked, never one before it.
    auto marked = [&](const char* at) {
      std::uint64_t w;
      std::memcpy(&w, at, 8);
      const std::uint64_t low = w - ONES * 0x20;
      const std::uint64_t quote = (w ^ (ONES * '"')) - ONES;
      const std::uint64_t backslash = (w ^ (ONES * '\\')) - ONES;
      return (((low | quote | backslash) & ~w) | w) & HIGHS;
    };
    if (end - p >= 8) {
      for (; end - p >= 8; p += 8)
        if (const std::uint64_t m = marked(p))
          return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(std::countr_zero(m) / 8);
      if (p == end) return static_cast<std::size_t>(p - start);
      // The last bytes as the end of a word that overlaps the one before (its bytes were plain).
      const auto seen = static_cast<int>(8 - (end - p));
      if (const std::uint64_t m = marked(end - 8) >> (8 * seen) << (8 * seen))
        return static_cast<std::size_t>(end - 8 - start) + static_cast<std::size_t>(std::countr_zero(m) / 8);
      return static_cast<std::size_t>(end - start);
    }
  }
  while (p != end && BYTE_KINDS[static_cast<unsigned char>(*p)] == PLAIN) ++p;
  return static_cast<std::size_t>(p - start);
}

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte from 0x80), 0 when there is
// none: no overlong forms, no surrogates, nothing above U+10FFFF. The library reads and writes exactly these.
std::size_t utf8_sequence(const char* at, const char* stop) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const unsigned char c = *p;
  const auto left = stop - at;
  auto cont = [&](int i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    const bool second = c == 0xE0 ? cont(1, 0xA0) : c == 0xED ? cont(1, 0x80, 0x9F) : cont(1);
    return second && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    const bool second = c == 0xF0 ? cont(1, 0x90) : c == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1);
    return second && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

namespace {

using Members = std::vector<std::pair<const std::string, Json>>;

Members& members(Json& object) { return static_cast<Members&>(object.get_ref<Json::object_t&>()); }

// Objects this small are checked for repeated keys by scanning; larger ones through a hash map.
constexpr std::size_t kScanLimit = 64;

// Keys that differ here differ: their length and their first and last bytes.
std::uint32_t key_mark(const std::string& k) {
  if (k.empty()) return 0;
  return static_cast<std::uint32_t>(k.size()) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(k.front())) << 8 |
         static_cast<unsigned char>(k.back());
}

bool has_repeated_keys(const Members& m) {
  if (m.size() <= kScanLimit) {
    // Keys are compared only with earlier keys of the same mark, and only when the mark's bit in a 64-bit
    // set was taken before.
    std::array<std::uint32_t, kScanLimit> marks;
    std::uint64_t taken = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      const std::uint32_t mark = marks[i] = key_mark(m[i].first);
      const std::uint64_t bit = std::uint64_t{1} << ((mark * 0x9E3779B1u) >> 26);
      if (taken & bit)
        for (std::size_t k = 0; k < i; ++k)
          if (marks[k] == mark && m[k].first == m[i].first) return true;
      taken |= bit;
    }
    return false;
  }
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(m.size());
  for (const auto& kv : m)
    if (!seen.emplace(kv.first, 0).second) return true;
  return false;
}

// Repeated keys keep their first position and take the last value, as Json::parse gives them.
void merge_repeated_keys(Json& object) {
  Members& m = members(object);
  if (m.size() < 2 || !has_repeated_keys(m)) return;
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
  bool text(std::string_view v) { return put(Json(v)); }
  bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) {
    Json* obj = put_ref(Json(Json::value_t::object));
    stack_.push_back(obj);
    if (levels_.size() < stack_.size()) levels_.resize(stack_.size());
    Level& level = levels_[stack_.size() - 1];
    level.direct = level.most > 0;
    if (level.direct) members(*obj).reserve(level.most);
    return true;
  }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    key_view_ = false;
    return true;
  }
  // A key that is valid until its value has been put.
  bool key_view(std::string_view k) {
    viewed_key_ = k;
    key_view_ = true;
    return true;
  }
  bool end_object() {
    Level& level = levels_[stack_.size() - 1];
    Members& m = members(*stack_.back());
    if (!level.direct) {
      m.reserve(level.pending.size());
      for (auto& [k, v] : level.pending) m.emplace_back(std::move(k), std::move(v));
      level.pending.clear();
    }
    level.most = std::max(level.most, m.size());
    merge_repeated_keys(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Json* arr = put_ref(Json(Json::value_t::array));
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
    Level& level = levels_[stack_.size() - 1];
    if (level.direct) {
      Members& m = members(parent);
      if (m.size() < m.capacity()) return &add(m, std::move(v));
      // More members than any object so far at this depth: the rest of this one is gathered aside.
      for (auto& kv : m) level.pending.emplace_back(kv.first, std::move(kv.second));
      m.clear();
      level.direct = false;
    }
    return &add(level.pending, std::move(v));
  }
  template <class List>
  Json& add(List& list, Json&& v) {
    if (key_view_)
      list.emplace_back(std::piecewise_construct, std::forward_as_tuple(viewed_key_),
                        std::forward_as_tuple(std::move(v)));
    else
      list.emplace_back(std::move(key_), std::move(v));
    return list.back().second;
  }

  Json& root_;
  std::vector<Json*> stack_;
  // Per depth of the objects being read (their place in stack_). An object is given room for as many
  // members as the most any object at its depth had so far, and its members go straight in; growing its
  // list would copy every member read so far (its keys are const, so the pairs cannot move). An object
  // with more members, or the first at its depth, gathers them aside and takes them when complete; the
  // list aside keeps its room for the next object at the same depth.
  struct Level {
    std::vector<std::pair<std::string, Json>> pending;
    std::size_t most = 0;
    bool direct = false;
  };
  std::vector<Level> levels_;
  std::string key_;
  std::string_view viewed_key_;
  bool key_view_ = false;
  bool failed_ = false;
};

}  // namespace

void json_append(Json& object, std::string key, Json value) {
  members(object).emplace_back(std::move(key), std::move(value));
}

namespace {

// Reads plain JSON (text that is well-formed UTF-8, numbers that need no overflow check) and hands the
// builder the events the library's parser would. Anything else makes it give up, and the library then
// reads the text: the library's own lexer costs several times more per byte, and the monitoring state is
// read at the start of every cycle.
class PlainParser {
 public:
  PlainParser(std::string_view text, LinearBuilder& out)
      : p_(text.data()), end_(p_ + text.size()), out_(out) {}

  // True when the whole text was read.
  bool run() {
    if (!value(0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  static constexpr int MAX_DEPTH = 64;  // deeper documents are left to the library's iterative parser
  // No number of 18 digits overflows a 64-bit whole number.
  static constexpr std::ptrdiff_t MAX_WHOLE_DIGITS = 18;
  // Every whole number up to 2^53, and every power of ten up to 10^22, is a double.
  static constexpr std::uint64_t MAX_EXACT_MANTISSA = std::uint64_t{1} << 53;
  static constexpr int MAX_EXACT_POWER = 22;
  static constexpr double POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                             1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                             1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool at_digit() const { return p_ != end_ && *p_ >= '0' && *p_ <= '9'; }
  void skip_digits() {
    while (at_digit()) ++p_;
  }
  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool value(int depth) {
    skip_space();
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"': {
        std::string_view s;
        return string(s, value_text_) && out_.text(s);
      }
      case 't':
        return literal("true") && out_.boolean(true);
      case 'f':
        return literal("false") && out_.boolean(false);
      case 'n':
        return literal("null") && out_.null();
      default:
        return number();
    }
  }

  bool object(int depth) {
    if (depth >= MAX_DEPTH) return false;
    ++p_;
    out_.start_object(std::size_t(-1));
    skip_space();
    if (at('}')) {
      ++p_;
      return out_.end_object();
    }
    for (;;) {
      skip_space();
      std::string_view key;
      if (!at('"') || !string(key, key_text_)) return false;
      out_.key_view(key);
      skip_space();
      if (!at(':')) return false;
      ++p_;
      if (!value(depth + 1)) return false;
      skip_space();
      if (at(',')) {
        ++p_;
        continue;
      }
      if (!at('}')) return false;
      ++p_;
      return out_.end_object();
    }
  }

  bool array(int depth) {
    if (depth >= MAX_DEPTH) return false;
    ++p_;
    out_.start_array(std::size_t(-1));
    skip_space();
    if (at(']')) {
      ++p_;
      return out_.end_array();
    }
    for (;;) {
      if (!value(depth + 1)) return false;
      skip_space();
      if (at(',')) {
        ++p_;
        continue;
      }
      if (!at(']')) return false;
      ++p_;
      return out_.end_array();
    }
  }

  // A string as the library reads it: well-formed UTF-8 without control characters, and the escapes of the
  // grammar. Anything else gives up (the library then reports it).
  // `out` is the text itself, or (with escapes) what they decode to, kept in `decoded` until the next string
  // read into it.
  bool string(std::string_view& out, std::string& decoded) {
    const char* start = ++p_;
    bool escaped = false;
    for (;;) {
      p_ += plain_run(p_, end_);
      if (p_ == end_) return false;
      const char c = *p_;
      if (c == '"') break;
      if (c == '\\') {
        if (!escaped) decoded.clear();
        decoded.append(start, p_);
        escaped = true;
        if (!unescape(decoded)) return false;
        start = p_;
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x80) return false;  // a control character
      const std::size_t n = utf8_sequence(p_, end_);
      if (n == 0) return false;
      p_ += n;
    }
    if (escaped) {
      decoded.append(start, p_);
      out = decoded;
    } else {
      out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    }
    ++p_;
    return true;
  }

  // Four hex digits after \u.
  bool hex4(unsigned& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // The escape at p_ (a backslash), appended to `out` as the library decodes it: a surrogate pair makes one
  // character, a lone surrogate is an error.
  bool unescape(std::string& out) {
    ++p_;
    if (p_ == end_) return false;
    const char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    unsigned cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      unsigned low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    auto byte = [&](unsigned b) { out += static_cast<char>(b); };
    if (cp < 0x80) {
      byte(cp);
    } else if (cp < 0x800) {
      byte(0xC0 | (cp >> 6));
      byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      byte(0xE0 | (cp >> 12));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    } else {
      byte(0xF0 | (cp >> 18));
      byte(0x80 | ((cp >> 12) & 0x3F));
      byte(0x80 | ((cp >> 6) & 0x3F));
      byte(0x80 | (cp & 0x3F));
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // The library's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?. Whole numbers are unsigned unless
  // negative; the others are read to the nearest double, as strtod reads them.
  // Digits from p_, added to `m` while it has fewer than 19 (then `m` stops and `many` is set).
  int digits(std::uint64_t& m, bool& many) {
    constexpr std::uint64_t FULL = 1'000'000'000'000'000'000;
    const char* from = p_;
    for (; at_digit(); ++p_) {
      if (m >= FULL)
        many = true;
      else
        m = m * 10 + static_cast<std::uint64_t>(*p_ - '0');
    }
    return static_cast<int>(p_ - from);
  }

  bool number() {
    const char* start = p_;
    const bool negative = at('-');
    if (negative) ++p_;
    if (!at_digit()) return false;
    std::uint64_t m = 0;
    bool many = false;
    if (at('0'))
      ++p_;
    else
      digits(m, many);
    bool whole = true;
    int exponent = 0;
    if (at('.')) {
      ++p_;
      if (!at_digit()) return false;
      exponent = -digits(m, many);
      whole = false;
    }
    if (at('e') || at('E')) {
      ++p_;
      const bool down = at('-');
      if (at('+') || at('-')) ++p_;
      if (!at_digit()) return false;
      std::uint64_t e = 0;
      bool huge = false;
      digits(e, huge);
      many = many || huge || e > 1000;
      exponent += down ? -static_cast<int>(e) : static_cast<int>(e);
      whole = false;
    }
    if (whole) {
      if (p_ - start - (negative ? 1 : 0) > MAX_WHOLE_DIGITS) return false;
      if (negative) return out_.number_integer(-static_cast<std::int64_t>(m));
      return out_.number_unsigned(m);
    }
    static const Json::string_t unused;
    // An exact mantissa and an exact power of ten: one division or multiplication rounds to the nearest
    // double, as strtod does.
    if (!many && m <= MAX_EXACT_MANTISSA && exponent >= -MAX_EXACT_POWER && exponent <= MAX_EXACT_POWER) {
      const auto exact = static_cast<double>(m);
      const double v = exponent < 0 ? exact / POWERS_OF_TEN[-exponent] : exact * POWERS_OF_TEN[exponent];
      return out_.number_float(negative ? -v : v, unused);
    }
    double v = 0;
    const auto [end, error] = std::from_chars(start, p_, v);
    // Out of range (the library refuses an overflow) or anything unexpected: the library decides.
    if (error != std::errc() || end != p_ || !std::isfinite(v)) return false;
    return out_.number_float(v, unused);
  }

  const char* p_;
  const char* end_;
  LinearBuilder& out_;
  // What the escapes of the last key and of the last string value decode to. A key is put as soon as its
  // value starts, before any key inside the value is read.
  std::string key_text_;
  std::string value_text_;
};

}  // namespace

std::optional<Json> parse_json_linear(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  {
    Json root;
    LinearBuilder builder(root);
    if (PlainParser(text, builder).run()) return root;
  }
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

void TextEnd::grow(std::size_t n) {
  const std::size_t used = p_ ? static_cast<std::size_t>(p_ - out_.data()) : out_.size();
  // Ahead by a few hundred bytes at least: the zeros the string is resized with cost less than a step each.
  out_.resize(used + std::max<std::size_t>(n, 512));
  p_ = out_.data() + used;
  end_ = out_.data() + out_.size();
}

void TextEnd::settle() {
  if (!p_) return;
  out_.resize(static_cast<std::size_t>(p_ - out_.data()));
  p_ = end_ = nullptr;
}

struct JsonWriter::Library {
  explicit Library(std::string& out)
      : s(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}
  nlohmann::detail::serializer<Json> s;
};

JsonWriter::JsonWriter(std::string& out, int indent) : out_(out), end_(out), indent_(indent) {}
JsonWriter::~JsonWriter() = default;

void JsonWriter::line_break(int depth) {
  if (indent_ < 0) return;
  const std::size_t spaces = static_cast<std::size_t>(depth) * static_cast<std::size_t>(indent_);
  end_.room(spaces + 1);
  end_.put('\n');
  std::memset(end_.at(), ' ', spaces);
  end_.at() += spaces;
}

void JsonWriter::by_library(const Json& v, int depth) {
  end_.settle();  // the library appends to the string itself
  if (!library_) library_ = std::make_unique<Library>(out_);
  const unsigned step = indent_ < 0 ? 0 : static_cast<unsigned>(indent_);
  library_->s.dump(v, indent_ >= 0, /*ensure_ascii=*/false, step, step * static_cast<unsigned>(depth));
}

namespace {

// The letter of the short escapes the library writes (\b \t \n \f \r \" \\); 0 for \u00XX.
char short_escape(unsigned char c) {
  switch (c) {
    case '\b':
      return 'b';
    case '\t':
      return 't';
    case '\n':
      return 'n';
    case '\f':
      return 'f';
    case '\r':
      return 'r';
    case '"':
      return '"';
    case '\\':
      return '\\';
    default:
      return 0;
  }
}

// The bytes the escapes of `s` add, or nullopt when `s` is not well-formed UTF-8.
std::optional<std::size_t> escaped_extra(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  std::size_t extra = 0;
  for (;;) {
    p += plain_run(p, end);
    if (p == end) return extra;
    const auto c = static_cast<unsigned char>(*p);
    if (BYTE_KINDS[c] == ESCAPED) {
      extra += short_escape(c) ? 1 : 5;
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence(p, end);
    if (n == 0) return std::nullopt;
    p += n;
  }
}

}  // namespace

namespace {

constexpr std::array<char, 200> DIGIT_PAIRS = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The decimal digits of v written at p (room for 20), as to_chars writes them; the end of them.
char* decimal(char* p, std::uint64_t v) {
  static constexpr std::uint64_t POWERS[] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};
  // The number of digits from the number of bits (1233 / 4096 is just above log10(2)), off by one at most.
  const int guess = ((64 - std::countl_zero(v | 1)) * 1233) >> 12;
  const int n = std::max(1, guess + (v >= POWERS[guess] ? 1 : 0));
  char* const end = p + n;
  char* at = end;
  while (v > 0xFFFFFFFFu) {
    at -= 2;
    std::memcpy(at, &DIGIT_PAIRS[static_cast<std::size_t>(v % 100) * 2], 2);
    v /= 100;
  }
  // The rest in 32 bits, where dividing by 100 costs less.
  auto u = static_cast<std::uint32_t>(v);
  while (u >= 100) {
    at -= 2;
    std::memcpy(at, &DIGIT_PAIRS[static_cast<std::size_t>(u % 100) * 2], 2);
    u /= 100;
  }
  if (u >= 10) {
    std::memcpy(at - 2, &DIGIT_PAIRS[static_cast<std::size_t>(u) * 2], 2);
  } else {
    at[-1] = static_cast<char>('0' + u);
  }
  return end;
}

// The same for a signed number (room for 20).
char* decimal(char* p, std::int64_t v) {
  if (v >= 0) return decimal(p, static_cast<std::uint64_t>(v));
  *p++ = '-';
  return decimal(p, std::uint64_t{0} - static_cast<std::uint64_t>(v));
}

}  // namespace

void JsonWriter::string(std::string_view s) {
  const auto extra = escaped_extra(s);
  // Bytes that are not UTF-8 are replaced as the library replaces them.
  if (!extra) {
    exact_ = false;
    by_library(Json(std::string(s)), 0);
    return;
  }
  end_.room(s.size() + *extra + 2);
  end_.put('"');
  if (*extra == 0) {
    end_.put(s);
  } else {
    char*& p = end_.at();
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (BYTE_KINDS[c] != ESCAPED) {
        *p++ = ch;
      } else if (const char e = short_escape(c)) {
        *p++ = '\\';
        *p++ = e;
      } else {
        static constexpr char HEX[] = "0123456789abcdef";
        std::memcpy(p, "\\u00", 4);
        p[4] = HEX[c >> 4];
        p[5] = HEX[c & 0xF];
        p += 6;
      }
    }
  }
  end_.put('"');
}

void JsonWriter::integer(std::int64_t v) {
  end_.room(20);
  end_.at() = decimal(end_.at(), v);
}

void JsonWriter::whole(std::uint64_t v) {
  end_.room(20);
  end_.at() = decimal(end_.at(), v);
}

void JsonWriter::write(const Json& v, int depth) {
  switch (v.type()) {
    case Json::value_t::object: {
      const auto& members = v.get_ref<const Json::object_t&>();
      if (members.empty()) {
        end_.append("{}");
        return;
      }
      end_.append("{");
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) end_.append(",");
        first = false;
        line_break(depth + 1);
        string(key);
        end_.append(indent_ < 0 ? std::string_view(":") : std::string_view(": "));
        write(member, depth + 1);
      }
      line_break(depth);
      end_.append("}");
      return;
    }
    case Json::value_t::array: {
      const auto& items = v.get_ref<const Json::array_t&>();
      if (items.empty()) {
        end_.append("[]");
        return;
      }
      end_.append("[");
      bool first = true;
      for (const auto& item : items) {
        if (!first) end_.append(",");
        first = false;
        line_break(depth + 1);
        write(item, depth + 1);
      }
      line_break(depth);
      end_.append("]");
      return;
    }
    case Json::value_t::string:
      string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      end_.append(v.get<bool>() ? std::string_view("true") : std::string_view("false"));
      return;
    case Json::value_t::null:
      end_.append("null");
      return;
    case Json::value_t::number_integer:
      integer(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      whole(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      floating(v.get<double>());
      return;
    default:
      exact_ = false;
      by_library(v, depth);  // binary values
  }
}

void JsonWriter::value(const Json& v) {
  write(v, depth_);
  done();
}

void JsonWriter::text(std::string_view s) {
  string(s);
  done();
}

void JsonWriter::number(double d) {
  floating(d);
  done();
}

void JsonWriter::floating(double d) {
  // A whole number below 10^15 (most prices in won) is written by the library as its digits and ".0":
  // the same text, without the search for the shortest digits.
  if (std::fabs(d) < 1e15) {
    const auto i = static_cast<std::int64_t>(d);
    if (static_cast<double>(i) == d && !(i == 0 && std::signbit(d))) {
      end_.room(24);
      char* p = decimal(end_.at(), i);
      std::memcpy(p, ".0", 2);
      end_.at() = p + 2;
      return;
    }
  }
  // The library's own conversion, as its serialiser calls it, without setting the serialiser up per number.
  if (!std::isfinite(d)) {
    exact_ = false;
    end_.append("null");
    return;
  }
  constexpr std::size_t ROOM = 64;  // the serialiser's own buffer
  end_.room(ROOM);
  end_.at() = nlohmann::detail::to_chars(end_.at(), end_.at() + ROOM, d);
}

void JsonWriter::begin_object() {
  end_.append("{");
  open_.push_back(false);
  ++depth_;
  done();
}

void JsonWriter::open_member(std::string_view key) {
  if (open_.back()) end_.append(",");
  open_.back() = true;
  line_break(depth_);
  string(key);
  end_.append(indent_ < 0 ? std::string_view(":") : std::string_view(": "));
}

void JsonWriter::member(std::string_view key, const Json& v) {
  open_member(key);
  write(v, depth_);
  done();
}

void JsonWriter::end_object() {
  --depth_;
  if (open_.back()) line_break(depth_);
  end_.append("}");
  open_.pop_back();
  done();
}

namespace {

// The characters of a compact text that its indented form lays out: structure, and the quote that starts a
// string (copied whole).
constexpr std::array<bool, 256> LAYOUT_BYTES = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("\"{}[],:")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

}  // namespace

std::string json_indent_text(std::string_view compact, int indent) {
  if (indent < 0) return std::string(compact);
  std::string out;
  TextEnd end(out);
  const char* p = compact.data();
  const char* const stop = p + compact.size();
  std::size_t depth = 0;
  const auto step = static_cast<std::size_t>(indent);
  // The room kept is never less than the rest of the input and a word: bytes copied as they stand need no
  // check and go eight at a time; a line break and ": " make more room first.
  end.room(compact.size() + compact.size() / 2 + 16);
  char* o = end.at();
  char* limit = out.data() + out.size();  // the room's end: the string is resized to it
  auto keep_room = [&](std::size_t more) {
    const std::size_t need = static_cast<std::size_t>(stop - p) + more + 16;
    if (static_cast<std::size_t>(limit - o) >= need) return;
    // Ahead by half of what is written as well: a text that grows much when laid out (small values deep
    // down) then grows in few steps.
    end.at() = o;
    end.room(need + static_cast<std::size_t>(o - out.data()) / 2);
    o = end.at();
    limit = out.data() + out.size();
  };
  auto line_break = [&] {
    const std::size_t spaces = depth * step;
    keep_room(spaces);
    *o++ = '\n';
    for (std::size_t i = 0; i < spaces; i += 8) std::memcpy(o + i, "        ", 8);
    o += spaces;
  };
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  while (p != stop) {
    const char c = *p;
    switch (c) {
      case '"': {
        // Copied up to the first quote after an even number of backslashes (an odd one escapes it).
        *o++ = *p++;
        for (;;) {
          if constexpr (std::endian::native == std::endian::little) {
            while (stop - p >= 8) {
              std::uint64_t w;
              std::memcpy(&w, p, 8);
              std::memcpy(o, &w, 8);
              const std::uint64_t x = w ^ (ONES * '"');
              if (const std::uint64_t quote = (x - ONES) & ~x & HIGHS) {
                const auto k = static_cast<std::size_t>(std::countr_zero(quote) / 8);
                p += k;
                o += k;
                break;
              }
              p += 8;
              o += 8;
            }
          }
          while (p != stop && *p != '"') *o++ = *p++;
          if (p == stop) break;
          const char* b = p;
          while (b[-1] == '\\') --b;
          *o++ = *p++;
          if ((p - 1 - b) % 2 == 0) break;
        }
        continue;
      }
      case '{':
      case '[':
        if (p + 1 != stop && p[1] == (c == '{' ? '}' : ']')) {  // empty: written as {} and []
          *o++ = *p++;
          *o++ = *p++;
          continue;
        }
        *o++ = *p++;
        ++depth;
        line_break();
        continue;
      case '}':
      case ']':
        if (depth > 0) --depth;
        ++p;
        line_break();
        *o++ = c;
        continue;
      case ',':
        ++p;
        *o++ = ',';
        line_break();
        continue;
      case ':':
        ++p;
        keep_room(2);
        *o++ = ':';
        *o++ = ' ';
        continue;
      default:
        // Numbers and literals are copied as they stand, up to the next character that shapes the layout.
        do *o++ = *p++;
        while (p != stop && !LAYOUT_BYTES[static_cast<unsigned char>(*p)]);
    }
  }
  end.at() = o;
  end.settle();
  return out;
}

std::string json_to_text(const Json& v, int indent) {
  std::string out;
  JsonWriter w(out, indent);
  w.value(v);
  return out;
}

}  // namespace qv

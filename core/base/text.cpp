/*
 * Turns values into text and text into numbers, and fills {name:format} templates from a JSON
 * object. `fill_placeholders` scans a template and passes each field to `format_value`, which
 * parses the format and hands the value to the string, integer or floating-point formatter; these
 * finish in `pad`. The `fmt_` helpers take a shorter path through `format_fixed`. A malformed
 * template or a format that does not suit its value yields nullopt, and the two public template
 * functions then return the fallback or the template itself.
 */
#include "core/base/text.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>

namespace qv {

namespace {

// Puts a comma between groups of three digits of the leading run of digits in `s`.
std::string group_digits(std::string_view s) {
  // Skips a sign, so that it is not counted as a digit. Text without leading digits, such as
  // "inf", comes back unchanged.
  std::size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  std::size_t end = start;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  const std::size_t n = end - start;
  if (n <= 3) return std::string(s);
  std::string out(s.substr(0, start));
  for (std::size_t i = 0; i < n; ++i) {
    // A comma goes in wherever the number of digits left is a multiple of three. "-1234567.89" has
    // n = 7, so commas come before i = 1 and i = 4: "-1,234,567.89".
    if (i && (n - i) % 3 == 0) out += ',';
    out += s[start + i];
  }
  out += s.substr(end);
  return out;
}

std::string non_finite_text(double v) {
  if (std::isnan(v)) return "nan";
  return v < 0 ? "-inf" : "inf";
}

// Shortest round-trip text laid out like a repr: fixed notation for exponents -4..15,
// otherwise d.ddde+XX.
std::string shortest_text(double v) {
  if (!std::isfinite(v)) return non_finite_text(v);
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double. The
  // text is then taken apart into digits and exponent: 1234.5 arrives as "1.2345e+03", giving
  // "12345" and 3.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const bool neg = sci.front() == '-';
  if (neg) sci.remove_prefix(1);
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  std::string out = neg ? "-" : "";
  if (exp >= -4 && exp < 16) {
    if (exp < 0) {
      out += "0.";
      // 0.00012 has digits "12" and exponent -4, so 4 - 1 = 3 zeros follow the point.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else {
      // The integer part has exponent + 1 digits: "12345" with exponent 3 splits after four into
      // "1234.5". Too few digits are filled up with zeros and get ".0", so 1e15 still reads as a
      // fraction type.
      const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, int_len);
        out += '.';
        out += digits.substr(int_len);
      }
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exp < 0 ? "e-" : "e+";
  const int a = exp < 0 ? -exp : exp;
  // The exponent has at least two digits: 1.5e-7 becomes "1.5e-07", and 1e16 becomes "1e+16".
  if (a < 10) out += '0';
  out += std::to_string(a);
  return out;
}

// Fixed notation of the exact binary value, ties to even; no sign handling beyond '-'.
std::string fixed_text(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite_text(v);
  // The limits keep the text within `buf`: the largest double has 309 integer digits, and with a
  // sign, a point and 100 decimals that makes 411 characters.
  if (decimals < 0) decimals = 0;
  if (decimals > 100) decimals = 100;
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  std::string s(buf, static_cast<std::size_t>(res.ptr - buf));
  // A loss that rounds to zero keeps its minus sign where decimals are shown (-0.001 → -0.00, so a
  // loss never reads as +0.00); a whole number shows 0, and negative zero is zero.
  if (!s.empty() && s[0] == '-' && s.find_first_of("123456789") == std::string::npos &&
      (decimals == 0 || !(v < 0)))
    s.erase(0, 1);
  return s;
}

// Cuts after `chars` characters, not bytes. The loop stops at the first byte of the next
// character, so a multi-byte character is not split.
std::string utf8_prefix(std::string_view s, std::size_t chars) {
  std::size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return std::string(s.substr(0, i));
}

// A parsed format, in the order [[fill]align][sign][z][0][width][grouping][.precision][type].
// Zero, or -1 for the precision, means the part was not given. The fill is a string because one
// character may take several bytes.
struct FormatSpec {
  std::string fill = " ";
  char align = 0;  // '<', '>', '=', '^' or 0
  char sign = 0;   // '+', '-', ' ' or 0
  std::size_t width = 0;
  char grouping = 0;  // ',' or '_' or 0
  int precision = -1;
  char type = 0;  // 'f', 'F', 'd', '%', 's' or 0
  bool z = false;  // a result that rounds to zero is shown without a minus sign
};

bool is_align(char c) { return c == '<' || c == '>' || c == '=' || c == '^'; }

std::optional<FormatSpec> parse_format(std::string_view s) {
  FormatSpec sp;
  std::size_t i = 0;
  // The fill may be any one character, including a multi-byte one.
  std::size_t first_len = 1;
  if (!s.empty()) {
    const unsigned char c0 = static_cast<unsigned char>(s[0]);
    // The top bits of the first byte give the character's length in UTF-8: 0xEC >> 4 is 14, so
    // three bytes.
    first_len = c0 < 0x80 ? 1 : (c0 >> 5) == 6 ? 2 : (c0 >> 4) == 14 ? 3 : 4;
  }
  // Tried before a bare alignment, so that an alignment sign can itself be the fill: "<<5" fills
  // with '<' and aligns left.
  if (s.size() > first_len && is_align(s[first_len])) {
    sp.fill = std::string(s.substr(0, first_len));
    sp.align = s[first_len];
    i = first_len + 1;
  } else if (!s.empty() && is_align(s[0])) {
    sp.align = s[0];
    i = 1;
  }
  if (i < s.size() && (s[i] == '+' || s[i] == '-' || s[i] == ' ')) sp.sign = s[i++];
  if (i < s.size() && s[i] == 'z') {
    sp.z = true;
    ++i;
  }
  // "08" means fill with zeros between sign and digits, up to width 8. After an explicit alignment
  // the zero is skipped and the fill stays as it was.
  if (i < s.size() && s[i] == '0') {
    if (!sp.align) {
      sp.fill = "0";
      sp.align = '=';
    }
    ++i;
  }
  std::size_t w = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    w = w * 10 + static_cast<std::size_t>(s[i++] - '0');
    // Checked after each digit, so a long run of digits is refused before `w` can overflow; the
    // precision below is guarded likewise.
    if (w > 1000) return std::nullopt;
  }
  sp.width = w;
  if (i < s.size() && (s[i] == ',' || s[i] == '_')) sp.grouping = s[i++];
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return std::nullopt;
    int p = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      p = p * 10 + (s[i++] - '0');
      if (p > 100) return std::nullopt;
    }
    sp.precision = p;
  }
  if (i < s.size()) {
    const char t = s[i++];
    if (t != 'f' && t != 'F' && t != 'd' && t != '%' && t != 's') return std::nullopt;
    sp.type = t;
  }
  // Leftover text after the type makes the whole format invalid.
  if (i != s.size()) return std::nullopt;
  return sp;
}

// `sign_len` is the number of leading bytes that '=' keeps in front of the fill. The width counts
// characters, not bytes or display columns, and a body that is already wide enough is not cut.
std::string pad(std::string body, const FormatSpec& sp, char default_align, std::size_t sign_len) {
  const std::size_t len = utf8_length(body);
  if (len >= sp.width) return body;
  const std::size_t n = sp.width - len;
  auto fill = [&](std::size_t k) {
    std::string f;
    for (std::size_t j = 0; j < k; ++j) f += sp.fill;
    return f;
  };
  switch (sp.align ? sp.align : default_align) {
    case '<':
      return body + fill(n);
    case '^':
      // With an odd number of fill characters the extra one goes to the right: 3 splits into 1 and
      // 2.
      return fill(n / 2) + body + fill(n - n / 2);
    case '=':
      // "-5" with width 5 and fill "0" becomes "-0005".
      return body.substr(0, sign_len) + fill(n) + body.substr(sign_len);
    default:
      return fill(n) + body;
  }
}

// Sign, grouping and '=' make sense for numbers alone, so they are refused here. A precision
// limits the text to that many characters before it is padded.
std::optional<std::string> format_string(std::string_view s, const FormatSpec& sp) {
  if (sp.type && sp.type != 's') return std::nullopt;
  if (sp.sign || sp.grouping || sp.align == '=') return std::nullopt;
  std::string body = sp.precision >= 0 ? utf8_prefix(s, static_cast<std::size_t>(sp.precision)) : std::string(s);
  return pad(std::move(body), sp, '<', 0);
}

// Takes the digits without a sign and adds it after grouping. Padding comes last, so the fill
// characters get no separators.
std::string apply_sign_group(std::string digits, bool negative, const FormatSpec& sp) {
  if (sp.grouping) {
    digits = group_digits(digits);
    if (sp.grouping == '_')
      for (char& c : digits)
        if (c == ',') c = '_';
  }
  std::string sign = negative ? "-" : sp.sign == '+' ? "+" : sp.sign == ' ' ? " " : "";
  const std::size_t sign_len = sign.size();
  return pad(sign + digits, sp, '>', sign_len);
}

std::optional<std::string> format_int(long long v, const FormatSpec& sp) {
  if (sp.type == 's' || (sp.precision >= 0 && (sp.type == 0 || sp.type == 'd'))) return std::nullopt;
  const bool neg = v < 0;
  std::string digits = std::to_string(v);
  // The sign is removed from the text rather than by negating `v`, which would overflow for the
  // smallest long long.
  if (neg) digits.erase(0, 1);
  return apply_sign_group(std::move(digits), neg, sp);
}

std::optional<std::string> format_double(double v, const FormatSpec& sp) {
  std::string body;
  if (sp.type == 'f' || sp.type == 'F' || sp.type == '%') {
    const int prec = sp.precision >= 0 ? sp.precision : 6;
    // A percentage is scaled before rounding: 0.1234 with ".1%" gives 12.34, then "12.3%".
    body = fixed_text(sp.type == '%' ? v * 100.0 : v, prec);
    // Changes just "inf" and "nan", as fixed notation has no other letters.
    if (sp.type == 'F')
      for (char& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (sp.type == '%') body += '%';
  } else if (sp.type == 0 && sp.precision < 0) {
    body = shortest_text(v);
    if (body == "-0.0") body = "0.0";
  } else {
    return std::nullopt;  // 'd' or 's' on a fraction, or a precision without a type
  }
  // The sign is taken off so that `apply_sign_group` can place it. With 'z', -0.001 at two
  // decimals arrives as "-0.00" and loses its minus: "0.00".
  bool neg = !body.empty() && body[0] == '-';
  if (neg) body.erase(0, 1);
  if (neg && sp.z && body.find_first_of("123456789") == std::string::npos) neg = false;
  return apply_sign_group(std::move(body), neg, sp);
}

// Formats one value with a format the way the templates expect; nullopt when it does not fit.
std::optional<std::string> format_value(const Json& v, std::string_view spec_text) {
  // Without a format anything can be shown. With one, null, arrays and objects are refused below.
  if (spec_text.empty()) return to_text(v);
  auto sp = parse_format(spec_text);
  if (!sp) return std::nullopt;
  switch (v.type()) {
    case Json::value_t::string:
      return format_string(v.get_ref<const std::string&>(), *sp);
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // Such a number does not fit a long long and is formatted as a double, so the type 'd' is
      // refused for it.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return format_double(v.get<double>(), *sp);
      // With a format a boolean counts as 1 or 0: true gives "1" with "d", but "True" without a
      // format.
      const long long n = v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<long long>();
      if (sp->type == 'f' || sp->type == 'F' || sp->type == '%') return format_double(static_cast<double>(n), *sp);
      return format_int(n, *sp);
    }
    case Json::value_t::number_float:
      return format_double(v.get<double>(), *sp);
    default:
      return std::nullopt;
  }
}

}  // namespace

// Strings come back without quotes and null as "-". Arrays and objects become JSON on one line,
// with invalid UTF-8 replaced instead of throwing.
std::string to_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return to_text(v.get<bool>());
    case Json::value_t::number_integer:
      return std::to_string(v.get<long long>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<unsigned long long>());
    case Json::value_t::number_float:
      return shortest_text(v.get<double>());
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "-";
    default:
      return v.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

std::string to_text(double v) { return shortest_text(v); }
std::string to_text(long long v) { return std::to_string(v); }
std::string to_text(bool v) { return v ? "True" : "False"; }

// Surrounding white space is ignored, but the rest must be a number to its end: " 12 " reads as
// 12, while "12abc" and empty text give nullopt.
std::optional<double> parse_number(std::string_view text) {
  std::string s = trim(text);
  std::string_view sv = s;
  bool neg = false;
  // from_chars does not accept a leading '+', so the sign is handled here. It would accept a '-',
  // hence the check for a second sign below, which refuses "+-5".
  if (!sv.empty() && (sv[0] == '+' || sv[0] == '-')) {
    neg = sv[0] == '-';
    sv.remove_prefix(1);
  }
  if (sv.empty() || sv[0] == '+' || sv[0] == '-') return std::nullopt;
  double d = 0;
  auto res = std::from_chars(sv.data(), sv.data() + sv.size(), d, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != sv.data() + sv.size()) {
    // Out of range: overflow reads as infinity, underflow as zero, like a float() would.
    if (res.ec == std::errc::result_out_of_range && res.ptr == sv.data() + sv.size()) {
      const auto e = sv.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && sv.size() > e + 1 && sv[e + 1] == '-';
      d = tiny ? 0.0 : HUGE_VAL;
    } else {
      return std::nullopt;
    }
  }
  return neg ? -d : d;
}

// Booleans count as 1 or 0 and strings are parsed; null, arrays and objects have no number.
std::optional<double> as_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return parse_number(v.get_ref<const std::string&>());
  return std::nullopt;
}

// Groups first and adds the plus last. Zero gets a plus too: -0.4 without decimals rounds to "0"
// and shows as "+0". NaN gets none.
std::string format_fixed(double v, int decimals, bool plus, bool group) {
  std::string s = fixed_text(v, decimals);
  if (group) s = group_digits(s);
  if (plus && (s.empty() || s[0] != '-') && !std::isnan(v)) s.insert(s.begin(), '+');
  return s;
}

// Text that holds a number is shown like one, "1234567" as "1,234,567"; other text is passed
// through unchanged.
std::string fm(const Json& v) {
  if (v.is_null()) return "-";
  if (v.is_string()) {
    auto n = parse_number(v.get_ref<const std::string&>());
    return n ? fmt_whole(*n) : v.get<std::string>();
  }
  auto n = as_number(v);
  return n ? fmt_whole(*n) : to_text(v);
}

std::string fmt_whole(double v) { return format_fixed(v, 0, false, true); }
std::string fmt_signed_whole(double v) { return format_fixed(v, 0, true, true); }
std::string fmt_dec2(double v) { return format_fixed(v, 2); }
std::string fmt_signed_dec2(double v) { return format_fixed(v, 2, true); }
std::string fmt_dec0(double v) { return format_fixed(v, 0); }

std::string fmt_usd(double v, bool plus) {
  if (!std::isfinite(v)) return format_fixed(v, 2);
  const std::string body = format_fixed(std::fabs(v), 2, false, true);
  // A loss that rounds to zero drops its minus here: -0.001 gives "$0.00", or "+$0.00" with
  // `plus`. The test is on the rounded text, not on the value.
  if (v < 0 && body != "0.00") return "-$" + body;
  return (plus ? "+$" : "$") + body;
}

std::string fmt_price(double v, Currency c) { return c == Currency::usd ? fmt_usd(v) : fmt_whole(v); }

const char* currency_unit(Currency c) { return c == Currency::usd ? "$" : "원"; }

// Copies plain text, turns "{{" and "}}" into single braces and replaces each field. One bad field
// gives nullopt for the whole template, so a half-filled text is not returned.
std::optional<std::string> fill_placeholders(std::string_view tmpl, const Json& data, MissingKey missing) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  const std::size_t n = tmpl.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = tmpl[i];
    if (c == '}') {
      if (i + 1 < n && tmpl[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      return std::nullopt;  // a single closing brace
    }
    if (c != '{') {
      // Copies everything up to the next brace in one step.
      const std::size_t next = tmpl.find_first_of("{}", i);
      const std::size_t stop = next == std::string_view::npos ? n : next;
      out.append(tmpl.substr(i, stop - i));
      i = stop;
      continue;
    }
    if (i + 1 < n && tmpl[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    // The field ends at the first closing brace, so a format cannot contain one, not even as its
    // fill.
    const std::size_t close = tmpl.find('}', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view field = tmpl.substr(i + 1, close - i - 1);
    // Nested fields, conversions, indexing and attribute access are not part of the language.
    if (field.find('{') != std::string_view::npos) return std::nullopt;
    const std::size_t colon = field.find(':');
    // Without a colon the length is npos and the whole field is the name. The first colon ends the
    // name, and later ones belong to the format.
    const std::string_view name = field.substr(0, colon);
    if (name.find_first_of("![.") != std::string_view::npos) return std::nullopt;
    const std::string_view format = colon == std::string_view::npos ? std::string_view{} : field.substr(colon + 1);
    // Fields without a name or with digits alone would mean positional arguments, which do not
    // exist here.
    if (name.empty() || name.find_first_not_of("0123456789") == std::string_view::npos) return std::nullopt;
    const Json* value = nullptr;
    // Data that is not an object has no keys, so each name counts as missing.
    if (data.is_object()) {
      auto it = data.find(name);
      if (it != data.end()) value = &*it;
    }
    std::optional<std::string> piece;
    if (value) {
      piece = format_value(*value, format);
    } else if (missing == MissingKey::kEmpty) {
      piece = format_value(Json(""), format);
    } else {
      // The name is put back in braces without its format: "{x:>5}" becomes "{x}" padded on the
      // left to five characters.
      piece = format_value(Json("{" + std::string(name) + "}"), format);
    }
    if (!piece) return std::nullopt;
    out += *piece;
    i = close + 1;
  }
  return out;
}

// Missing keys become empty text. The fallback is used as it stands, without filling in its own
// fields.
std::string fill_template_or(std::string_view tmpl, const Json& data, std::string_view fallback) {
  if (tmpl.empty()) return std::string(fallback);
  auto r = fill_placeholders(tmpl, data, MissingKey::kEmpty);
  return r ? std::move(*r) : std::string(fallback);
}

std::string fill_template_safe(std::string_view tmpl, const Json& data) {
  // With nothing to fill in, the template is returned unscanned, so doubled braces stay doubled.
  if (tmpl.empty() || data.empty() || !data.is_object()) return std::string(tmpl);
  auto r = fill_placeholders(tmpl, data, MissingKey::kKeep);
  return r ? std::move(*r) : std::string(tmpl);
}

// Counts the bytes that start a character; continuation bytes have the form 10xxxxxx and are
// skipped. Invalid UTF-8 is not detected.
std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  // Some character is known not to be white space at this point, so find_last_not_of finds one
  // too.
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Changes A to Z alone, whatever the locale, so the bytes of multi-byte characters stay intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace qv

/*
 * Converts JSON values and numbers to text and trims strings. JSON values reach text through
 * to_text, which fm also calls, while the fmt_ helpers go through format_fixed, so a change there
 * reaches each of them.
 */
#include "core/text.h"

namespace qv {

// A string comes back without quotes and other kinds in their JSON spelling, so a JSON true gives
// "true" while the bool overload gives "True".
std::string to_text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }
std::string to_text(double v) { return Json(v).dump(); }
std::string to_text(long long v) { return std::to_string(v); }
std::string to_text(bool v) { return v ? "True" : "False"; }
std::optional<double> as_number(const Json& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}
std::optional<double> parse_number(std::string_view) { return std::nullopt; }
std::string format_fixed(double v, int, bool, bool) { return std::to_string(v); }
std::string fm(const Json& v) { return to_text(v); }
std::string fmt_whole(double v) { return format_fixed(v, 0, false, true); }
std::string fmt_signed_whole(double v) { return format_fixed(v, 0, true, true); }
std::string fmt_dec2(double v) { return format_fixed(v, 2); }
std::string fmt_signed_dec2(double v) { return format_fixed(v, 2, true); }
std::string fmt_dec0(double v) { return format_fixed(v, 0); }
std::optional<std::string> fill_placeholders(std::string_view tmpl, const Json&, MissingKey) {
  return std::string(tmpl);
}
std::string fill_template_or(std::string_view tmpl, const Json& data, std::string_view fallback) {
  auto r = fill_placeholders(tmpl, data, MissingKey::kEmpty);
  return r ? *r : std::string(fallback);
}
std::string fill_template_safe(std::string_view tmpl, const Json&) { return std::string(tmpl); }
std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  // Blank or empty input ends here, so the search from the end must find a character: "  a b " has
  // b = 2 and its last at 4, giving 3 characters.
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace qv

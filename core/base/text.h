#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

// Value printing, number formats and the placeholder filler shared by every message.
namespace qv {

// Plain text of a value: text unchanged, whole numbers in decimal, other numbers in their
// shortest round-trip form with ".0" on whole values (10.0, 0.1, 1e+16), true/false as
// "True"/"False", null as "-", lists and maps as compact JSON.
std::string to_text(const Json& v);
std::string to_text(double v);
std::string to_text(long long v);
std::string to_text(bool v);

// A value read as a number: numbers as they are, true/false as 1/0, and text that holds a
// number (surrounding blanks allowed, "1e3", "inf"); nullopt for anything else.
std::optional<double> as_number(const Json& v);
std::optional<double> parse_number(std::string_view text);

// Fixed-point formatting of the exact binary value, ties to even (2.5 → "2", 3.125 → "3.12").
// `plus` writes "+" before zero and positive values, `group` puts a comma between groups of
// three digits of the whole part. A negative value that rounds to zero keeps its minus sign when
// decimals are shown (-0.001 → "-0.00"), as Python's format does; with no decimals it is "0".
std::string format_fixed(double v, int decimals, bool plus = false, bool group = false);

// The money and percentage formats of the messages.
std::string fm(const Json& v);                // 82,500; text that is not a number as its own text; null "-"
std::string fmt_whole(double v);              // 82,500  -1,250
std::string fmt_signed_whole(double v);       // +25,000  -3,000  +0
std::string fmt_dec2(double v);               // 8.33  -1.79
std::string fmt_signed_dec2(double v);        // +3.12  -1.79  +0.00
std::string fmt_dec0(double v);               // 30

// The currency of a per-share figure: won are written whole, dollars with their cents.
enum class Currency { krw, usd };
// "$1,234.56", "-$3.00"; with `plus` "+$0.00". A value that rounds to zero cents has no minus sign.
std::string fmt_usd(double v, bool plus = false);
// A per-share figure in its currency: "82,500" (as fmt_whole) or "$180.55".
std::string fmt_price(double v, Currency c);
// The unit a caption names: "원" or "$".
const char* currency_unit(Currency c);

// Fills the placeholders of a message template from a JSON object.
// A field is {key} or {key:format}; "{{" and "}}" stand for literal braces. The format is a
// number format [[fill]align][sign][0][width][,][.precision][type] with type f, %, d, s or
// none (e.g. ".2f", "+.2f", ",.0f", "+,.0f"). A value without a format is printed by to_text.
enum class MissingKey {
  kEmpty,  // a key the data lack prints as empty text (a format on it fails the fill)
  kKeep,   // a key the data lack is written back as "{key}" (a format on it fails the fill)
};
// nullopt when the fill fails: unbalanced braces, an empty or malformed field, a format that
// does not fit the value (".2f" on text), an unknown format.
std::optional<std::string> fill_placeholders(std::string_view tmpl, const Json& data, MissingKey missing);

// The user's message templates: an empty template → `fallback`; missing key → empty text;
// any failure → `fallback`.
std::string fill_template_or(std::string_view tmpl, const Json& data, std::string_view fallback);
// The per-channel templates: an empty template or empty data → the template unchanged;
// missing key → "{key}" kept; any failure → the template unchanged.
std::string fill_template_safe(std::string_view tmpl, const Json& data);

// Number of code points of UTF-8 text (continuation bytes not counted).
std::size_t utf8_length(std::string_view s);

// Surrounding white space (ASCII blanks, tabs, CR, LF, FF, VT) removed.
std::string trim(std::string_view s);
// A-Z to a-z only, whatever the process locale (hosts, header names, hex digests).
std::string ascii_lower(std::string_view s);

}  // namespace qv

#pragma once

#include <concepts>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// One row of the string table: a key with its Korean and English text.
struct StringEntry {
  const char* key;
  const char* ko;
  const char* en;
};

// The whole table, read-only. Texts may hold `{name}` placeholders.
extern const std::span<const StringEntry> STRINGS;

// The entry for `key`, or nullptr when the table lacks it.
const StringEntry* find_string(std::string_view key);

// "ko" or "en"; anything else (empty, "fr", "EN") selects "ko". Safe from any thread.
void set_language(std::string_view lang);
std::string get_language();

// A named value for `t`, written as plain text: text unchanged, whole numbers in
// decimal, true/false as "True"/"False".
class TValue {
 public:
  TValue(const char* s) : text_(s ? s : "") {}
  TValue(std::string s) : text_(std::move(s)) {}
  TValue(std::string_view s) : text_(s) {}
  TValue(bool b) : text_(b ? "True" : "False") {}
  TValue(char) = delete;  // would otherwise print as True
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) TValue(I n) : text_(std::to_string(n)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

using TParams = std::vector<std::pair<std::string, TValue>>;

// The text for `key` in the current language, falling back to Korean and then to the key.
// With named values, every `{name}` is replaced — or, when any placeholder lacks a value,
// none is. Never throws.
std::string t(std::string_view key);
std::string t(std::string_view key, const TParams& params);

}  // namespace qv

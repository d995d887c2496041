#include "core/base/json_io.h"

#include <algorithm>

#include "core/base/atomic_file.h"

namespace qv {

std::string dump_json(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

namespace {

// Line and column (from 1) of the 1-based byte position.
void locate(std::string_view text, JsonParseError& err) {
  err.line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i + 1 < err.byte; ++i) {
    if (text[i] == '\n') {
      ++err.line;
      line_start = i + 1;
    }
  }
  err.column = err.byte == 0 ? 1 : err.byte - line_start;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, JsonParseError* error) {
  const std::size_t skipped = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  try {
    return Json::parse(text.begin() + static_cast<std::ptrdiff_t>(skipped), text.end());
  } catch (const Json::parse_error& e) {
    if (error) {
      JsonParseError& err = *error;
      err = {};
      err.byte = std::min(text.size(), e.byte + skipped);
      locate(text, err);
      // "[json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing
      // object key - invalid literal; last read: '{no'; expected ...": keep the reason, drop the input.
      std::string what = e.what();
      const auto colon = what.find(": ");
      if (colon != std::string::npos) what = what.substr(colon + 2);
      const auto last = what.find("; last read: '");
      if (last != std::string::npos) {
        const auto expected = what.rfind("'; expected ");
        what = what.substr(0, last) +
               (expected != std::string::npos && expected > last ? what.substr(expected + 1) : "");
      }
      err.reason = what;
    }
    return std::nullopt;
  } catch (const Json::exception& e) {
    // A number beyond the range of a double ("number overflow parsing '1e999'") is refused with another
    // kind of exception, which carries no position: the first place the number is written stands for it.
    if (error) {
      JsonParseError& err = *error;
      err = {};
      std::string what = e.what();
      const auto bracket = what.find("] ");
      err.reason = bracket == std::string::npos ? what : what.substr(bracket + 2);
      err.reason = err.reason.substr(0, err.reason.find(" parsing '"));
      const auto open = what.find('\''), close = what.rfind('\'');
      const auto at = open != std::string::npos && close > open ? text.find(what.substr(open + 1, close - open - 1))
                                                                 : std::string_view::npos;
      err.byte = at == std::string_view::npos ? 0 : at + 1;
      locate(text, err);
    }
    return std::nullopt;
  }
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return parse_json(*bytes);
}

void write_json_file(const std::filesystem::path& path, const Json& j) { write_file_direct(path, dump_json(j)); }

void write_json_atomic(const std::filesystem::path& path, const Json& j, const TempFileName& tmp,
                       FileAccess access) {
  write_file_atomic(path, dump_json(j), tmp, access);
}

}  // namespace qv

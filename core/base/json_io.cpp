#include "core/base/json_io.h"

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

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return parse_json(*bytes);
}

void write_json_file(const std::filesystem::path& path, const Json& j) { write_file_direct(path, dump_json(j)); }

void write_json_atomic(const std::filesystem::path& path, const Json& j, const TempFileName& tmp) {
  write_file_atomic(path, dump_json(j), tmp);
}

}  // namespace qv

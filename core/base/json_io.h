#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/atomic_file.h"
#include "core/base/json.h"

// JSON files: UTF-8, indent 2, non-ASCII written as is, key order kept.
namespace qv {

// The text of a document as written to files: indent 2, non-ASCII as is, no trailing line
// feed; integers stay integers and numbers with a fraction keep it (2.0). Invalid UTF-8 in
// strings is replaced by U+FFFD instead of failing.
std::string dump_json(const Json& j);

// Parses text (a leading byte-order mark is skipped); nullopt when it is not JSON.
std::optional<Json> parse_json(std::string_view text);

// Where and why a text is not JSON. Positions count from 1 in the text as given (a byte-order mark
// included); the reason never quotes the text, which may hold secrets.
struct JsonParseError {
  std::size_t byte = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  std::string reason;
};
// As parse_json; on failure `error` (when given) says where parsing stopped.
std::optional<Json> parse_json(std::string_view text, JsonParseError* error);

// The document in a file; nullopt when the file is missing, unreadable or not JSON.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Writes the document directly (no temporary file); throws on failure.
void write_json_file(const std::filesystem::path& path, const Json& j);

// Writes the document through a temporary file in the same directory and one rename
// (see write_file_atomic); throws on failure, leaving the old file untouched.
void write_json_atomic(const std::filesystem::path& path, const Json& j, const TempFileName& tmp = {},
                       FileAccess access = FileAccess::normal);

}  // namespace qv

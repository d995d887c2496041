#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Atomic replacement of a file: write a temporary file beside the target, flush, rename once.
namespace qv {

// Name of the temporary file, which always lies in the target's directory.
struct TempFileName {
  std::string prefix;  // unique names: prefix + random part + suffix
  std::string suffix;
  bool unique = true;  // false: exactly prefix + suffix

  // "." + target file name + "." + random + ".tmp" (the empty default below).
  static TempFileName unique_name(std::string prefix, std::string suffix) { return {std::move(prefix), std::move(suffix), true}; }
  static TempFileName fixed(std::string name) { return {std::move(name), {}, false}; }
};

// Who may read the written file: anyone the directory lets in, or its owner alone (files holding secrets).
enum class FileAccess { normal, owner_only };

// Creates missing parent directories, writes `content` to the temporary file, flushes it to the
// disk (fsync), renames it over `target` in one step and flushes the directory, so that after a
// power loss the target holds the old or the new content, whole. On any failure the temporary file
// is removed and a std::runtime_error (or std::filesystem::filesystem_error) reaches the caller;
// `target` is then untouched. A default TempFileName picks a unique hidden name.
// With FileAccess::owner_only the temporary file is created readable by its owner alone before any
// content goes in, so the target never is readable by others, not even for a moment.
void write_file_atomic(const std::filesystem::path& target, std::string_view content,
                       const TempFileName& tmp = {}, FileAccess access = FileAccess::normal);

// Removes the temporary files of write_file_atomic's unique names (see TempFileName) in `dir` whose
// last change is older than `max_age`: what a write killed half-way left behind. Other files stay;
// failures are ignored. Returns how many were removed.
int remove_stale_temp_files(const std::filesystem::path& dir,
                            std::chrono::seconds max_age = std::chrono::hours(1));
// Whether a file name has the form of a unique temporary name.
bool is_temp_file_name(std::string_view name);

// Tests: called with each path flushed to the disk (the temporary file, then the directory).
void _set_sync_observer(std::function<void(const std::filesystem::path&)> observer);

// Writes `content` to `path` directly (no temporary file), creating missing parents; throws on failure.
void write_file_direct(const std::filesystem::path& path, std::string_view content);

// Whole file as bytes; nullopt when it cannot be read.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// UTF-8 text ↔ filesystem path (portable to Windows, where paths are UTF-16).
std::filesystem::path fs_path(std::string_view utf8);
std::string path_text(const std::filesystem::path& p);

}  // namespace qv

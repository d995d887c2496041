#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

// The per-portfolio configuration document and its table of defaults.
namespace qv {

// A JSON object: every key of DEFAULT plus whatever else the file holds.
using Config = Json;

// The table of defaults, in the order a new file lists the keys. Safe to call at any time.
const Config& default_config();
// The same table (bound at start-up; use default_config() from static initialisers).
extern const Config& DEFAULT;

// What a load found wrong with config.json, for the caller to show or log.
struct ConfigLoadReport {
  // Known keys whose stored value was of the wrong kind or badly formed (a time that is not HH:MM, a
  // number out of its range), in file order; each was read as its default.
  std::vector<std::string> mistyped_keys;
  // Those of mistyped_keys whose value was of the right kind but badly formed.
  std::vector<std::string> malformed_keys;
  // Keys the program does not know, each with the known key nearest to it; they stay in the file.
  struct UnknownKey {
    std::string key, nearest;
  };
  std::vector<UnknownKey> unknown_keys;
  // Why the file could not be used at all (unreadable, not JSON, not an object); empty when it could.
  // Never quotes the file's text.
  std::string error;
  // Where parsing stopped (counted from 1) when the file is not JSON; 0 otherwise.
  std::size_t parse_line = 0;
  std::size_t parse_column = 0;
  std::size_t parse_byte = 0;

  bool damaged() const { return !error.empty(); }
  bool ok() const { return error.empty() && mistyped_keys.empty(); }
  // One line per finding, for a log: "[ERROR] ..." for a damaged file, "[WARN] ..." per mistyped or
  // unknown key.
  std::vector<std::string> messages() const;
  // The same, but a "[WARN] ..." line only the first time this process gives it: a running monitor
  // names a setting once per start, not every cycle.
  std::vector<std::string> messages_once() const;
};

struct LoadedConfig {
  Config config;
  ConfigLoadReport report;
};

// Reads the current portfolio's config.json afresh: missing keys filled from DEFAULT (top
// level only), the manifest and legacy webhook migrations applied, the language set. A known
// key holding a value of the wrong kind is read as its default (the file is not changed) and
// named in the report. A missing file is created with DEFAULT; a damaged file (unreadable, not
// JSON, not an object) gives DEFAULT and is left as it is, the language is then not changed, and
// the report says why. Only a failure to create a missing file throws.
LoadedConfig load_config_report();
// Keys that are read with a default where they are used instead of from DEFAULT; with DEFAULT's they are
// the known keys.
const std::vector<std::string>& point_of_use_keys();
// The known key nearest to `key`: the most shared "_"-separated words, then the smallest edit distance.
std::string nearest_known_key(std::string_view key);
// Sets the language from the config.json at `path` without changing or creating anything; a file that
// cannot be read leaves the language alone.
void apply_language_of_file(const std::filesystem::path& path);
// The document of load_config_report, for callers that do not report problems themselves.
Config load_config();
// Thrown by save_config while config.json exists but cannot be used as a document (unreadable,
// not JSON, not an object), so that defaults are never written over the user's file unasked.
class ConfigFileDamaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
enum class SaveConfigMode { kKeepDamaged, kReplaceDamaged };

// Replaces the current portfolio's config.json atomically (a unique temporary "*.json" file
// beside it, then one rename); throws on failure, leaving the old file untouched. With
// kKeepDamaged (the default) a damaged existing file makes it throw ConfigFileDamaged instead.
void save_config(const Config& config, SaveConfigMode mode = SaveConfigMode::kKeepDamaged);
// Sets the current language from `language` (absent or not text: "ko"); never fails.
void _apply_language(const Config& config);

// Typed reads that fall back to DEFAULT's value when the key is absent or of the wrong kind
// (and to a neutral value for keys DEFAULT does not know). Whole numbers accept a number
// with a zero fraction; numbers accept whole numbers.
bool cfg_bool(const Config& cfg, std::string_view key);
long long cfg_int(const Config& cfg, std::string_view key);
double cfg_double(const Config& cfg, std::string_view key);
std::string cfg_str(const Config& cfg, std::string_view key);
// Keys read with a default at the point of use (not in DEFAULT).
bool cfg_bool(const Config& cfg, std::string_view key, bool fallback);
long long cfg_int(const Config& cfg, std::string_view key, long long fallback);
double cfg_double(const Config& cfg, std::string_view key, double fallback);
std::string cfg_str(const Config& cfg, std::string_view key, std::string_view fallback);
// A map or list: the stored value when it is of DEFAULT's kind, else DEFAULT's value
// (an empty object for unknown keys).
const Json& cfg_object(const Config& cfg, std::string_view key);
const Json& cfg_array(const Config& cfg, std::string_view key);

}  // namespace qv

/*
 * Loads, checks, saves and reads the settings document of a portfolio, measured against one table
 * of defaults. A load corrects the document in memory only: values of a wrong kind or form become
 * their defaults, missing keys are added, and what was found goes into a report that is turned
 * into text when its messages are asked for. The typed getters then look in the given document
 * first and fall back to the same table. A load that can use the file also sets the program's
 * language, which affects the wording of later messages.
 */
#include "core/storage/config.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "core/base/atomic_file.h"
#include "core/base/endpoints.h"
#include "core/base/i18n.h"
#include "core/base/json_io.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/storage/paths.h"

namespace qv {

namespace {

// The maker's former update domain; a stored manifest address on it moves to the current default.
constexpr std::string_view kFormerUpdateDomain = "quorvane.kr";
constexpr const char* kManifestPath = "/download/version.json";

// Holding each default as JSON text lets one constant table carry numbers, text, lists and maps
// alike. The kind a text parses to is also the kind a stored value of that key must have.
struct DefaultEntry {
  const char* key;
  const char* json;  // the default value as JSON text
};

// In the order a new file lists the keys. update_manifest_url is filled in from the endpoints.
constexpr DefaultEntry kDefaults[] = {
    {"webhooks", "[]"},
    {"synology_chat_webhook_url", R"("")"},
    {"default_trailing_pct", "0.1"},
    {"default_stop_loss_pct", "0.08"},
    {"market_open", R"("09:00")"},
    {"market_close", R"("15:30")"},
    {"near_alert_enabled", "true"},
    {"near_alert_distance_pct", "2.0"},
    {"near_alert_cooldown_minutes", "60"},
    {"near_alert_on_transition_only", "false"},
    {"stoploss_near_enabled", "true"},
    {"stoploss_near_distance_pct", "2.0"},
    {"stoploss_near_cooldown_minutes", "180"},
    {"price_fail_alert_enabled", "true"},
    {"price_fail_alert_threshold", "3"},
    {"price_fail_alert_daily_once", "true"},
    {"auto_disable_on_alert", "true"},
    {"hourly_summary_enabled", "true"},
    {"hourly_summary_interval_minutes", "60"},
    {"daily_summary_time", R"("15:35")"},
    {"after_close_summary_enabled", "true"},
    {"after_close_summary_time", R"("16:00")"},
    {"startup_notify_enabled", "true"},
    {"adaptive_trailing_enabled", "true"},
    {"adaptive_trailing_factors",
     R"([{"min_profit_pct": 0, "factor": 1.0}, {"min_profit_pct": 20, "factor": 0.7},
         {"min_profit_pct": 50, "factor": 0.5}])"},
    {"risk_high_near_count", "3"},
    {"risk_high_near_exposure_pct", "30"},
    {"adaptive_interval_enabled", "true"},
    {"interval_minutes_market", "30"},
    {"interval_minutes_high_risk", "10"},
    {"interval_minutes_off_market", "120"},
    {"daily_reactivate_enabled", "true"},
    {"daily_reactivate_time", R"("09:01")"},
    {"risk_score_enabled", "true"},
    {"risk_score_weights", R"({"near": 10, "trigger": 25, "concentration": 50, "crash": 20})"},
    {"concentration_warn_enabled", "true"},
    {"concentration_warn_pct", "40.0"},
    {"crash_alert_enabled", "true"},
    {"crash_alert_prevclose_pct", "5.0"},
    {"crash_alert_intraday_pct", "3.0"},
    {"crash_alert_window_minutes", "15"},
    {"crash_alert_cooldown_minutes", "120"},
    {"message_templates_enabled", "false"},
    {"message_templates", R"json({
      "trail_trigger": "[{name}] TRAIL TRIGGER\nPrice: {current_price}\nTrail: {trail_price}\nToStop: {to_trailing:.2f}%",
      "trail_near": "[{name}] TRAIL NEAR\nPrice: {current_price}\nTrail: {trail_price}\nToStop: {to_trailing:.2f}%",
      "stop_trigger": "[{name}] STOP LOSS TRIGGER\nPrice: {current_price}\nStop: {stop_price}\nToSL: {to_sl:.2f}%",
      "stop_near": "[{name}] STOP LOSS NEAR\nPrice: {current_price}\nStop: {stop_price}\nToSL: {to_sl:.2f}%",
      "hourly": "[Portfolio] Hourly Summary\nTotal: {total_value}\nPnL: {total_profit} ({total_profit_pct:.2f}%)\nRisk: {risk_level} ({risk_score})",
      "daily": "[Portfolio] Daily Summary\nTotal: {total_value}\nPnL: {total_profit} ({total_profit_pct:.2f}%)\nRisk: {risk_level} ({risk_score})",
      "after_close": "[Portfolio] After-Close Report\nTotal: {total_value}\nPnL: {total_profit} ({total_profit_pct:.2f}%)\nRisk: {risk_level} ({risk_score})",
      "price_fail": "[{name}] PRICE FETCH FAILED\nCode: {code}.{market}\nAttempts: {attempts}\nLast error: {error}",
      "crash": "[{name}] CRASH ALERT\nPrice: {current_price}\nPrevClose: {prev_close}\nChange: {change_pct:.2f}%"
    })json"},
    {"strategy_presets", R"({
      "Conservative": {"trailing_pct": 0.15, "stop_loss_pct": 0.1, "near_distance_pct": 3.0},
      "Neutral": {"trailing_pct": 0.1, "stop_loss_pct": 0.08, "near_distance_pct": 2.0},
      "Aggressive": {"trailing_pct": 0.07, "stop_loss_pct": 0.06, "near_distance_pct": 1.5}
    })"},
    {"take_profit_enabled", "true"},
    {"take_profit_levels",
     R"([{"profit_pct": 20, "suggest_sell_pct": 30}, {"profit_pct": 35, "suggest_sell_pct": 30},
         {"profit_pct": 50, "suggest_sell_pct": 40}])"},
    {"atr_trailing_enabled", "false"},
    {"atr_period", "14"},
    {"atr_multiplier", "3.0"},
    {"db_enabled", "true"},
    {"db_keep_legacy_files", "true"},
    {"rebalance_enabled", "true"},
    {"rebalance_targets", "{}"},
    {"rebalance_threshold_pct", "0.05"},
    {"rebalance_cooldown_min", "360"},
    {"market_calendar_mode", R"("auto")"},
    {"update_enabled", "true"},
    {"update_auto_check", "true"},
    {"update_manifest_url", R"("")"},
    {"update_auto_min_interval_hours", "6"},
    {"update_verify_ssl", "true"},
    {"notify_weekends", "false"},
    {"notify_holidays", "false"},
    {"notify_time_start", R"("09:00")"},
    {"notify_time_end", R"("16:30")"},
    {"hourly_summary_min_interval_minutes", "15"},
    {"font_scale", "1"},
    {"language", R"("ko")"},
};

Config build_defaults() {
  Config d = Config::object();
  for (const auto& e : kDefaults) d[e.key] = Json::parse(e.json);
  // Joined at run time because the base address comes from a function call; this overwrites the
  // table's entry, which only fixes the key's place.
  d["update_manifest_url"] = endpoints().update_base + kManifestPath;
  return d;
}

// The JSON library keeps signed, unsigned and floating numbers as different types. Comparing types
// alone would refuse 2 where the default is 2.0, so all numbers count as one kind here.
bool same_kind(const Json& value, const Json& def) {
  if (def.is_number()) return value.is_number();
  return value.type() == def.type();
}

// The pointer leads into `cfg` and is good only while that document lives and is not changed. A
// key that is present with a JSON null gives a pointer to that null, not nullptr, so callers still
// test the kind.
const Json* find_key(const Config& cfg, std::string_view key) {
  if (!cfg.is_object()) return nullptr;
  auto it = cfg.find(key);
  return it == cfg.end() ? nullptr : &*it;
}

const Json* find_default(std::string_view key) { return find_key(default_config(), key); }

// Nothing is rounded: 60 and 60.0 give 60, while 60.5 gives nullopt and the caller takes its
// fallback. The bounds lie just inside the 64-bit range (about 9.22e18), as casting a larger
// double would be undefined.
std::optional<long long> as_whole(const Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // Only a zero fraction inside the range of a whole number counts (NaN fails both tests).
    if (d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d)) return static_cast<long long>(d);
  }
  return std::nullopt;
}

// What a value of the right kind must also be; a value breaking it is read as the default.
enum class ValueRule { kClockTime, kFraction, kPositive, kNotNegative };

struct RuleEntry {
  const char* key;
  ValueRule rule;
};

// A key without an entry here is checked for its kind only. follows() reads the value by its rule,
// so a key given kClockTime must have a text default and a key given one of the other rules a
// numeric one.
constexpr RuleEntry kRules[] = {
    {"market_open", ValueRule::kClockTime},
    {"market_close", ValueRule::kClockTime},
    {"daily_summary_time", ValueRule::kClockTime},
    {"after_close_summary_time", ValueRule::kClockTime},
    {"daily_reactivate_time", ValueRule::kClockTime},
    {"notify_time_start", ValueRule::kClockTime},
    {"notify_time_end", ValueRule::kClockTime},
    {"default_trailing_pct", ValueRule::kFraction},
    {"default_stop_loss_pct", ValueRule::kFraction},
    {"rebalance_threshold_pct", ValueRule::kFraction},
    // An interval of 0 starts the next cycle at once: a stated use, not a mistake.
    {"interval_minutes_market", ValueRule::kNotNegative},
    {"interval_minutes_high_risk", ValueRule::kNotNegative},
    {"interval_minutes_off_market", ValueRule::kNotNegative},
    {"hourly_summary_interval_minutes", ValueRule::kPositive},
    {"price_fail_alert_threshold", ValueRule::kPositive},
    {"atr_period", ValueRule::kPositive},
    {"atr_multiplier", ValueRule::kNotNegative},  // 0 means the usual 3
    {"near_alert_distance_pct", ValueRule::kNotNegative},
    {"near_alert_cooldown_minutes", ValueRule::kNotNegative},
    {"stoploss_near_distance_pct", ValueRule::kNotNegative},
    {"stoploss_near_cooldown_minutes", ValueRule::kNotNegative},
    {"hourly_summary_min_interval_minutes", ValueRule::kNotNegative},
    {"risk_high_near_count", ValueRule::kNotNegative},
    {"risk_high_near_exposure_pct", ValueRule::kNotNegative},
    {"concentration_warn_pct", ValueRule::kNotNegative},
    {"crash_alert_prevclose_pct", ValueRule::kNotNegative},
    {"crash_alert_intraday_pct", ValueRule::kNotNegative},
    {"crash_alert_window_minutes", ValueRule::kNotNegative},
    {"crash_alert_cooldown_minutes", ValueRule::kNotNegative},
    {"rebalance_cooldown_min", ValueRule::kNotNegative},
    {"update_auto_min_interval_hours", ValueRule::kNotNegative},
};

const ValueRule* rule_of(std::string_view key) {
  for (const auto& r : kRules)
    if (key == r.key) return &r.rule;
  return nullptr;
}

// One or two digits with blanks around them, in [0, max].
bool clock_part(std::string_view part, int max) {
  const std::string p = trim(part);
  // These tests also protect the conversion below: std::stoi throws on text without digits or on a
  // number too large, and it would accept a sign such as "+9".
  if (p.empty() || p.size() > 2 ||
      !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoi(p) <= max;
}

// The value must already have passed same_kind() against its default, because reading text from a
// number, or a number from text, makes the JSON library throw.
bool follows(const Json& v, ValueRule rule) {
  switch (rule) {
    case ValueRule::kClockTime: {
      const std::string& text = v.get_ref<const std::string&>();
      const std::size_t colon = text.find(':');
      // Exactly one colon is allowed. "9:5" and " 09 : 30 " pass; "09:00:00" fails on the second
      // colon, "24:00" on the hour limit and "0900" for want of a colon.
      return colon != std::string::npos && text.find(':', colon + 1) == std::string::npos &&
             clock_part(std::string_view(text).substr(0, colon), 23) &&
             clock_part(std::string_view(text).substr(colon + 1), 59);
    }
    case ValueRule::kFraction:
      // Both ends are excluded: 0.1 passes as ten percent, while 0, 1 and 10 are refused, so a
      // percentage typed as 10 is read as the default instead of as a thousand percent.
      return std::isfinite(v.get<double>()) && v.get<double>() > 0 && v.get<double>() < 1;
    case ValueRule::kPositive:
      return std::isfinite(v.get<double>()) && v.get<double>() > 0;
    case ValueRule::kNotNegative:
      return std::isfinite(v.get<double>()) && v.get<double>() >= 0;
  }
  return true;
}

// Gives the key of a translated text, not the text itself; messages() passes it to t() to say
// which form was expected.
const char* rule_kind_key(ValueRule rule) {
  switch (rule) {
    case ValueRule::kClockTime:
      return "kind_clock_time";
    case ValueRule::kFraction:
      return "kind_fraction";
    case ValueRule::kPositive:
      return "kind_positive";
    case ValueRule::kNotNegative:
      return "kind_not_negative";
  }
  return "kind_other";
}

// Empty words are dropped, so "_near__alert" gives "near" and "alert". The loop runs one step past
// the last character to close the final word.
std::vector<std::string> split_words(std::string_view key) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= key.size(); ++i) {
    if (i == key.size() || key[i] == '_') {
      if (i > start) words.emplace_back(key.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

// Counts the fewest insertions, deletions and replacements that turn `a` into `b`, keeping a
// single row of the usual table. After round i, row[j] is the distance between the first i
// characters of `a` and the first j of `b`. For "ab" and "b" the row goes 0 1, then 1 1, then 2 1,
// and the result is 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diag = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is needed once more, as the diagonal of the next column, so it is saved
      // before being overwritten.
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

bool known_key(std::string_view key) {
  if (find_key(default_config(), key)) return true;
  const auto& extra = point_of_use_keys();
  return std::find(extra.begin(), extra.end(), key) != extra.end();
}

}  // namespace

// These keys have no default in the table, so a load neither adds them nor checks their values.
// Listing a key here keeps it from being reported as unknown and lets it be suggested for a
// misspelt one.
const std::vector<std::string>& point_of_use_keys() {
  static const std::vector<std::string> keys = {
      "goal_alert_enabled", "price_history_keep_days", "split_guard_enabled",   "stale_quote_alert_enabled",
      "stale_quote_cycles", "minimize_to_tray",        "desktop_notifications",
  };
  return keys;
}

// Ranks every known key against `key` and keeps the best. For "near_alert_cooldown" the winner is
// "near_alert_cooldown_minutes": three shared words with 17 letters, then 8 edits for the words
// not shared and 8 for the whole keys. For "langage" no word is shared, so the distances decide
// and "language" wins with 1.
std::string nearest_known_key(std::string_view key) {
  std::vector<std::string> candidates;
  for (const auto& [k, v] : default_config().items()) candidates.push_back(k);
  for (const auto& k : point_of_use_keys()) candidates.push_back(k);
  const std::vector<std::string> words = split_words(key);
  // Ranked by shared words, then by the letters in them (so "interval" outweighs "check"), then by the edit
  // distance of the words not shared (what is left to type differently), then by the whole keys' distance.
  using Rank = std::tuple<std::size_t, std::size_t, long long, long long>;
  std::string best;
  Rank best_rank{};
  for (const auto& c : candidates) {
    const std::vector<std::string> theirs = split_words(c);
    std::size_t shared = 0, letters = 0;
    std::string rest_mine, rest_theirs;
    for (const auto& w : words) {
      if (std::find(theirs.begin(), theirs.end(), w) == theirs.end()) {
        rest_mine += w + "_";
        continue;
      }
      ++shared;
      letters += w.size();
    }
    for (const auto& w : theirs)
      if (std::find(words.begin(), words.end(), w) == words.end()) rest_theirs += w + "_";
    // Tuples compare from left to right and larger is better, so the distances are negated. They
    // are made signed first, because negating an unsigned number would wrap to a huge one.
    const Rank rank{shared, letters, -static_cast<long long>(edit_distance(rest_mine, rest_theirs)),
                    -static_cast<long long>(edit_distance(key, c))};
    // The first candidate is taken unconditionally: a key sharing no word has ranks below the
    // all-zero start value and would otherwise never be chosen. On a tie the earlier candidate
    // stays.
    if (best.empty() || rank > best_rank) {
      best = c;
      best_rank = rank;
    }
  }
  return best;
}

const Config& default_config() {
  // Built on the first call, once even with several threads. It is constant and lives until the
  // program ends, so pointers and references into it can be handed out.
  static const Config d = build_defaults();
  return d;
}

const Config& DEFAULT = default_config();

// Tests the kind itself, since apply_language_of_file() passes a document straight from the file,
// before any value has been checked.
void _apply_language(const Config& config) {
  const Json* lang = find_key(config, "language");
  set_language(lang && lang->is_string() ? lang->get<std::string>() : std::string("ko"));
}

namespace {

std::string kind_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return t("kind_null");
    case Json::value_t::boolean:
      return t("kind_bool");
    case Json::value_t::string:
      return t("kind_text");
    case Json::value_t::array:
      return t("kind_list");
    case Json::value_t::object:
      return t("kind_map");
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return t("kind_other");
    // Covers the library's separate signed, unsigned and floating number types.
    default:
      return t("kind_number");
  }
}

}  // namespace

// The lines come in a fixed order: damage, then mistyped keys, then unknown ones. They are worded
// in the language set at the time of the call, except for the reason inside `error`, which was
// worded during the load.
std::vector<std::string> ConfigLoadReport::messages() const {
  std::vector<std::string> out;
  if (damaged()) out.push_back(t("cfg_defaults_used", {{"error", error}}));
  for (const auto& key : mistyped_keys) {
    const Json* d = find_default(key);
    if (!d) continue;
    // Lists and maps are left out of the line, as their text would be too long for a log.
    const bool scalar = !d->is_structured();
    const ValueRule* rule = rule_of(key);
    // Decides what the line says was expected. For market_open, a stored "25:00" is text in the
    // wrong form, so the clock rule is named; a stored 9 is not text at all, so the kind of the
    // default is named.
    const bool malformed =
        rule && std::find(malformed_keys.begin(), malformed_keys.end(), key) != malformed_keys.end();
    out.push_back(t("cfg_mistyped", {{"key", key},
                                     {"kind", malformed ? t(rule_kind_key(*rule)) : kind_name(*d)},
                                     {"default", scalar ? " (" + dump_json(*d) + ")" : std::string()}}));
  }
  for (const auto& u : unknown_keys)
    out.push_back(t("cfg_unknown_key", {{"key", u.key}, {"nearest", u.nearest}}));
  return out;
}

// Remembers whole lines for the life of the process, shared by all reports. The same finding
// worded in another language is therefore a new line and is given again.
std::vector<std::string> ConfigLoadReport::messages_once() const {
  static std::mutex mu;
  static std::set<std::string> given;
  std::vector<std::string> out;
  // Guards `given`, which calls from several threads may share.
  std::lock_guard lk(mu);
  // rfind() from position 0 is a test for the beginning of the line. Lines without the prefix skip
  // the set and are returned on every call, so a translated warning must keep "[WARN] " at its
  // start to be given only once. The set takes a copy before the line is moved out.
  for (auto& line : messages())
    if (line.rfind("[WARN] ", 0) != 0 || given.insert(line).second) out.push_back(std::move(line));
  return out;
}

// Works in stages: a missing, unreadable, unparsable or non-object file returns early with the
// defaults, and only a usable document reaches the checks. There the order matters: wrong values
// are replaced and missing keys added first, so the migrations after them can read their keys
// without testing kinds.
LoadedConfig load_config_report() {
  const std::string path = get_config_path();
  const std::filesystem::path fpath = fs_path(path);
  LoadedConfig out;
  std::error_code ec;
  // An error while looking, such as a folder that may not be entered, does not count as a missing
  // file. It falls through to the read below and is reported there, and no new file is written.
  if (!std::filesystem::exists(fpath, ec) && !ec) {
    out.config = default_config();
    // A command that only reports leaves a portfolio without a file as it is.
    if (!paths_read_only()) save_config(out.config);
    _apply_language(out.config);
    return out;
  }
  // A file written before it was kept private may hold channel secrets: made private, content untouched.
  // Not through a symbolic link: its target may be any file (saving replaces the link by a file of our own).
  if (!std::filesystem::is_symlink(fpath, ec)) platform::restrict_to_owner(fpath);
  // Damaged: defaults, file and language untouched.
  std::optional<std::string> bytes = read_file_bytes(fpath);
  if (!bytes) {
    out.config = default_config();
    out.report.error = t("cfg_unreadable", {{"path", path}});
    return out;
  }
  JsonParseError perr;
  std::optional<Json> doc = parse_json(*bytes, &perr);
  if (!doc) {
    out.config = default_config();
    out.report.error =
        t("cfg_bad_json", {{"line", perr.line},
                           {"column", perr.column},
                           {"byte", perr.byte},
                           // The parser's reason is English text: a Korean reader gets where it stopped only.
                           {"reason", get_language() == "en" ? ": " + perr.reason : std::string()}});
    out.report.parse_line = perr.line;
    out.report.parse_column = perr.column;
    out.report.parse_byte = perr.byte;
    return out;
  }
  if (!doc->is_object()) {
    out.config = default_config();
    out.report.error = t("cfg_not_map", {{"kind", kind_name(*doc)}});
    return out;
  }
  Config cfg = std::move(*doc);
  // Only values are replaced in this loop. Keys are added in a second one, because inserting
  // during the walk could invalidate the iterator.
  for (auto it = cfg.begin(); it != cfg.end(); ++it) {
    const Json* def = find_default(it.key());
    if (!def) {
      // A key read at its point of use passes silently here; the getters that take a fallback test
      // its kind later.
      if (!known_key(it.key())) out.report.unknown_keys.push_back({it.key(), nearest_known_key(it.key())});
      continue;
    }
    const ValueRule* rule = rule_of(it.key());
    const bool right_kind = same_kind(it.value(), *def);
    // The kind is tested first, as follows() requires. With default_trailing_pct, a stored 10 is a
    // number that breaks the rule, so the key enters both lists; a stored "abc" enters
    // mistyped_keys only. Either way the value becomes 0.1.
    if (right_kind && (!rule || follows(it.value(), *rule))) continue;
    out.report.mistyped_keys.push_back(it.key());
    if (right_kind) out.report.malformed_keys.push_back(it.key());
    it.value() = *def;
  }
  // Maps inside the document are not completed: a message_templates holding just "hourly" stays
  // that way.
  for (const auto& [key, def] : default_config().items()) {
    if (!cfg.contains(key)) cfg[key] = def;
  }
  if (cfg["update_manifest_url"].get_ref<const std::string&>().find(kFormerUpdateDomain) != std::string::npos)
    cfg["update_manifest_url"] = default_config()["update_manifest_url"];
  // Turns the older single address into a list entry, but only while the list is empty, so
  // channels already set up are not touched. As the file is not rewritten here, this happens again
  // on each load until the document is saved.
  if (!trim(cfg["synology_chat_webhook_url"].get_ref<const std::string&>()).empty() &&
      cfg["webhooks"].empty()) {
    cfg["webhooks"] = Json::array({Json{{"type", "synology"},
                                        {"name", "Synology Chat"},
                                        {"url", cfg["synology_chat_webhook_url"]},
                                        {"enabled", true}}});
  }
  // Must come before the document is moved out on the next line.
  _apply_language(cfg);
  out.config = std::move(cfg);
  return out;
}

// Drops the report, so a caller sees a damaged file as plain defaults and cannot tell the
// difference.
Config load_config() { return load_config_report().config; }

// A readable JSON object without a text "language" still sets "ko"; the language stays as it was
// only when the file cannot be read, is not JSON or is not an object.
void apply_language_of_file(const std::filesystem::path& path) {
  const std::optional<std::string> bytes = read_file_bytes(path);
  if (!bytes) return;
  const std::optional<Json> doc = parse_json(*bytes, nullptr);
  if (doc && doc->is_object()) _apply_language(*doc);
}

void save_config(const Config& config, SaveConfigMode mode) {
  const std::string path = get_config_path();  // creates the portfolio directory
  std::error_code ec;
  // The existing file is read and parsed before anything is written, so a throw here leaves it as
  // it was. A missing file passes, which lets load_config_report() create the first one;
  // kReplaceDamaged skips the check.
  if (mode == SaveConfigMode::kKeepDamaged && std::filesystem::exists(fs_path(path), ec)) {
    std::optional<Json> doc = read_json_file(fs_path(path));
    if (!doc || !doc->is_object()) throw ConfigFileDamaged("config.json is damaged: " + path);
  }
  // Readable by its owner only: the channels' tokens and mail passwords are in it.
  write_json_atomic(fs_path(path), config, TempFileName::unique_name("tmp", ".json"), FileAccess::owner_only);
}

// This form and the next three only find the table's default and hand it as fallback to the
// overload of the same name, which does the reading. A key whose default is missing or of another
// kind falls back to false, 0 or empty text.
bool cfg_bool(const Config& cfg, std::string_view key) {
  const Json* d = find_default(key);
  return cfg_bool(cfg, key, d && d->is_boolean() ? d->get<bool>() : false);
}

// A load accepts any number for a numeric key, so a fraction can get this far:
// interval_minutes_market stored as 12.5 passes the load but reads as the default 30 here.
long long cfg_int(const Config& cfg, std::string_view key) {
  const Json* d = find_default(key);
  const auto w = d ? as_whole(*d) : std::nullopt;
  return cfg_int(cfg, key, w.value_or(0));
}

double cfg_double(const Config& cfg, std::string_view key) {
  const Json* d = find_default(key);
  return cfg_double(cfg, key, d && d->is_number() ? d->get<double>() : 0.0);
}

std::string cfg_str(const Config& cfg, std::string_view key) {
  const Json* d = find_default(key);
  return cfg_str(cfg, key, d && d->is_string() ? d->get_ref<const std::string&>() : std::string_view{});
}

// Nothing is converted: a stored 1 or "true" is not a boolean and gives the fallback.
bool cfg_bool(const Config& cfg, std::string_view key, bool fallback) {
  const Json* v = find_key(cfg, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

long long cfg_int(const Config& cfg, std::string_view key, long long fallback) {
  const Json* v = find_key(cfg, key);
  const auto w = v ? as_whole(*v) : std::nullopt;
  return w.value_or(fallback);
}

// Only the kind is tested. The ranges in kRules are applied during a load, so a document built or
// changed elsewhere can return a value outside them.
double cfg_double(const Config& cfg, std::string_view key, double fallback) {
  const Json* v = find_key(cfg, key);
  return v && v->is_number() ? v->get<double>() : fallback;
}

std::string cfg_str(const Config& cfg, std::string_view key, std::string_view fallback) {
  const Json* v = find_key(cfg, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

// The reference leads into `cfg`, the default table or the shared empty object. Keep `cfg` alive
// and unchanged while using it; calling this on a temporary document would leave the reference
// dangling.
const Json& cfg_object(const Config& cfg, std::string_view key) {
  static const Json empty = Json::object();
  const Json* v = find_key(cfg, key);
  if (v && v->is_object()) return *v;
  const Json* d = find_default(key);
  return d && d->is_object() ? *d : empty;
}

// The lifetime rule of cfg_object() holds here too. A stored empty list counts as a value:
// take_profit_levels set to [] stays empty and does not bring back the three default levels.
const Json& cfg_array(const Config& cfg, std::string_view key) {
  static const Json empty = Json::array();
  const Json* v = find_key(cfg, key);
  if (v && v->is_array()) return *v;
  const Json* d = find_default(key);
  return d && d->is_array() ? *d : empty;
}

}  // namespace qv

#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alerts/webhook.h"
#include "core/base/json.h"
#include "core/market/stock_master.h"
#include "core/storage/config.h"

// What the settings page shows for a configuration and what its Save writes back. Save takes only
// the controls the user edited, so values the controls cannot show exactly (a near distance of 2.5
// on a whole-number slider) and keys another page changed meanwhile are never overwritten.
namespace qv::settings {

struct SliderSpec {
  std::string_view key;
  std::string_view label;
  int lo, hi, initial;
  std::string_view colour;  // a key of the palette
  bool fraction;            // stored as value ÷ 100, else as the percentage number
};
struct SpinSpec {
  std::string_view key;
  std::string_view label;
  int lo, hi, initial;
};
struct CheckSpec {
  std::string_view key;
  std::string_view label;
};
struct TimeSpec {
  std::string_view key;
  std::string_view label;
  std::string_view initial;
};

extern const std::array<SliderSpec, 4> SLIDERS;
extern const std::array<SpinSpec, 6> SPINS;
extern const std::array<CheckSpec, 10> CHECKS;
extern const std::array<TimeSpec, 5> TIMES;

inline constexpr int KEEP_DAYS_DEFAULT = 365;
inline constexpr int KEEP_DAYS_MIN = 30;
inline constexpr double THRESHOLD_PCT_DEFAULT = 5.0;
inline constexpr int COOLDOWN_DEFAULT = 360;

// Load: the value each control shows.
int slider_value(const Config& cfg,
                 const SliderSpec& s);  // fraction × 100 rounded, percentage cut; missing 0
std::optional<int> spin_value(const Config& cfg, const SpinSpec& s);  // missing: the control keeps its value
bool check_value(const Config& cfg, std::string_view key);            // missing: true
std::string time_value(const Config& cfg, std::string_view key);      // missing: empty
bool chart_expanded_value(const Config& cfg);                         // missing: false
std::string keep_days_text(const Config& cfg);                        // missing: 365
std::string threshold_text(const Config& cfg);  // fraction × 100, one decimal; missing 5.0
std::string cooldown_text(const Config& cfg);   // missing: 360
int font_scale_value(const Config& cfg);        // 1, 2 or 3; missing or other: 2
std::string language_value(const Config& cfg);  // "ko" or "en"; missing: "ko"

// The controls the user edited, with what they hold at Save.
struct Edits {
  std::map<std::string, int> sliders;
  std::map<std::string, std::string> spins;  // the text in the box
  std::map<std::string, bool> checks;        // section 5 and rebalance_enabled
  std::map<std::string, std::string> times;
  std::optional<bool> chart_expanded;
  std::optional<std::string> keep_days, threshold, cooldown;
  std::optional<int> font_scale;
  std::optional<std::string> language;
  bool empty() const;
};

// Writes the edited controls into `cfg`. A spin box that does not hold a whole number in its range
// or a time that does not read as HH:MM refuses the whole save: the message names the field and
// `cfg` is left as it was. Unreadable keep-days, threshold and cooldown texts leave their keys as
// they are.
std::optional<std::string> apply_edits(Config& cfg, const Edits& edits);

// Save's readings of the three entries; nullopt: unreadable, the key stays as it is.
std::optional<int> parse_keep_days(std::string_view text);     // empty 365, at least 30
std::optional<double> parse_threshold(std::string_view text);  // empty 5.0; returns the fraction
std::optional<int> parse_cooldown(std::string_view text);      // empty 360; a decimal is unreadable

// The channels the page lists (the stored items as they are; the legacy Synology address as one
// entry when the list is empty), and the texts of a table row.
std::vector<Json> webhook_items(const Config& cfg);
struct WebhookRow {
  std::string enabled, type, name, url;
};
WebhookRow webhook_row(const Json& item);
// Whether `item` is the channel made from `synology_chat_webhook_url`; deleting it clears that key.
bool is_legacy_item(const Config& cfg, const Json& item);
// The question before deleting a channel: "\"name (type)\" 채널을 삭제하시겠습니까?".
std::string delete_question(const Json& item);
std::string test_result_text(bool ok, const std::string& message);

// Master section texts.
std::string master_summary_text(const MasterStats& s);
std::string master_source_text(const MasterStats& s);
std::string master_failed_text(const std::string& message);

}  // namespace qv::settings

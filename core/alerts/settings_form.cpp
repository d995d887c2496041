/*
 * Translates between the stored configuration and the settings page, in both directions. The value
 * and text functions turn stored values into what a control shows and put a fallback in place of
 * missing or unusable ones. `apply_edits` goes the other way: it checks the typed texts against
 * the tables at the top, collects the changes in a copy and hands the copy over only when nothing
 * was refused. The tables drive both directions, so a key, its range and its label are kept in one
 * place. The last part prepares the webhook rows and the stock master texts.
 */
#include "core/alerts/settings_form.h"

#include <cmath>
#include <limits>

#include "core/base/text.h"
#include "core/market/calendar.h"
#include "core/storage/state.h"

namespace qv::settings {

// The three numbers are lo, hi and initial. The last flag decides the stored form: with true, 10
// on the slider is stored as 0.1; with false, 2 is stored as 2.0.
const std::array<SliderSpec, 4> SLIDERS = {{
    {"default_trailing_pct", "트레일링 기본값 (%)", 3, 20, 10, "red", true},
    {"default_stop_loss_pct", "손절 기본값 (%)", 1, 30, 8, "orange", true},
    {"near_alert_distance_pct", "트레일 근접경고 거리 (%)", 1, 10, 2, "yellow", false},
    {"stoploss_near_distance_pct", "손절 근접경고 거리 (%)", 1, 10, 2, "yellow", false},
}};

// Here lo and hi are limits for refusing: `apply_edits` rejects a value outside them, while a
// slider value is pulled into its range.
const std::array<SpinSpec, 6> SPINS = {{
    {"interval_minutes_market", "장중 기본 주기", 5, 120, 30},
    {"interval_minutes_high_risk", "HIGH 리스크 주기", 1, 30, 10},
    {"interval_minutes_off_market", "장외 주기", 30, 360, 120},
    {"near_alert_cooldown_minutes", "근접경고 쿨다운", 5, 360, 60},
    {"stoploss_near_cooldown_minutes", "손절근접 쿨다운", 5, 720, 180},
    {"hourly_summary_interval_minutes", "1시간요약 간격", 30, 240, 60},
}};

const std::array<CheckSpec, 10> CHECKS = {{
    {"startup_notify_enabled", "시작 안내 메시지"},
    {"near_alert_enabled", "트레일링 근접 경고"},
    {"stoploss_near_enabled", "손절 근접 경고"},
    {"hourly_summary_enabled", "1시간 포트폴리오 요약"},
    {"after_close_summary_enabled", "16:00 상세 리포트"},
    {"auto_disable_on_alert", "알림 후 자동 비활성화"},
    {"daily_reactivate_enabled", "다음날 09:01 자동 재활성화"},
    {"adaptive_trailing_enabled", "가변 트레일링 (Adaptive)"},
    {"adaptive_interval_enabled", "HIGH 리스크 시 주기 자동 단축"},
    {"goal_alert_enabled", "🎯 목표가 도달 알림"},
}};

// The third text also serves as the example in the message that refuses a badly written time.
const std::array<TimeSpec, 5> TIMES = {{
    {"market_open", "장 시작", "09:00"},
    {"market_close", "장 종료", "15:30"},
    {"daily_summary_time", "일일요약", "15:35"},
    {"after_close_summary_time", "16시 리포트", "16:00"},
    {"daily_reactivate_time", "자동 재활성화", "09:01"},
}};

namespace {

const Json* find(const Config& cfg, std::string_view key) {
  if (!cfg.is_object()) return nullptr;
  auto it = cfg.find(std::string(key));
  // A stored null counts as missing. The pointer leads into `cfg`, so it must not be kept across a
  // change to it.
  return it == cfg.end() || it->is_null() ? nullptr : &*it;
}

std::optional<double> number_at(const Config& cfg, std::string_view key) {
  const Json* v = find(cfg, key);
  return v ? as_number(*v) : std::nullopt;
}

// A whole number written as digits, with an optional sign; nothing else.
std::optional<long long> strict_whole(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  // A sign without digits is refused. Twelve digits at most keep the value far inside `long long`,
  // so `std::stoll` cannot throw for overflow.
  if (i == t.size() || t.size() - i > 12) return std::nullopt;
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  return std::stoll(t);
}

// A plain decimal number ("12", "12.5", "-3"), not "inf", "1e3" or "0x10".
std::optional<double> plain_number(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  bool digit = false, dot = false;
  for (size_t k = 0; k < t.size(); ++k) {
    const char c = t[k];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else if (!((c == '-' || c == '+') && k == 0)) {
      return std::nullopt;
    }
  }
  // Without this test a lone "." or "-" would get through the loop.
  if (!digit) return std::nullopt;
  auto v = parse_number(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string quoted(std::string_view label) { return "'" + std::string(label) + "'"; }

}  // namespace

int slider_value(const Config& cfg, const SliderSpec& s) {
  const double v = number_at(cfg, s.key).value_or(0.0);
  // Converting NaN or infinity to int is undefined, so they leave here.
  if (!std::isfinite(v)) return 0;
  // Rounding matters for fractions: 0.29 * 100 is 28.999999999999996 in binary, which cutting
  // would show as 28. A percentage is cut, so 2.5 shows as 2.
  const double shown = s.fraction ? std::round(v * 100.0) : std::trunc(v);
  // Keeps the cast below within int. The result is not pulled into lo..hi here.
  if (shown > 1e6 || shown < -1e6) return 0;
  return static_cast<int>(shown);
}

std::optional<int> spin_value(const Config& cfg, const SpinSpec& s) {
  auto v = number_at(cfg, s.key);
  // The limit of 1e9 lies below the largest int, so the cast is defined.
  if (!v || !std::isfinite(*v) || std::fabs(*v) > 1e9) return std::nullopt;
  return static_cast<int>(std::trunc(*v));
}

bool check_value(const Config& cfg, std::string_view key) {
  const Json* v = find(cfg, key);
  if (!v) return true;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  // Any non-empty string counts as on, even "false".
  if (v->is_string()) return !v->get<std::string>().empty();
  return !v->empty();
}

std::string time_value(const Config& cfg, std::string_view key) {
  const Json* v = find(cfg, key);
  if (!v) return {};
  return v->is_string() ? v->get<std::string>() : to_text(*v);
}

bool chart_expanded_value(const Config& cfg) {
  const Json* v = find(cfg, "dashboard_chart_expanded");
  // Stricter than `check_value`: a number or a string does not open the chart.
  return v && v->is_boolean() && v->get<bool>();
}

std::string keep_days_text(const Config& cfg) {
  auto v = number_at(cfg, "price_history_keep_days");
  return std::to_string(v && std::isfinite(*v) ? static_cast<long long>(*v) : KEEP_DAYS_DEFAULT);
}

std::string threshold_text(const Config& cfg) {
  auto v = number_at(cfg, "rebalance_threshold_pct");
  // The default is turned into a fraction first so that both cases share the step below: 0.05
  // gives "5.0", a stored 0.075 gives "7.5".
  const double frac = v && std::isfinite(*v) ? *v : THRESHOLD_PCT_DEFAULT / 100.0;
  return format_fixed(frac * 100.0, 1);
}

std::string cooldown_text(const Config& cfg) {
  auto v = number_at(cfg, "rebalance_cooldown_min");
  return std::to_string(v && std::isfinite(*v) ? static_cast<long long>(*v) : COOLDOWN_DEFAULT);
}

int font_scale_value(const Config& cfg) {
  auto v = number_at(cfg, "font_scale");
  // Exact comparison, so 2.5 or NaN falls through to 2 instead of being cut.
  if (v && (*v == 1 || *v == 2 || *v == 3)) return static_cast<int>(*v);
  return 2;
}

std::string language_value(const Config& cfg) {
  const Json* v = find(cfg, "language");
  return v && v->is_string() && v->get<std::string>() == "en" ? "en" : "ko";
}

bool Edits::empty() const {
  // Presence is what counts: an edit back to the stored value, or a `chart_expanded` holding
  // false, still makes the set non-empty.
  return sliders.empty() && spins.empty() && checks.empty() && times.empty() && !chart_expanded &&
         !keep_days && !threshold && !cooldown && !font_scale && !language;
}

std::optional<int> parse_keep_days(std::string_view text) {
  if (trim(text).empty()) return KEEP_DAYS_DEFAULT;
  auto v = strict_whole(text);
  if (!v) return std::nullopt;
  // Out-of-range numbers are moved to the limit, not refused: 5 and -3 both become 30.
  return static_cast<int>(std::clamp<long long>(*v, KEEP_DAYS_MIN, 100000));
}

std::optional<double> parse_threshold(std::string_view text) {
  if (trim(text).empty()) return THRESHOLD_PCT_DEFAULT / 100.0;
  auto v = plain_number(text);
  // Zero is accepted; "7.5" comes back as 0.075.
  if (!v || *v < 0) return std::nullopt;
  return *v / 100.0;
}

std::optional<int> parse_cooldown(std::string_view text) {
  if (trim(text).empty()) return COOLDOWN_DEFAULT;
  auto v = strict_whole(text);
  if (!v || *v < 0 || *v > 1000000) return std::nullopt;
  return static_cast<int>(*v);
}

std::optional<std::string> apply_edits(Config& cfg, const Edits& edits) {
  // All changes go into this copy, because a later field can still refuse after earlier ones were
  // written.
  Config out = cfg;
  for (const SpinSpec& s : SPINS) {
    auto it = edits.spins.find(std::string(s.key));
    if (it == edits.spins.end()) continue;
    auto v = plain_number(it->second);
    if (!v) return quoted(s.label) + "에는 숫자를 입력하세요 (입력: \"" + trim(it->second) + "\").";
    const double whole = std::trunc(*v);  // a typed decimal counts by its whole part
    // The range is tested after the cut: with a range of 5 to 120, "120.9" passes as 120 and "4.9"
    // is refused as 4.
    if (whole < s.lo || whole > s.hi)
      return quoted(s.label) + "은(는) " + std::to_string(s.lo) + "~" + std::to_string(s.hi) +
             " 사이의 분이어야 합니다 (입력: " + trim(it->second) + ").";
    // Stored as an integer, so the file holds 30 and not 30.0.
    out[std::string(s.key)] = static_cast<long long>(whole);
  }
  for (const TimeSpec& s : TIMES) {
    auto it = edits.times.find(std::string(s.key));
    if (it == edits.times.end()) continue;
    const std::string text = trim(it->second);
    // Called only for its exception; what gets stored is the trimmed text as typed.
    try {
      (void)parse_hhmm(text);
    } catch (const std::exception&) {
      return quoted(s.label) + " 시간은 HH:MM 형식으로 입력하세요 (예: " + std::string(s.initial) +
             ", 입력: \"" + text + "\").";
    }
    out[std::string(s.key)] = text;
  }
  for (const SliderSpec& s : SLIDERS) {
    auto it = edits.sliders.find(std::string(s.key));
    if (it == edits.sliders.end()) continue;
    // An out-of-range slider value is corrected silently, as the user did not type it.
    const int v = std::clamp(it->second, s.lo, s.hi);
    out[std::string(s.key)] = s.fraction ? v / 100.0 : static_cast<double>(v);
  }
  // Keys are not checked against `CHECKS`, since the map also carries `rebalance_enabled`, which
  // has no row there.
  for (const auto& [key, value] : edits.checks) out[key] = value;
  if (edits.chart_expanded) out["dashboard_chart_expanded"] = *edits.chart_expanded;
  if (edits.keep_days)
    if (auto v = parse_keep_days(*edits.keep_days)) out["price_history_keep_days"] = *v;
  if (edits.threshold)
    if (auto v = parse_threshold(*edits.threshold)) out["rebalance_threshold_pct"] = *v;
  if (edits.cooldown)
    if (auto v = parse_cooldown(*edits.cooldown)) out["rebalance_cooldown_min"] = *v;
  if (edits.font_scale) out["font_scale"] = *edits.font_scale;
  if (edits.language) out["language"] = *edits.language;
  // Nothing after the times can refuse, so `cfg` is replaced in one step here.
  cfg = std::move(out);
  return std::nullopt;
}

std::vector<Json> webhook_items(const Config& cfg) {
  std::vector<Json> out;
  // Items that are not maps are listed too, so the user can see and delete them, although delivery
  // passes over them.
  if (const Json* list = find(cfg, "webhooks"); list && list->is_array())
    for (const Json& item : *list) out.push_back(item);
  if (out.empty()) {
    const Json* legacy = find(cfg, "synology_chat_webhook_url");
    const std::string url = legacy && legacy->is_string() ? trim(legacy->get<std::string>()) : "";
    if (!url.empty())
      out.push_back({{"type", "synology"}, {"name", "Synology Chat"}, {"url", url}, {"enabled", true}});
  }
  return out;
}

WebhookRow webhook_row(const Json& item) {
  WebhookRow r;
  // An item that is not a map is shown as a default entry instead of failing the table.
  const WebhookEntry e = WebhookEntry::from_json(item).value_or(WebhookEntry{});
  r.enabled = e.enabled ? "✅" : "⏸";
  const std::string_view label = webhook_label(e.type);
  // A type without a label shows its raw name.
  r.type = label.empty() ? e.type : std::string(label);
  r.name = e.name;
  r.url = _cut_chars(e.url, 60);
  return r;
}

bool is_legacy_item(const Config& cfg, const Json& item) {
  const Json* legacy = find(cfg, "synology_chat_webhook_url");
  const std::string url = legacy && legacy->is_string() ? trim(legacy->get<std::string>()) : "";
  // Without the test for an empty address, a Synology item with no address would match a
  // configuration that has no old key.
  if (url.empty() || !item.is_object()) return false;
  auto e = WebhookEntry::from_json(item);
  // Name and switch are not compared: an item in the stored list with the same address matches as
  // well.
  return e && e->type == "synology" && trim(e->url) == url;
}

std::string delete_question(const Json& item) {
  const WebhookEntry e = WebhookEntry::from_json(item).value_or(WebhookEntry{});
  return "\"" + e.name + " (" + e.type + ")\" 채널을 삭제하시겠습니까?";
}

std::string test_result_text(bool ok, const std::string& message) {
  return ok ? "✅ 전송 성공!" : "❌ " + _cut_chars(message, 40);
}

std::string master_summary_text(const MasterStats& s) {
  return "총 " + std::to_string(s.total) + "종목  (코스피 " + std::to_string(s.ks) + " + 코스닥 " +
         std::to_string(s.kq) + ")";
}

std::string master_source_text(const MasterStats& s) {
  return std::string("소스: ") + (s.csv_exists ? "KRX 갱신 파일" : "내장 Fallback") +
         "  |  종목 추가 시 이름·마켓 자동완성에 활용됩니다.";
}

std::string master_failed_text(const std::string& message) {
  return "⚠️ 실패: " + _cut_chars(message, 40);
}

}  // namespace qv::settings

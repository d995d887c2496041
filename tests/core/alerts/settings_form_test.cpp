/*
 * Checks the functions that stand between a settings form and its Config, with no window involved.
 * Load functions turn stored values into what a control shows, parse functions turn typed text
 * into stored values, and apply_edits writes an Edits record back. The last two tests cover the
 * channel list rows and the stock master texts. Each test builds its own Config, so the order of
 * the tests does not matter.
 */
#include "core/alerts/settings_form.h"

#include <gtest/gtest.h>

namespace qv::settings {
namespace {

// Throws on an unknown key, so a mistyped one fails the test at once. The loop binds by reference,
// so the result refers to the table's own row and not to a copy.
const SliderSpec& slider(std::string_view key) {
  for (const auto& s : SLIDERS)
    if (s.key == key) return s;
  throw std::out_of_range("slider");
}

TEST(SettingsForm, LoadShowsStoredValuesInTheControlsUnits) {
  Config cfg = {{"default_stop_loss_pct", 0.29},
                {"default_trailing_pct", 0.125},
                {"near_alert_distance_pct", 2.5},
                {"rebalance_threshold_pct", 0.075},
                {"font_scale", 7},
                {"language", "en"},
                {"interval_minutes_market", 45.9}};
  // 0.29 * 100 is slightly below 29 in a double, so cutting the fraction would show 28; 12.5 goes
  // up to 13.
  EXPECT_EQ(slider_value(cfg, slider("default_stop_loss_pct")), 29);
  EXPECT_EQ(slider_value(cfg, slider("default_trailing_pct")), 13);
  // This key is stored in percent already, and its half goes down: 2.5 shows as 2.
  EXPECT_EQ(slider_value(cfg, slider("near_alert_distance_pct")), 2);
  EXPECT_EQ(slider_value(cfg, slider("stoploss_near_distance_pct")), 0);  // missing
  EXPECT_EQ(spin_value(cfg, SPINS[0]), 45);
  // A missing spin key gives no value at all, where the missing slider above gives 0.
  EXPECT_EQ(spin_value(cfg, SPINS[1]), std::nullopt);
  EXPECT_EQ(threshold_text(cfg), "7.5");
  EXPECT_EQ(threshold_text(Config::object()), "5.0");
  EXPECT_EQ(keep_days_text(Config::object()), "365");
  EXPECT_EQ(cooldown_text(Config::object()), "360");
  EXPECT_EQ(font_scale_value(cfg), 2);
  EXPECT_EQ(language_value(cfg), "en");
  EXPECT_TRUE(check_value(Config::object(), "goal_alert_enabled"));
  EXPECT_FALSE(chart_expanded_value(Config::object()));
  EXPECT_EQ(time_value(Config::object(), "market_open"), "");
}

// One text goes through three parsers with different rules. "10" is raised to 30 days, stays 10
// minutes and becomes 10 / 100 = 0.1; "-5" is raised to 30 days but refused by the other two.
TEST(SettingsForm, EntriesReadAsSaveTakesThem) {
  struct Case {
    const char* text;
    std::optional<int> keep, cooldown;
    std::optional<double> threshold;
  };
  for (const Case& c : std::vector<Case>{{"10", 30, 10, 0.1},
                                         {"", 365, 360, 0.05},
                                         {" 400 ", 400, 400, 4.0},
                                         {"abc", std::nullopt, std::nullopt, std::nullopt},
                                         {"90.5", std::nullopt, std::nullopt, 0.905},
                                         {"-5", 30, std::nullopt, std::nullopt},
                                         {"1e3", std::nullopt, std::nullopt, std::nullopt}}) {
    EXPECT_EQ(parse_keep_days(c.text), c.keep) << c.text;
    EXPECT_EQ(parse_cooldown(c.text), c.cooldown) << c.text;
    auto t = parse_threshold(c.text);
    // Must come before the dereference below, as c.threshold is empty for refused texts.
    ASSERT_EQ(t.has_value(), c.threshold.has_value()) << c.text;
    if (t) {
      EXPECT_DOUBLE_EQ(*t, *c.threshold) << c.text;
    }
  }
}

TEST(SettingsForm, ApplyWritesOnlyEditedKeys) {
  Config cfg = {{"near_alert_distance_pct", 2.5}, {"rebalance_threshold_pct", 0.1}, {"other", "kept"}};
  Edits ed;
  ed.sliders["default_stop_loss_pct"] = 12;
  ed.sliders["stoploss_near_distance_pct"] = 3;
  ed.spins["interval_minutes_market"] = " 45.7 ";
  ed.times["market_open"] = " 9:05 ";
  ed.checks["near_alert_enabled"] = false;
  ed.cooldown = "90.5";
  ed.language = "en";
  ASSERT_EQ(apply_edits(cfg, ed), std::nullopt);
  EXPECT_DOUBLE_EQ(cfg["default_stop_loss_pct"].get<double>(), 0.12);
  // The type is checked because 3 and 3.0 compare equal in JSON, so a value comparison would miss
  // an integer.
  EXPECT_TRUE(cfg["stoploss_near_distance_pct"].is_number_float());
  EXPECT_EQ(cfg["interval_minutes_market"], 45);
  EXPECT_EQ(cfg["market_open"], "9:05");
  EXPECT_EQ(cfg["near_alert_enabled"], false);
  EXPECT_EQ(cfg["language"], "en");
  EXPECT_EQ(cfg["near_alert_distance_pct"], 2.5);
  EXPECT_EQ(cfg["rebalance_threshold_pct"], 0.1);
  // "90.5" is no whole number of minutes; the key stays unwritten while the other edits still go
  // through.
  EXPECT_FALSE(cfg.contains("rebalance_cooldown_min"));
  EXPECT_EQ(cfg["other"], "kept");
}

// Each case pairs one bad field with a valid edit, so a partial write would show up as a changed
// cfg.
TEST(SettingsForm, BadSpinOrTimeRefusesEverythingAndNamesTheField) {
  struct Case {
    const char* what;
    Edits edits;
    const char* field;
  };
  auto with_spin = [](const char* key, const char* text) {
    Edits e;
    e.spins[key] = text;
    e.checks["near_alert_enabled"] = false;
    return e;
  };
  auto with_time = [](const char* key, const char* text) {
    Edits e;
    e.times[key] = text;
    e.sliders["default_trailing_pct"] = 5;
    return e;
  };
  const std::vector<Case> cases = {
      {"interval 0", with_spin("interval_minutes_market", "0"), "장중 기본 주기"},
      {"interval 121", with_spin("interval_minutes_market", "121"), "장중 기본 주기"},
      {"text", with_spin("near_alert_cooldown_minutes", "abc"), "근접경고 쿨다운"},
      {"empty", with_spin("interval_minutes_high_risk", ""), "HIGH 리스크 주기"},
      {"9시", with_time("market_open", "9시"), "장 시작"},
      {"25:00", with_time("market_close", "25:00"), "장 종료"},
      {"empty time", with_time("daily_summary_time", ""), "일일요약"},
  };
  for (const Case& c : cases) {
    Config cfg = {{"near_alert_enabled", true}};
    const Config before = cfg;
    auto problem = apply_edits(cfg, c.edits);
    ASSERT_TRUE(problem.has_value()) << c.what;
    EXPECT_NE(problem->find(c.field), std::string::npos) << *problem;
    EXPECT_EQ(cfg, before) << c.what;
  }
}

// An empty list plus the old single address yields one made-up row; once a channel is listed, the
// old address adds none.
TEST(SettingsForm, WebhookRowsAndTheLegacyChannel) {
  Config legacy = {{"webhooks", Json::array()}, {"synology_chat_webhook_url", " https://nas/x "}};
  auto items = webhook_items(legacy);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(is_legacy_item(legacy, items[0]));
  WebhookRow r = webhook_row(items[0]);
  EXPECT_EQ(r.enabled, "✅");
  EXPECT_EQ(r.type, std::string(webhook_label("synology")));
  EXPECT_EQ(r.name, "Synology Chat");
  EXPECT_EQ(r.url, "https://nas/x");
  EXPECT_EQ(delete_question(items[0]), "\"Synology Chat (synology)\" 채널을 삭제하시겠습니까?");

  const Json other = {
      {"type", "pager"}, {"name", "x"}, {"url", std::string(80, 'u')}, {"enabled", false}, {"extra", 1}};
  Config listed = {{"webhooks", Json::array({other})}, {"synology_chat_webhook_url", "https://nas/x"}};
  items = webhook_items(listed);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["extra"], 1);  // stored items pass through whole
  EXPECT_FALSE(is_legacy_item(listed, items[0]));
  r = webhook_row(items[0]);
  EXPECT_EQ(r.enabled, "⏸");
  EXPECT_EQ(r.type, "pager");
  EXPECT_EQ(r.url.size(), 60u);
  EXPECT_EQ(test_result_text(true, "OK"), "✅ 전송 성공!");
  EXPECT_EQ(test_result_text(false, std::string(50, 'e')), "❌ " + std::string(40, 'e'));
}

TEST(SettingsForm, MasterTexts) {
  MasterStats s;
  s.total = 2700;
  s.ks = 950;
  s.kq = 1700;
  // The total is printed as given: 950 + 1700 would be 2650.
  EXPECT_EQ(master_summary_text(s), "총 2700종목  (코스피 950 + 코스닥 1700)");
  EXPECT_EQ(master_source_text(s), "소스: 내장 Fallback  |  종목 추가 시 이름·마켓 자동완성에 활용됩니다.");
  s.csv_exists = true;
  // substr counts bytes: seven Hangul syllables of 3 bytes plus 3 letters, a colon and 3 spaces
  // would be 28, so the expected text is 25 bytes with its six syllables.
  EXPECT_EQ(master_source_text(s).substr(0, 25), "소스: KRX 갱신 파일");
  EXPECT_EQ(master_failed_text(std::string(45, 'x')), "⚠️ 실패: " + std::string(40, 'x'));
}

}  // namespace
}  // namespace qv::settings

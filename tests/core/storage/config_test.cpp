/*
 * Checks the settings of a portfolio from the built-in default table through loading, reporting
 * and saving to the typed getters. The file tests put raw text into config.json under a temporary
 * base directory, load it, then compare four things: the merged settings, the report, the language
 * in force and the bytes left on disk. Loading is expected to mend bad entries in memory only,
 * while a save writes the whole map and refuses to overwrite a file that cannot be read as a map.
 * The language, the current portfolio and the record of warnings already given outlive a single
 * call, so tests set them before loading and put back what they switch.
 */
#include "core/storage/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "core/base/atomic_file.h"
#include "core/base/endpoints.h"
#include "core/base/i18n.h"
#include "core/base/json_io.h"
#include "core/storage/paths.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Counts the direct children of a directory without descending into them. After a save the
// expected count is 1, so a leftover temporary file beside config.json shows up as 2. The iterator
// throws if the directory does not exist.
int entries_in(const fs::path& dir) {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// GoogleTest builds a new fixture for each test, so each one gets its own base directory. Member
// order matters: base_ has to be declared before qv_base_, whose initializer reads its path, and
// reverse destruction then drops both environment guards before the directory object.
class ConfigTest : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so the paths are reloaded with QV_BASE already naming
  // the temporary directory. The language is set as well because a load changes it for the whole
  // process.
  void SetUp() override {
    reload_paths();
    set_language("ko");
  }
  // Runs while the members are still alive. It puts the language back to Korean for tests outside
  // this fixture, which would otherwise inherit whatever the last loaded file chose.
  void TearDown() override {
    reload_paths();
    set_language("ko");
  }
  // Names the file of the default portfolio whatever portfolio is current. A test that calls
  // set_current_portfolio() has to build the other path itself.
  fs::path config_file() const { return base_.path() / "portfolios" / "default" / "config.json"; }
  // Writes the text byte for byte without going through save_config(), which is what lets tests
  // store broken JSON and later compare the file with the exact same text.
  void write_config(const std::string& text) const { test::write_file(config_file(), text); }

  TempDir base_;
  ScopedEnv qv_base_{"QV_BASE", base_.str()};
  ScopedEnv qv_portfolio_{"QV_PORTFOLIO", std::nullopt};
};

// The expected key order, held apart from the table so that a reordering is noticed. It is
// compared with DEFAULT and with a freshly written file, so a new setting needs its name here at
// the same position. The order is not alphabetical, so a Json type that sorted its keys would
// fail.
const std::vector<std::string> kKeyOrder = {
    "webhooks",
    "synology_chat_webhook_url",
    "default_trailing_pct",
    "default_stop_loss_pct",
    "market_open",
    "market_close",
    "near_alert_enabled",
    "near_alert_distance_pct",
    "near_alert_cooldown_minutes",
    "near_alert_on_transition_only",
    "stoploss_near_enabled",
    "stoploss_near_distance_pct",
    "stoploss_near_cooldown_minutes",
    "price_fail_alert_enabled",
    "price_fail_alert_threshold",
    "price_fail_alert_daily_once",
    "auto_disable_on_alert",
    "hourly_summary_enabled",
    "hourly_summary_interval_minutes",
    "daily_summary_time",
    "after_close_summary_enabled",
    "after_close_summary_time",
    "startup_notify_enabled",
    "adaptive_trailing_enabled",
    "adaptive_trailing_factors",
    "risk_high_near_count",
    "risk_high_near_exposure_pct",
    "adaptive_interval_enabled",
    "interval_minutes_market",
    "interval_minutes_high_risk",
    "interval_minutes_off_market",
    "daily_reactivate_enabled",
    "daily_reactivate_time",
    "risk_score_enabled",
    "risk_score_weights",
    "concentration_warn_enabled",
    "concentration_warn_pct",
    "crash_alert_enabled",
    "crash_alert_prevclose_pct",
    "crash_alert_intraday_pct",
    "crash_alert_window_minutes",
    "crash_alert_cooldown_minutes",
    "message_templates_enabled",
    "message_templates",
    "strategy_presets",
    "take_profit_enabled",
    "take_profit_levels",
    "atr_trailing_enabled",
    "atr_period",
    "atr_multiplier",
    "db_enabled",
    "db_keep_legacy_files",
    "rebalance_enabled",
    "rebalance_targets",
    "rebalance_threshold_pct",
    "rebalance_cooldown_min",
    "market_calendar_mode",
    "update_enabled",
    "update_auto_check",
    "update_manifest_url",
    "update_auto_min_interval_hours",
    "update_verify_ssl",
    "notify_weekends",
    "notify_holidays",
    "notify_time_start",
    "notify_time_end",
    "hourly_summary_min_interval_minutes",
    "font_scale",
    "language",
};

TEST(Defaults, KeysInTableOrder) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : DEFAULT.items()) keys.push_back(k);
  EXPECT_EQ(keys, kKeyOrder);
  // Compares addresses, not contents: both names must lead to one object, so an equal copy would
  // fail.
  EXPECT_EQ(&DEFAULT, &default_config());
}

// Looks at the dumped text because comparing Json values treats 2 and 2.0 as equal. Only the text
// shows that near_alert_distance_pct is a float and font_scale an integer.
TEST(Defaults, ScalarValuesKeepTheirKind) {
  const std::string text = dump_json(DEFAULT);
  // The trailing commas end each match: without one, "default_trailing_pct": 0.1 would also be
  // found in a value such as 0.15. The language entry has none because it is the last key of the
  // table.
  for (const char* line :
       {"\"default_trailing_pct\": 0.1,", "\"default_stop_loss_pct\": 0.08,",
        "\"near_alert_distance_pct\": 2.0,", "\"near_alert_cooldown_minutes\": 60,",
        "\"risk_high_near_exposure_pct\": 30,", "\"concentration_warn_pct\": 40.0,",
        "\"crash_alert_prevclose_pct\": 5.0,", "\"atr_multiplier\": 3.0,",
        "\"rebalance_threshold_pct\": 0.05,", "\"font_scale\": 1,", "\"language\": \"ko\"",
        "\"market_calendar_mode\": \"auto\",", "\"webhooks\": [],", "\"rebalance_targets\": {},"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(DEFAULT["update_manifest_url"], endpoints().update_base + "/download/version.json");
  EXPECT_EQ(DEFAULT["update_manifest_url"].get<std::string>().rfind("https://", 0), 0u);
}

TEST(Defaults, NestedDefaults) {
  // Comparing the compact dump pins key order and number kind along with the values: a factor of 1
  // instead of 1.0 would fail here but pass a Json comparison.
  EXPECT_EQ(
      DEFAULT["adaptive_trailing_factors"].dump(),
      R"([{"min_profit_pct":0,"factor":1.0},{"min_profit_pct":20,"factor":0.7},{"min_profit_pct":50,"factor":0.5}])");
  EXPECT_EQ(DEFAULT["risk_score_weights"].dump(),
            R"({"near":10,"trigger":25,"concentration":50,"crash":20})");
  EXPECT_EQ(DEFAULT["strategy_presets"].dump(),
            R"({"Conservative":{"trailing_pct":0.15,"stop_loss_pct":0.1,"near_distance_pct":3.0},)"
            R"("Neutral":{"trailing_pct":0.1,"stop_loss_pct":0.08,"near_distance_pct":2.0},)"
            R"("Aggressive":{"trailing_pct":0.07,"stop_loss_pct":0.06,"near_distance_pct":1.5}})");
  // The three suggested shares are 30, 30 and 40, which add up to 100. A change to one level has
  // to be made here too, as the whole text is compared.
  EXPECT_EQ(
      DEFAULT["take_profit_levels"].dump(),
      R"([{"profit_pct":20,"suggest_sell_pct":30},{"profit_pct":35,"suggest_sell_pct":30},{"profit_pct":50,"suggest_sell_pct":40}])");
}

TEST(Defaults, MessageTemplates) {
  // Json turns a braced list of pairs whose first element is a string into an object, so this is a
  // map from template name to text. The placeholders, including format parts such as :.2f, are
  // part of the compared strings.
  const Json expected = {
      {"trail_trigger",
       "[{name}] TRAIL TRIGGER\nPrice: {current_price}\nTrail: {trail_price}\nToStop: {to_trailing:.2f}%"},
      {"trail_near",
       "[{name}] TRAIL NEAR\nPrice: {current_price}\nTrail: {trail_price}\nToStop: {to_trailing:.2f}%"},
      {"stop_trigger",
       "[{name}] STOP LOSS TRIGGER\nPrice: {current_price}\nStop: {stop_price}\nToSL: {to_sl:.2f}%"},
      {"stop_near",
       "[{name}] STOP LOSS NEAR\nPrice: {current_price}\nStop: {stop_price}\nToSL: {to_sl:.2f}%"},
      {"hourly",
       "[Portfolio] Hourly Summary\nTotal: {total_value}\nPnL: {total_profit} "
       "({total_profit_pct:.2f}%)\nRisk: {risk_level} ({risk_score})"},
      {"daily",
       "[Portfolio] Daily Summary\nTotal: {total_value}\nPnL: {total_profit} "
       "({total_profit_pct:.2f}%)\nRisk: {risk_level} ({risk_score})"},
      {"after_close",
       "[Portfolio] After-Close Report\nTotal: {total_value}\nPnL: {total_profit} "
       "({total_profit_pct:.2f}%)\nRisk: {risk_level} ({risk_score})"},
      {"price_fail",
       "[{name}] PRICE FETCH FAILED\nCode: {code}.{market}\nAttempts: {attempts}\nLast error: {error}"},
      {"crash",
       "[{name}] CRASH ALERT\nPrice: {current_price}\nPrevClose: {prev_close}\nChange: {change_pct:.2f}%"},
  };
  EXPECT_EQ(DEFAULT["message_templates"], expected);
  EXPECT_EQ(DEFAULT["message_templates"].dump(), expected.dump());  // same order
}

TEST_F(ConfigTest, FirstLoadWritesTheDefaultsInTableOrder) {
  // Starts from English so that finding Korean after the load proves that the load itself applied
  // the default language.
  set_language("en");
  const Config cfg = load_config();
  EXPECT_EQ(cfg, DEFAULT);
  EXPECT_EQ(test::read_file(config_file()), dump_json(DEFAULT));
  EXPECT_EQ(get_language(), "ko");
  // If the file could not be read, the null Json has no items, so the key comparison below fails
  // cleanly instead of dereferencing an empty optional.
  const Json stored = read_json_file(config_file()).value_or(Json());
  std::vector<std::string> keys;
  for (const auto& [k, v] : stored.items()) keys.push_back(k);
  EXPECT_EQ(keys, kKeyOrder);
  // Only config.json: the temporary file is gone.
  EXPECT_EQ(entries_in(config_file().parent_path()), 1);
}

TEST_F(ConfigTest, PartialFileIsFilledButNotRewritten) {
  write_config(R"({"language": "en"})");
  const Config cfg = load_config();
  EXPECT_EQ(get_language(), "en");
  // The one stored key is also a key of the table, so filling in the others gives exactly the
  // table's size. An unknown stored key would add one.
  EXPECT_EQ(cfg.size(), DEFAULT.size());
  EXPECT_EQ(cfg["language"], "en");
  EXPECT_EQ(cfg["interval_minutes_market"], 30);
  EXPECT_EQ(cfg.begin().key(), "language");  // stored keys first, defaults appended
  EXPECT_EQ(test::read_file(config_file()), R"({"language": "en"})");
}

// The merge works on top-level keys only. A stored map replaces the default map as a whole: with
// one template stored, the crash template is absent, so code reading a nested map cannot count on
// every default entry being there.
TEST_F(ConfigTest, UnknownKeysAndNestedValuesAreKeptAsStored) {
  write_config(R"({"goal_alert_enabled": false, "message_templates": {"trail_trigger": "T {name}"},
                  "risk_score_weights": {"near": 5}})");
  const Config cfg = load_config();
  EXPECT_EQ(cfg["goal_alert_enabled"], false);
  EXPECT_EQ(cfg["message_templates"], (Json{{"trail_trigger", "T {name}"}}));
  EXPECT_FALSE(cfg["message_templates"].contains("crash"));
  EXPECT_EQ(cfg["risk_score_weights"], (Json{{"near", 5}}));
}

// Loading must not convert a number to the kind its default has. The default atr_multiplier is the
// float 3.0, yet a stored 2 stays an integer and is saved as 2, not 2.0.
TEST_F(ConfigTest, NumbersKeepTheirKindThroughLoadAndSave) {
  write_config(R"({"near_alert_distance_pct": 2.0, "interval_minutes_market": 15, "atr_multiplier": 2})");
  Config cfg = load_config();
  EXPECT_TRUE(cfg["near_alert_distance_pct"].is_number_float());
  EXPECT_TRUE(cfg["interval_minutes_market"].is_number_integer());
  EXPECT_TRUE(cfg["atr_multiplier"].is_number_integer());
  save_config(cfg);
  const std::string text = test::read_file(config_file());
  EXPECT_NE(text.find("\"near_alert_distance_pct\": 2.0,"), std::string::npos);
  EXPECT_NE(text.find("\"interval_minutes_market\": 15,"), std::string::npos);
  EXPECT_NE(text.find("\"atr_multiplier\": 2,"), std::string::npos);
}

TEST_F(ConfigTest, DamagedFileGivesDefaultsAndIsLeftAlone) {
  // Covers text that does not parse as well as text that parses to something other than a map: a
  // list, a string and null. The empty file counts as damaged too, unlike a missing one, which is
  // simply created.
  const char* damaged[] = {"{not json", "[1, 2, 3]", "\"text\"", "", "null", "\xEF\xBB\xBF{"};
  for (const char* bad : damaged) {
    write_config(bad);
    // The default language is Korean, so a load that applied the defaults' language for a damaged
    // file would be caught by the check for English below.
    set_language("en");
    const LoadedConfig loaded = load_config_report();
    EXPECT_EQ(loaded.config, DEFAULT) << bad;
    EXPECT_TRUE(loaded.report.damaged()) << bad;
    EXPECT_TRUE(loaded.report.mistyped_keys.empty()) << bad;
    EXPECT_EQ(get_language(), "en") << bad;  // not changed
    EXPECT_EQ(test::read_file(config_file()), bad);
    EXPECT_EQ(load_config(), DEFAULT) << bad;
  }
}

TEST_F(ConfigTest, DamageReportSaysWhereAndNeverQuotesTheFile) {
  // An empty error means the full text is not compared, only searched for the secret. Absent line
  // and column stand for text that parsed but is no map, and the report then holds 0 for both,
  // which no real position can be since counting starts at 1.
  struct Case {
    std::string text;
    std::string error;  // the whole error text
    std::optional<size_t> line, column;
  };
  const std::vector<Case> cases = {
      // The position is that of the last character read.
      {"{not json",
       "config.json is not valid JSON at line 1, column 3 (byte 3): syntax error while parsing object key - "
       "invalid literal; expected string literal",
       1, 3},
      {"{\n  \"webhooks\": [],\n  \"language\" \"ko\"\n}",
       "config.json is not valid JSON at line 3, column 17 (byte 37): syntax error while parsing object "
       "separator - unexpected string literal; expected ':'",
       3, 17},
      // An unfinished webhook address: the token in it stays out of the report.
      {"{\"webhooks\": [{\"url\": \"https://hooks.example/T0/SECRET-TOKEN", "", 1, 60},
      {"[1, 2]", "config.json does not hold a map of settings but a list", std::nullopt, std::nullopt},
      {"\"x\"", "config.json does not hold a map of settings but text", std::nullopt, std::nullopt},
  };
  set_language("en");  // a damaged file sets no language: the one in force is used
  for (const auto& c : cases) {
    write_config(c.text);
    const ConfigLoadReport r = load_config_report().report;
    // Skips the exact comparison only for the unfinished address. The search for the secret and
    // the position checks still run for it.
    if (!c.error.empty()) {
      EXPECT_EQ(r.error, c.error) << c.text;
    }
    EXPECT_EQ(r.error.find("SECRET"), std::string::npos) << r.error;
    EXPECT_EQ(r.parse_line, c.line.value_or(0)) << c.text;
    EXPECT_EQ(r.parse_column, c.column.value_or(0)) << c.text;
    // Stops the test if the count is wrong, because the next checks index element 0.
    ASSERT_EQ(r.messages().size(), 1u);
    EXPECT_EQ(r.messages()[0], "[ERROR] " + r.error + "; the defaults are used until the file is repaired");
    EXPECT_EQ(r.messages()[0].find("SECRET"), std::string::npos);
  }
  set_language("ko");
  write_config("[1, 2]");
  const ConfigLoadReport ko = load_config_report().report;
  EXPECT_EQ(ko.error, "config.json에는 설정 맵이 있어야 하는데 목록 형식입니다");
  EXPECT_EQ(ko.messages(),
            std::vector<std::string>{"[ERROR] " + ko.error + "; 파일을 고칠 때까지 기본 설정을 사용합니다"});
  // The parser's reason is English: a Korean reader gets where it stopped, an English one the reason too
  // (its braces stay as they are).
  write_config("{\"webhooks\": [");
  // The text is 14 characters long and ends inside the open list, hence column 14 and byte 14.
  EXPECT_EQ(load_config_report().report.error,
            "config.json이 올바른 JSON이 아닙니다: 1행 14열 (14번째 바이트)");
  set_language("en");
  EXPECT_EQ(
      load_config_report().report.error,
      "config.json is not valid JSON at line 1, column 14 (byte 14): syntax error while parsing value - "
      "unexpected end of input; expected '[', '{', or a literal");
}

// A wrong kind costs only the key concerned: it gets its default while its neighbours keep their
// stored values. Nothing is converted, so 1 is not taken as true and "2" is not taken as a number,
// and null counts as a wrong kind too.
TEST_F(ConfigTest, AMistypedKeyFallsBackAloneAndIsNamed) {
  struct Case {
    std::string changes;
    std::vector<std::string> keys;
  };
  // The names are expected in the order of the file, not of the table. In the last case
  // update_manifest_url comes first although synology_chat_webhook_url stands far earlier in the
  // table.
  const std::vector<Case> cases = {
      {R"("startup_notify_enabled": 1)", {"startup_notify_enabled"}},
      {R"("market_calendar_mode": null)", {"market_calendar_mode"}},
      {R"("font_scale": "2")", {"font_scale"}},
      {R"("interval_minutes_market": "fast", "near_alert_enabled": 1)",
       {"interval_minutes_market", "near_alert_enabled"}},
      {R"("message_templates": "x", "take_profit_levels": {"a": 1})",
       {"message_templates", "take_profit_levels"}},
      {R"("update_manifest_url": 5, "synology_chat_webhook_url": ["x"])",
       {"update_manifest_url", "synology_chat_webhook_url"}},
  };
  for (const auto& c : cases) {
    // Each case is appended to the same sound entries, which serve as controls: one webhook, an
    // interval of 90 and English as the language must all survive the bad neighbour.
    const std::string text =
        R"({"language": "en", "webhooks": [{"type": "discord", "url": "https://d.example/h"}],
                                  "interval_minutes_off_market": 90, )" +
        c.changes + "}";
    write_config(text);
    // Korean is set before each load so that English afterwards shows the file's language was
    // still applied despite the mistyped key.
    set_language("ko");
    const LoadedConfig loaded = load_config_report();
    EXPECT_FALSE(loaded.report.damaged()) << c.changes;
    EXPECT_EQ(loaded.report.mistyped_keys, c.keys) << c.changes;
    for (const auto& k : c.keys) EXPECT_EQ(loaded.config[k], DEFAULT[k]) << k;
    // Everything else is read as stored.
    EXPECT_EQ(loaded.config["webhooks"].size(), 1u) << c.changes;
    EXPECT_EQ(loaded.config["interval_minutes_off_market"], 90) << c.changes;
    EXPECT_EQ(get_language(), "en") << c.changes;
    EXPECT_EQ(test::read_file(config_file()), text);  // untouched
    EXPECT_EQ(loaded.report.messages().size(), c.keys.size());
  }
}

// A warning quotes the default when it is a plain value, such as 1 or "auto", and leaves it out
// for a list. The wrong language value, 7, falls back to Korean, and that is also the language the
// warnings are written in.
TEST_F(ConfigTest, MistypedKeyWarnings) {
  write_config(R"({"font_scale": "2", "market_calendar_mode": null, "startup_notify_enabled": 1,
                  "webhooks": {"a": 1}, "language": 7})");
  const LoadedConfig loaded = load_config_report();
  EXPECT_EQ(
      loaded.report.messages(),
      (std::vector<std::string>{
          R"([WARN] config.json: "font_scale"은(는) 숫자 형식이어야 합니다. 기본값 (1)을 사용합니다)",
          R"([WARN] config.json: "market_calendar_mode"은(는) 텍스트 형식이어야 합니다. 기본값 ("auto")을 사용합니다)",
          R"([WARN] config.json: "startup_notify_enabled"은(는) true/false 형식이어야 합니다. 기본값 (true)을 사용합니다)",
          R"([WARN] config.json: "webhooks"은(는) 목록 형식이어야 합니다. 기본값을 사용합니다)",
          R"([WARN] config.json: "language"은(는) 텍스트 형식이어야 합니다. 기본값 ("ko")을 사용합니다)"}));
  EXPECT_EQ(get_language(), "ko");
  // In English, as the file's language says.
  write_config(R"({"language": "en", "font_scale": "2", "webhooks": {"a": 1}})");
  EXPECT_EQ(load_config_report().report.messages(),
            (std::vector<std::string>{
                R"([WARN] config.json: "font_scale" does not hold a number; its default (1) is used)",
                R"([WARN] config.json: "webhooks" does not hold a list; its default is used)"}));
  // ok() is stricter than the absence of damage: a file with mistyped keys is not damaged, yet its
  // report is not ok.
  EXPECT_TRUE(load_config_report().report.ok() == false);
  write_config(R"({"language": "en"})");
  EXPECT_TRUE(load_config_report().report.ok());
  EXPECT_TRUE(load_config_report().report.messages().empty());
}

// A load followed by a save makes the fallback permanent: the stored "2" is read as the default 1,
// and the save writes 1 in its place. A damaged file offers nothing to merge from, so replacing it
// has to be asked for.
TEST_F(ConfigTest, SaveRefusesToReplaceADamagedFileUnlessAsked) {
  // Mistyped keys are not damage: the document parses, so a save goes through.
  write_config(R"({"font_scale": "2"})");
  Config cfg = load_config();
  cfg["language"] = "en";
  EXPECT_NO_THROW(save_config(cfg));
  EXPECT_EQ((*read_json_file(config_file()))["font_scale"], 1);

  for (const char* bad : {"{not json", "[1]", ""}) {
    write_config(bad);
    // The refusal must come without side effects: the damaged text is still there byte for byte,
    // and no temporary file lies beside it.
    EXPECT_THROW(save_config(DEFAULT), ConfigFileDamaged) << bad;
    EXPECT_EQ(test::read_file(config_file()), bad);
    EXPECT_EQ(entries_in(config_file().parent_path()), 1);
    // The explicit mode overwrites the same damaged text that the plain save has just refused to
    // replace.
    save_config(cfg, SaveConfigMode::kReplaceDamaged);
    EXPECT_EQ(*read_json_file(config_file()), cfg);
  }
  // A missing file is not damaged.
  fs::remove(config_file());
  EXPECT_NO_THROW(save_config(cfg));
}

// Kind checks treat integers and floats as one kind, so 15.0 is accepted where the default is the
// integer 30. A key outside the table has no default to compare with and is kept whatever it
// holds.
TEST_F(ConfigTest, NumbersOfEitherKindAndUnknownKeysAreNotDamage) {
  write_config(
      R"({"language": "en", "interval_minutes_market": 15.0, "atr_multiplier": 2, "goal_alert_enabled": 3})");
  const Config cfg = load_config();
  EXPECT_EQ(cfg["interval_minutes_market"], 15.0);
  EXPECT_EQ(cfg["atr_multiplier"], 2);
  EXPECT_EQ(cfg["goal_alert_enabled"], 3);  // not a key of DEFAULT: read with a default where used
  EXPECT_EQ(get_language(), "en");
}

// The old single address becomes a webhook entry only when the list is absent or empty. The
// address is copied with its surrounding spaces, while one made of spaces alone counts as blank
// and adds nothing.
TEST_F(ConfigTest, LegacyWebhookMigration) {
  write_config(
      R"({"synology_chat_webhook_url": "  https://nas.example/webapi?token=abc  ", "webhooks": []})");
  Config cfg = load_config();
  ASSERT_EQ(cfg["webhooks"].size(), 1u);
  EXPECT_EQ(cfg["webhooks"][0], (Json{{"type", "synology"},
                                      {"name", "Synology Chat"},
                                      {"url", "  https://nas.example/webapi?token=abc  "},
                                      {"enabled", true}}));
  // Absent list: migrated too.
  write_config(R"({"synology_chat_webhook_url": "https://nas.example/x"})");
  EXPECT_EQ(load_config()["webhooks"].size(), 1u);
  // A non-empty list wins.
  write_config(
      R"({"synology_chat_webhook_url": "https://nas.example/x", "webhooks": [{"type": "discord"}]})");
  EXPECT_EQ(load_config()["webhooks"], Json::parse(R"([{"type": "discord"}])"));
  // Blank legacy URL: nothing.
  write_config(R"({"synology_chat_webhook_url": "   "})");
  EXPECT_TRUE(load_config()["webhooks"].empty());
}

// Only the first address is swapped for the default on loading. The mirror, on another host, is
// kept, so a custom update source survives a load.
TEST_F(ConfigTest, ManifestOnTheFormerDomainMovesToTheDefault) {
  write_config(R"({"update_manifest_url": "https://www.quorvane.kr/download/version.json"})");
  EXPECT_EQ(load_config()["update_manifest_url"], DEFAULT["update_manifest_url"]);
  write_config(R"({"update_manifest_url": "https://mirror.example/version.json"})");
  EXPECT_EQ(load_config()["update_manifest_url"], "https://mirror.example/version.json");
}

// Changes nested values rather than top-level ones, since a shallow copy would share those.
// Neither a second load nor the default table may see the added level or the changed template.
TEST_F(ConfigTest, LoadsAreIndependentCopies) {
  Config a = load_config();
  Config b = load_config();
  a["take_profit_levels"].push_back(Json{{"profit_pct", 99}});
  a["message_templates"]["crash"] = "changed";
  EXPECT_EQ(b["take_profit_levels"].size(), 3u);
  EXPECT_EQ(DEFAULT["take_profit_levels"].size(), 3u);
  EXPECT_NE(DEFAULT["message_templates"]["crash"], "changed");
}

TEST_F(ConfigTest, SaveReplacesAtomicallyAndKeepsNonAscii) {
  Config cfg = load_config();
  cfg["webhooks"] = Json::array({Json{{"name", "텔레그램 알림"}}});
  save_config(cfg);
  const std::string text = test::read_file(config_file());
  EXPECT_NE(text.find("\"name\": \"텔레그램 알림\""), std::string::npos);
  EXPECT_EQ(*read_json_file(config_file()), cfg);
  EXPECT_EQ(entries_in(config_file().parent_path()), 1);
}

#ifndef _WIN32
// The channels' tokens and mail passwords are in it: no other user may read it, not even the temporary file
// while it is being written, whatever the umask says.
TEST_F(ConfigTest, SavedFileIsReadableByItsOwnerOnly) {
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  // With no umask bits set, nothing but the code's own choice of mode can narrow the permissions,
  // so an owner-only result cannot come from the environment. The umask belongs to the whole
  // process and has to be restored.
  const mode_t old_mask = ::umask(0);
  write_config(R"({"language": "en"})");
  fs::permissions(config_file(), fs::perms::all);
  std::vector<fs::perms> seen;
  // The observer is handed paths as they are synced, which catches the mode before the file takes
  // its final name. Paths that are not regular files are skipped. The lambda holds a reference to
  // seen, so it must be removed before this function returns.
  _set_sync_observer([&](const fs::path& p) {
    if (fs::is_regular_file(p)) seen.push_back(fs::status(p).permissions());
  });
  Config cfg = load_config();
  cfg["webhooks"] = Json::array({Json{{"type", "email"}, {"smtp_password", "secret"}}});
  save_config(cfg);
  _set_sync_observer(nullptr);
  ::umask(old_mask);
  // The observer and the umask are put back before this line because a failed ASSERT leaves the
  // test at once and would skip any cleanup after it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], owner_only);
  EXPECT_EQ(fs::status(config_file()).permissions(), owner_only);

  // An older file, readable by all, is made private by the next load, its content unchanged.
  write_config(
      R"({"language": "en", "webhooks": [{"type": "telegram", "url": "https://x/botSECRET/sendMessage"}]})");
  fs::permissions(config_file(), owner_only | fs::perms::group_read | fs::perms::others_read);
  const std::string before = test::read_file(config_file());
  load_config();
  EXPECT_EQ(fs::status(config_file()).permissions(), owner_only);
  EXPECT_EQ(test::read_file(config_file()), before);

  // The first load writes the defaults the same way.
  set_current_portfolio("fresh");
  // The new portfolio has no config.json yet, so this load takes the path that creates the file.
  load_config();
  EXPECT_EQ(fs::status(base_.path() / "portfolios" / "fresh" / "config.json").permissions(), owner_only);
  set_current_portfolio("default");
}

// A config.json that is a symbolic link: loading never changes the mode of the link's target; saving
// replaces the link by a regular owner-only file and leaves the target as it was.
TEST_F(ConfigTest, ASymbolicLinkedFileKeepsItsTargetsMode) {
  const auto shared =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  const fs::path target = base_.path() / "elsewhere.json";
  test::write_file(target, R"({"language": "en"})");
  fs::permissions(target, shared);
  fs::create_directories(config_file().parent_path());
  // Creating a link fails if the name is taken. Removing a file that does not exist is no error,
  // so this works in either case.
  fs::remove(config_file());
  fs::create_symlink(target, config_file());
  const LoadedConfig loaded = load_config_report();
  EXPECT_EQ(loaded.config["language"], "en");  // read through the link
  EXPECT_EQ(fs::status(target).permissions(), shared);
  EXPECT_TRUE(fs::is_symlink(config_file()));

  Config cfg = loaded.config;
  cfg["interval_minutes_market"] = 15;
  save_config(cfg);
  // status() follows links, so the owner-only check below means something only once the path is
  // known not to be a link. The target checks then show that the save did not write through it.
  EXPECT_FALSE(fs::is_symlink(config_file()));
  EXPECT_EQ(fs::status(config_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(target).permissions(), shared);
  EXPECT_EQ(test::read_file(target), R"({"language": "en"})");
  EXPECT_EQ(load_config()["interval_minutes_market"], 15);
}
#endif

// A value of the right kind but badly formed is read as its default and named like a mistyped key.
TEST_F(ConfigTest, ABadlyFormedValueIsReadAsItsDefaultAndNamed) {
  // An empty ko or en means the wording is not compared for that language. The named key, its
  // default value and the message count are checked in both.
  struct Case {
    std::string entry, key, ko, en;
  };
  // The values sit at or past the edges of what is accepted: 24:00 is one minute after the last
  // valid time, 15:3x has a stray letter, and 10 would be ten per cent only if the setting were
  // not a fraction.
  const std::vector<Case> cases = {
      {R"("market_open": "9시")", "market_open",
       R"([WARN] config.json: "market_open"은(는) HH:MM 시각 형식이어야 합니다. 기본값 ("09:00")을 사용합니다)",
       R"([WARN] config.json: "market_open" does not hold a time (HH:MM); its default ("09:00") is used)"},
      {R"("notify_time_end": "24:00")", "notify_time_end", "", ""},
      {R"("daily_summary_time": "15:3x")", "daily_summary_time", "", ""},
      {R"("default_trailing_pct": 10)", "default_trailing_pct", "",
       R"([WARN] config.json: "default_trailing_pct" does not hold a fraction between 0 and 1; its default (0.1) is used)"},
      {R"("interval_minutes_market": -1)", "interval_minutes_market", "", ""},
      {R"("crash_alert_cooldown_minutes": -5)", "crash_alert_cooldown_minutes", "", ""},
  };
  for (const auto& c : cases) {
    for (const char* lang : {"ko", "en"}) {
      const std::string text = std::string(R"({"language": ")") + lang + R"(", )" + c.entry + "}";
      write_config(text);
      // No set_language() call is needed here: each text carries its own language, and loading it
      // decides the language of the message.
      const LoadedConfig loaded = load_config_report();
      EXPECT_FALSE(loaded.report.damaged()) << c.entry;
      EXPECT_EQ(loaded.report.mistyped_keys, std::vector<std::string>{c.key}) << c.entry;
      EXPECT_EQ(loaded.config[c.key], DEFAULT[c.key]) << c.entry;
      ASSERT_EQ(loaded.report.messages().size(), 1u) << c.entry;
      const std::string& want = std::string(lang) == "ko" ? c.ko : c.en;
      if (!want.empty()) {
        EXPECT_EQ(loaded.report.messages()[0], want);
      }
      EXPECT_EQ(test::read_file(config_file()), text);
    }
  }
  // Good values of the same keys pass.
  write_config(R"({"market_open": " 9:05", "notify_time_end": "23:59", "default_trailing_pct": 0.05,
                  "interval_minutes_market": 0, "crash_alert_cooldown_minutes": 0})");
  // The leading space and one-digit hour of " 9:05" are accepted. Zero is accepted for both minute
  // settings, so -1 and -5 above are refused for being negative, not for being too small to be
  // useful.
  EXPECT_TRUE(load_config_report().report.ok());
}

TEST_F(ConfigTest, AnUnknownKeyIsNamedWithTheNearestKnownOneAndKept) {
  // Five keys here are absent from the default table, but only three are warned about:
  // split_guard_enabled and stale_quote_cycles are recognised although they have no default there.
  write_config(R"({"language": "en", "check_interval": 5, "split_guard_enabled": false,
                  "stale_quote_cycles": 3, "near_alert_enable": true, "webhoks": []})");
  const LoadedConfig loaded = load_config_report();
  // Unknown keys are reported apart from mistyped ones. They have no default to fall back to, so
  // their stored value stays in the settings.
  EXPECT_TRUE(loaded.report.mistyped_keys.empty());
  EXPECT_EQ(
      loaded.report.messages(),
      (std::vector<std::string>{
          R"([WARN] config.json: "check_interval" is not a setting; did you mean "interval_minutes_market"?)",
          R"([WARN] config.json: "near_alert_enable" is not a setting; did you mean "near_alert_enabled"?)",
          R"([WARN] config.json: "webhoks" is not a setting; did you mean "webhooks"?)"}));
  EXPECT_EQ(loaded.config["check_interval"], 5);  // kept as stored
  write_config(R"({"check_interval": 5})");
  EXPECT_EQ(
      load_config_report().report.messages(),
      (std::vector<std::string>{
          R"([WARN] config.json: "check_interval"은(는) 설정이 아닙니다. "interval_minutes_market"을(를) 뜻했나요?)"}));
}

TEST(NearestKnownKey, MostSharedWordsThenEditDistance) {
  struct Case {
    const char* key;
    const char* nearest;
  };
  // The key trailing_default_pct has the three words of default_trailing_pct in another order, so
  // shared words find it. In contrast, marketopen and languag have no whole word in common with a
  // key and are each a single character away from the expected one.
  for (const Case& c : std::vector<Case>{{"check_interval", "interval_minutes_market"},
                                         {"market_opne", "market_open"},
                                         {"marketopen", "market_open"},
                                         {"languag", "language"},
                                         {"trailing_default_pct", "default_trailing_pct"}})
    EXPECT_EQ(nearest_known_key(c.key), c.nearest) << c.key;
}

// The first report gives 2 messages, one for font_scale and one for chek, and an identical second
// load gives none. What was already given is remembered for the whole process, so the first count
// needs both warnings to be new; the other tests call messages(), which repeats them.
TEST_F(ConfigTest, WarningsAreGivenOncePerProcessButADamagedFileEveryTime) {
  write_config(R"({"language": "en", "font_scale": "2", "chek": 1})");
  EXPECT_EQ(load_config_report().report.messages_once().size(), 2u);
  EXPECT_TRUE(load_config_report().report.messages_once().empty());
  write_config("{not json");
  EXPECT_EQ(load_config_report().report.messages_once().size(), 1u);
  EXPECT_EQ(load_config_report().report.messages_once().size(), 1u);
}

TEST_F(ConfigTest, SaveFailureLeavesTheOldFile) {
  write_config(R"({"language": "en"})");
  // A directory where the temporary file would be renamed to makes the rename fail.
  const fs::path other = base_.path() / "portfolios" / "other";
  // Creates config.json itself as a directory, along with its parents. It is also the single entry
  // that the count after the failed save expects.
  fs::create_directories(other / "config.json");
  set_current_portfolio("other");
  EXPECT_ANY_THROW(save_config(DEFAULT));
  EXPECT_EQ(entries_in(other), 1);  // no temporary file left behind
  set_current_portfolio("default");
  EXPECT_EQ(test::read_file(config_file()), R"({"language": "en"})");
}

// A portfolio without a file starts from the defaults, not from the settings of the one used
// before: English in the default portfolio does not carry over, and the load creates a separate
// file.
TEST_F(ConfigTest, SwitchedPortfolioHasItsOwnConfig) {
  write_config(R"({"language": "en"})");
  set_current_portfolio("ISA");
  const Config cfg = load_config();
  EXPECT_EQ(cfg["language"], "ko");
  EXPECT_TRUE(fs::exists(base_.path() / "portfolios" / "ISA" / "config.json"));
}

// The getters take any map, even one that never went through a load, so they check kinds
// themselves and fall back to the default table for keys that are missing or of the wrong kind.
TEST(ConfigGetters, FallBackToDefaultsOnWrongKinds) {
  const Config cfg = {{"near_alert_enabled", "yes"},
                      {"interval_minutes_market", 15.0},
                      {"interval_minutes_off_market", 90.5},
                      {"near_alert_distance_pct", 3},
                      {"market_open", 9},
                      {"language", "en"},
                      {"webhooks", Json::object()},
                      {"risk_score_weights", Json{{"near", 1}}}};
  EXPECT_TRUE(cfg_bool(cfg, "near_alert_enabled"));
  EXPECT_FALSE(cfg_bool(cfg, "notify_weekends"));
  // A float is taken as an integer only when it has no fraction: 15.0 gives 15, while 90.5 is
  // neither rounded nor cut but replaced by the default 120.
  EXPECT_EQ(cfg_int(cfg, "interval_minutes_market"), 15);
  EXPECT_EQ(cfg_int(cfg, "interval_minutes_off_market"), 120);
  EXPECT_EQ(cfg_int(cfg, "font_scale"), 1);
  EXPECT_DOUBLE_EQ(cfg_double(cfg, "near_alert_distance_pct"), 3.0);
  EXPECT_DOUBLE_EQ(cfg_double(cfg, "default_trailing_pct"), 0.1);
  EXPECT_EQ(cfg_str(cfg, "market_open"), "09:00");
  EXPECT_EQ(cfg_str(cfg, "language"), "en");
  EXPECT_EQ(cfg_array(cfg, "webhooks"), Json::array());
  // A map of the right kind is returned as stored, with no default weights added to it.
  EXPECT_EQ(cfg_object(cfg, "risk_score_weights"), (Json{{"near", 1}}));
  EXPECT_EQ(cfg_array(cfg, "take_profit_levels").size(), 3u);
  // Keys outside the table.
  EXPECT_TRUE(cfg_bool(cfg, "goal_alert_enabled", true));
  // A key outside the table falls back to the value passed by the caller. Without one, as in the
  // next two checks, the result is false or an empty map.
  EXPECT_EQ(cfg_int(cfg, "price_history_keep_days", 365), 365);
  EXPECT_FALSE(cfg_bool(cfg, "unknown"));
  EXPECT_EQ(cfg_object(cfg, "unknown"), Json::object());
  // Settings that are not a map at all act like an empty one: the default comes back and nothing
  // is thrown.
  EXPECT_EQ(cfg_int(Json::array(), "font_scale"), 1);
}

// A missing language and one of the wrong kind both select Korean instead of keeping the current
// one. Each Korean check follows a switch to English, so a call that did nothing would fail, and
// the test ends with Korean in force.
TEST(ApplyLanguage, DefaultsToKorean) {
  set_language("en");
  _apply_language(Json::object());
  EXPECT_EQ(get_language(), "ko");
  _apply_language(Json{{"language", "en"}});
  EXPECT_EQ(get_language(), "en");
  _apply_language(Json{{"language", 3}});
  EXPECT_EQ(get_language(), "ko");
}

}  // namespace
}  // namespace qv

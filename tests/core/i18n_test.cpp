/*
 * Guards the table of Korean and English messages and the lookup built on it. The first tests read
 * STRINGS directly and check its size, keys and placeholders, so a careless table edit fails here.
 * The later ones set the current language, look up texts and compare them, with and without values
 * to insert. That language is shared state, so the fixture puts it back to Korean around each
 * test, and the last test changes it while other threads read.
 */
#include "core/i18n.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

class I18n : public ::testing::Test {
 protected:
  void SetUp() override { set_language("ko"); }
  void TearDown() override { set_language("ko"); }
};

TEST_F(I18n, TableHasEveryEntryOnceWithBothTextsAndWellFormedKeys) {
  // Adding or removing a table entry means changing this count too; a wrong size ends the test at
  // once.
  ASSERT_EQ(STRINGS.size(), 140u);
  std::set<std::string> keys;
  const std::regex key_form("[a-z0-9]+(_[a-z0-9]+)*");
  for (const auto& e : STRINGS) {
    SCOPED_TRACE(e.key);
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key";
    EXPECT_TRUE(std::regex_match(e.key, key_form));
    // Null pointers must stop the test here, since the string comparisons below would read through
    // them.
    ASSERT_NE(e.ko, nullptr);
    ASSERT_NE(e.en, nullptr);
    EXPECT_STRNE(e.ko, "");
    // label_won is the one entry whose English text may be empty; the lookup then uses the Korean
    // one.
    if (std::string(e.key) != "label_won") {
      EXPECT_STRNE(e.en, "");
    }
    // Comparing addresses shows that find_string points into the table itself, and that the key
    // leads to this very entry.
    EXPECT_EQ(find_string(e.key), &e);
  }
  EXPECT_EQ(find_string("no_such_key"), nullptr);
}

TEST_F(I18n, SettingsEntriesArePresentWithTheirPlaceholders) {
  const std::vector<std::string> sections = {
      "language",   "webhook",  "trailing",   "market",     "near_alert", "notify",    "adaptive",
      "risk",       "interval", "reactivate", "takeprofit", "crash",      "atr",       "db",
      "time_range", "update",   "font",       "master",     "data",       "rebalance", "templates"};
  int settings = 0;
  for (const auto& e : STRINGS) {
    std::string k = e.key;
    // rfind with position 0 can match only at the start, which makes it a prefix test. The 21
    // section titles checked below begin with settings_ and so are part of the 60.
    if (k.rfind("settings_", 0) == 0 || k.rfind("btn_", 0) == 0 || k.rfind("dialog_", 0) == 0 ||
        k.rfind("reset_state_", 0) == 0)
      ++settings;
  }
  EXPECT_EQ(settings, 60);
  for (const auto& s : sections) EXPECT_NE(find_string("settings_section_" + s), nullptr) << s;

  struct Case {
    const char* key;
    std::vector<std::string> placeholders;
  };
  const std::vector<Case> cases = {
      {"settings_master_note", {"src"}},
      {"settings_master_done", {"count"}},
      {"settings_master_fail", {"msg"}},
      {"settings_master_total", {"total", "ks", "kq"}},
  };
  for (const auto& c : cases) {
    const StringEntry* e = find_string(c.key);
    ASSERT_NE(e, nullptr) << c.key;
    for (const auto& p : c.placeholders) {
      EXPECT_NE(std::string(e->ko).find("{" + p + "}"), std::string::npos) << c.key << " ko " << p;
      EXPECT_NE(std::string(e->en).find("{" + p + "}"), std::string::npos) << c.key << " en " << p;
    }
  }
}

TEST_F(I18n, KoreanAndEnglishUsePlaceholdersAlike) {
  const std::regex ph("\\{([^{}]*)\\}");
  for (const auto& e : STRINGS) {
    // An empty English text falls back to Korean, so there are no placeholders to compare.
    if (std::string(e.en).empty()) continue;
    auto names = [&](const std::string& s) {
      // Sets ignore order and repetition, so a translation may move a placeholder or use it twice,
      // but may not drop or rename one.
      std::set<std::string> out;
      for (std::sregex_iterator it(s.begin(), s.end(), ph), end; it != end; ++it) out.insert((*it)[1]);
      return out;
    };
    EXPECT_EQ(names(e.ko), names(e.en)) << e.key;
  }
}

TEST_F(I18n, SetLanguageAcceptsOnlyLowerCaseKoAndEn) {
  struct Case {
    std::string given, expected;
  };
  const std::vector<Case> cases = {{"en", "en"}, {"ko", "ko"}, {"fr", "ko"},
                                   {"EN", "ko"}, {"", "ko"},   {" en", "ko"}};
  for (const auto& c : cases) {
    // Starting from English makes the effect visible: an unknown code switches to Korean instead
    // of leaving the language as it was.
    set_language("en");
    set_language(c.given);
    EXPECT_EQ(get_language(), c.expected) << "'" << c.given << "'";
  }
}

TEST_F(I18n, LooksUpTheCurrentLanguageThenKoreanThenTheKey) {
  EXPECT_EQ(t("monitoring_start"), "모니터링 시작");
  EXPECT_EQ(t("label_won"), "원");
  EXPECT_EQ(t("settings_language_ko"), "한국어 (Korean)");
  set_language("en");
  EXPECT_EQ(t("monitoring_start"), "Monitoring started");
  // The English text of this entry may be empty, which is why the Korean one is expected here.
  EXPECT_EQ(t("label_won"), "원");
  EXPECT_EQ(t("settings_language_ko"), "한국어 (Korean)");
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  EXPECT_EQ(t("no_such_key", {{"name", "x"}}), "no_such_key");
  set_language("ko");
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  EXPECT_EQ(t("no_such_key", {{"name", "x"}}), "no_such_key");
}

// With only name given, fetch_failed keeps all three placeholders, name included, so a half-filled
// message never appears. Inserted values follow the same text form as elsewhere, with booleans as
// True and False.
TEST_F(I18n, SubstitutesAllPlaceholdersOrNone) {
  struct Case {
    const char* lang;
    const char* key;
    TParams params;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ko", "hourly_header", {}, "📊 1시간 요약 | {nows}"},
      {"ko", "hourly_header", {{"nows", "2024-01-15 09:30:00"}}, "📊 1시간 요약 | 2024-01-15 09:30:00"},
      {"ko", "fetch_failed", {{"name", "삼성전자"}}, "조회 실패: {name} (#{count}) | {error}"},
      {"ko",
       "fetch_failed",
       {{"name", "삼성전자"}, {"count", 3}, {"error", "timeout"}},
       "조회 실패: 삼성전자 (#3) | timeout"},
      {"ko", "ph_cleanup_done", {{"days", 365}}, "price_history cleanup 완료 (보관 365일)"},
      {"ko",
       "next_check",
       {{"minutes", 30}, {"risk", "LOW"}, {"market", true}},
       "다음 체크: 30분 후 | 리스크=LOW | 장중=True"},
      {"en",
       "next_check",
       {{"minutes", 120}, {"risk", "HIGH"}, {"market", false}},
       "Next check: 120m | risk=HIGH | market=False"},
      // Values the text does not use are ignored.
      {"ko", "monitoring_start", {{"unused", 1}}, "모니터링 시작"},
      {"en",
       "alert_blocked",
       {{"reasons", "Weekend, Off-hours"}, {"extra", "x"}},
       "Alerts blocked: Weekend, Off-hours"},
      // Values are inserted as they are, braces included, without being read again.
      {"ko", "backfill_error", {{"error", "{oops}"}}, "백필 오류(무시): {oops}"},
      {"en",
       "settings_master_total",
       {{"total", 2724}, {"ks", 950}, {"kq", -1}},
       "2724 stocks in total (KOSPI 950 / KOSDAQ -1)"},
      {"ko", "monthly_total_alerts", {{"count", 0LL}}, "- 총 알림: 0건"},
      {"ko", "monthly_report_header", {{"period", std::string("2024-01")}}, "📈 월간 통계 리포트 (2024-01)"},
  };
  for (const auto& c : cases) {
    set_language(c.lang);
    EXPECT_EQ(t(c.key, c.params), c.expected) << c.key;
  }
}

// One thread flips the language while three look up a text with a value. Each result must be
// complete in one language, whichever was current; a mixture of both would fail the check.
TEST_F(I18n, LanguageIsSafeToChangeWhileOthersLookUp) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      for (int n = 0; n < 2000; ++n) {
        if (i == 0) {
          // The last round has n = 1999 and leaves English set, so TearDown is needed to restore
          // Korean.
          set_language(n % 2 ? "en" : "ko");
        } else {
          std::string s = t("fetching_price", {{"name", "X"}});
          EXPECT_TRUE(s == "X 가격 조회 중..." || s == "Fetching price: X...") << s;
        }
      }
    });
  }
  // A std::thread destroyed while still joinable ends the program, so each one is joined before
  // the vector goes away.
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace qv

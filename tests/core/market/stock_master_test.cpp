/*
 * Exercises the stock master end to end: a built-in list of codes is overlaid with the rows of a
 * CSV file, held in a process-wide cache, and read through look-up and search. The fixture points
 * the base directory at a temporary folder and drops the cache around each test, so the next read
 * builds the list anew. Text written straight to the file stays unseen until the cache is dropped
 * or rebuilt, whereas registering and refreshing show their result at once. The refresh tests
 * replace the exchange with a local fake server and check what ends up in the file, and the tests
 * near the end run several threads or switch portfolios over the same shared state.
 */
#include "core/market/stock_master.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/csv.h"
#include "core/base/endpoints.h"
#include "core/net/http.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "fakes/krx_fake.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::KrxCompany;
using test::KrxFake;

// The UTF-8 byte order mark. Files the master writes begin with it, so expected contents are
// compared byte for byte with it in front; files without it are read as well.
const std::string BOM = "\xEF\xBB\xBF";

// Gives each test its own base directory and an empty cache. The environment is changed by members
// rather than in SetUp, so it is in place before any test code runs and is restored when the
// fixture is destroyed.
class StockMaster : public ::testing::Test {
 protected:
  // The fixture object, and with it the environment members, is constructed before SetUp runs, so
  // reload_paths() already finds the temporary base. The cache outlives a single test, hence it is
  // dropped before the first read.
  void SetUp() override {
    reload_paths();
    invalidate_cache();
  }
  void TearDown() override { invalidate_cache(); }

  fs::path csv() const { return stock_master_path(); }
  // Drops the cache after writing, so the next look-up reads the new text. Tests that call
  // test::write_file() directly leave the cached list in force, which the cache tests depend on.
  void write_csv_text(const std::string& text) {
    test::write_file(csv(), text);
    invalidate_cache();
  }
  // Keeps the order and any repeats of the hits, so comparing the result with a list checks the
  // ranking and not just the set of matches.
  static std::vector<std::string> codes(const std::vector<StockHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.code);
    return out;
  }

  // Must stay above base_: members are initialised in declaration order and base_ calls
  // dir_.str(). Destruction runs backwards, so the variable is restored before the directory
  // object goes.
  test::TempDir dir_;
  test::ScopedEnv base_{"QV_BASE", dir_.str()};
  test::ScopedEnv portfolio_{"QV_PORTFOLIO", std::nullopt};
};

// ---------------------------------------------------------------------------------------------
// Built-in list

TEST_F(StockMaster, BuiltinListHasItsRowsCountsAndTellingEntries) {
  const auto& rows = _sm::_builtin();
  ASSERT_EQ(rows.size(), 335u);
  EXPECT_EQ(rows[0].code, "000660");
  EXPECT_EQ(rows[0].name, "SK하이닉스");
  EXPECT_EQ(rows[0].market, "KS");
  EXPECT_EQ(rows[1].code, "005930");
  EXPECT_EQ(rows[1].name, "삼성전자");
  EXPECT_EQ(rows[1].market, "KS");

  // Groups the raw rows by code: 335 rows fall into 324 codes, so 11 rows repeat a code that is
  // already there.
  std::map<std::string, std::vector<_sm::BuiltinRow>> by_code;
  for (const auto& r : rows) {
    EXPECT_EQ(r.code.size(), 6u) << r.code;
    EXPECT_FALSE(r.name.empty()) << r.code;
    by_code[r.code].push_back(r);
  }
  EXPECT_EQ(by_code.size(), 324u);
  // Codes written twice whose later row differs.
  std::set<std::string> changed;
  // Each row is compared with the first row of its code. An exact repeat adds nothing to the set;
  // only a different name or market does.
  for (const auto& [code, list] : by_code) {
    for (const auto& r : list)
      if (r.name != list.front().name || r.market != list.front().market) changed.insert(code);
  }
  // Just these four codes carry conflicting rows. They are also the first four entries of the
  // table below, which fixes the row the merged master keeps for each.
  EXPECT_EQ(changed, (std::set<std::string>{"036460", "035760", "041440", "448540"}));

  const StockMasterMap& m = *get_master();  // no file: the built-in list alone
  ASSERT_EQ(m.size(), 324u);
  struct Expect {
    const char* code;
    const char* name;
    const char* market;
  };
  const Expect expected[] = {
      {"036460", "한국가스공사", "KQ"},        {"035760", "CJ ENM", "KQ"}, {"041440", "현대에버다임", "KQ"},
      {"448540", "ACE 코리아밸류업100", "ET"}, {"00104K", "CJ4우", "KS"},  {"069500", "KODEX 200", "ET"},
      {"102970", "TIGER 200", "ET"},
  };
  for (const auto& e : expected) {
    const MasterEntry* got = m.find(e.code);
    ASSERT_NE(got, nullptr) << e.code;
    EXPECT_EQ(got->name, e.name) << e.code;
    EXPECT_EQ(got->market, e.market) << e.code;
  }

  // ETFs are grouped by the part of the name before the first space, so "KODEX 200" counts under
  // "KODEX". The numbers must add up: 130 + 130 + 64 gives the 324 entries, and the seven families
  // sum to the 64 ETFs. Changing a built-in row means adjusting both maps together.
  std::map<std::string, int> per_market, families;
  for (const auto& it : m.items()) {
    ++per_market[it.entry.market];
    if (it.entry.market == "ET") ++families[it.entry.name.substr(0, it.entry.name.find(' '))];
  }
  EXPECT_EQ(per_market, (std::map<std::string, int>{{"KS", 130}, {"KQ", 130}, {"ET", 64}}));
  EXPECT_EQ(families, (std::map<std::string, int>{{"KODEX", 30},
                                                  {"TIGER", 16},
                                                  {"KBSTAR", 6},
                                                  {"ACE", 4},
                                                  {"ARIRANG", 3},
                                                  {"HANARO", 3},
                                                  {"SOL", 2}}));
  // Master order is the order of first appearance.
  EXPECT_EQ(m.items()[0].code, "000660");
  EXPECT_EQ(m.items()[1].code, "005930");
}

// Pins each alias to a code and then to the name the master holds for that code. An alias pointing
// at a code that has left the built-in list fails at the null check, and one pointing at the wrong
// stock fails on the name. A new alias needs a row here, because the sizes must agree.
TEST_F(StockMaster, EveryAliasTargetIsBuiltIn) {
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"skylife", {"053210", "스카이라이프"}},
      {"cjenm", {"035760", "CJ ENM"}},
      {"cj enm", {"035760", "CJ ENM"}},
      {"kakao", {"035720", "카카오"}},
      {"kakao games", {"293490", "카카오게임즈"}},
      {"naver", {"035420", "NAVER"}},
      {"hybe", {"352820", "하이브"}},
      {"sm", {"041510", "에스엠"}},
      {"jyp", {"035900", "JYP Ent."}},
      {"yg", {"122870", "와이지엔터테인먼트"}},
      {"ncsoft", {"036570", "엔씨소프트"}},
      {"krafton", {"259960", "크래프톤"}},
      {"netmarble", {"251270", "넷마블"}},
      {"nexon", {"225570", "넥슨게임즈"}},
      {"samsung", {"005930", "삼성전자"}},
      {"skhynix", {"000660", "SK하이닉스"}},
      {"sk hynix", {"000660", "SK하이닉스"}},
      {"hyundai", {"005380", "현대차"}},
      {"kia", {"000270", "기아"}},
      {"lg", {"066570", "LG전자"}},
      {"posco", {"005490", "POSCO홀딩스"}},
      {"ktng", {"033780", "KT&G"}},
      {"kt&g", {"033780", "KT&G"}},
      {"lge", {"066570", "LG전자"}},
      {"celtrion", {"068270", "셀트리온"}},
      {"celltrion", {"068270", "셀트리온"}},
      {"ecopro", {"086520", "에코프로"}},
      {"alteogen", {"196170", "알테오젠"}},
      {"hlb", {"028300", "HLB"}},
  };
  const auto& alias = _sm::_alias();
  ASSERT_EQ(alias.size(), expected.size());
  auto m = get_master();
  for (const auto& [word, code] : alias) {
    auto it = expected.find(word);
    ASSERT_NE(it, expected.end()) << word;
    EXPECT_EQ(code, it->second.first) << word;
    const MasterEntry* e = m->find(code);
    ASSERT_NE(e, nullptr) << word;
    EXPECT_EQ(e->name, it->second.second) << word;
  }
}

// Normalising removes white space and punctuation inside the text as well as around it, so "S-Oil"
// and "soil" compare equal. A query of punctuation alone, such as "&", normalises to an empty
// string, and search has to handle that case separately from an empty query.
TEST(StockMasterNormalize, LowersTrimsAndDropsSeparators) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"KT&G", "ktg"},
      {"  Kakao   Games ", "kakaogames"},
      {"S-Oil", "soil"},
      {"JYP Ent.", "jypent"},
      {"TIGER 유로스탁스50(합성 H)", "tiger유로스탁스50합성h"},
      {"a+b,c[d]e\tf\ng", "abcdefg"},
      {"삼성\u3000전자", "삼성전자"},  // ideographic space
      {"ＡＢＣ", "ａｂｃ"},            // full-width letters lower-case too
      {"&", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(_sm::_sm_normalize(c.in), c.out) << c.in;
  // Padding trims first and then fills with zeros on the left up to six characters: "104K" gains
  // two and becomes "00104K". Longer input is returned whole, never cut.
  EXPECT_EQ(_sm::_pad_code(" 5930 "), "005930");
  EXPECT_EQ(_sm::_pad_code("104K"), "00104K");
  EXPECT_EQ(_sm::_pad_code("1234567"), "1234567");
}

// ---------------------------------------------------------------------------------------------
// Look-up and search

TEST_F(StockMaster, LookupTrimsAndPadsTheCode) {
  // All three spellings reach one entry, because the code is trimmed and padded before it is
  // looked up.
  for (const char* code : {"5930", " 005930 ", "005930"}) {
    auto e = lookup(code);
    ASSERT_TRUE(e.has_value()) << code;
    EXPECT_EQ(*e, (MasterEntry{"삼성전자", "KS"})) << code;
  }
  EXPECT_EQ(lookup("104K"), (MasterEntry{"CJ4우", "KS"}));
  EXPECT_FALSE(lookup("999999").has_value());
  EXPECT_FALSE(lookup("").has_value());
}

TEST_F(StockMaster, SearchPutsTheBestMatchFirst) {
  struct Case {
    std::string query;
    std::string market;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"kakao", "", "035720"},     {"kakao games", "", "293490"}, {"KT&G", "", "033780"},
      {"KTG", "", "033780"},       {"ktg", "", "033780"},         {"  kt&g  ", "", "033780"},
      {"0059", "", "005930"},      {"005930", "", "005930"},      {"삼성전자", "", "005930"},
      {"celltrion", "", "068270"}, {"sk hynix", "", "000660"},    {"SKHYNIX", "", "000660"},
      {"CJ ENM", "", "035760"},    {"kodex 200", "ET", "069500"}, {"naver", "KS", "035420"},
  };
  // Only the first hit is compared, so these rows cover the ways to reach a stock: an alias, a
  // name in any case or spacing, a whole code and the start of one. The optional market narrows
  // the hits without changing the winner.
  for (const auto& c : cases) {
    auto hits = search(c.query, c.market);
    ASSERT_FALSE(hits.empty()) << c.query;
    EXPECT_EQ(hits[0].code, c.first) << c.query;
  }
  // The alias "kakao" yields its own target alone. It does not also bring in 293490, the target of
  // the longer alias "kakao games".
  auto kakao = search("kakao");
  ASSERT_EQ(kakao.size(), 1u);
  EXPECT_EQ(kakao[0], (StockHit{"035720", "카카오", "KS"}));
}

TEST_F(StockMaster, SearchScoresCodePrefixBeforeCodeContains) {
  auto hits = search("0059", "", 50);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].code, "005930");
  // Everything after the prefix matches merely contains the digits.
  bool seen_contains = false;
  // The flag turns true at the first hit that does not begin with the digits, and from then on a
  // prefix hit fails the test. A hit must also contain "0059" in its code, so a match through the
  // name alone would fail too.
  for (const auto& h : hits) {
    bool prefix = h.code.starts_with("0059");
    if (!prefix) seen_contains = true;
    EXPECT_FALSE(prefix && seen_contains) << h.code;
    EXPECT_NE(h.code.find("0059"), std::string::npos);
  }
}

// The query normalises to nothing, so this match has to come from the names as they are written.
TEST_F(StockMaster, SearchForAnAmpersandListsOnlyNamesWithOne) {
  auto hits = search("&", "", 100);
  ASSERT_FALSE(hits.empty());
  std::set<std::string> found;
  for (const auto& h : hits) {
    EXPECT_NE(h.name.find('&'), std::string::npos) << h.name;
    found.insert(h.code);
  }
  for (const char* code : {"383220", "033780", "028050", "049770"}) EXPECT_TRUE(found.count(code)) << code;
  // Counting the names in the master gives the expected number without a fixed figure. Together
  // with the check on each hit it shows that none is missing, as long as the limit of 100 exceeds
  // the count.
  size_t with_amp = 0;
  for (const auto& it : get_master()->items())
    if (it.entry.name.find('&') != std::string::npos) ++with_amp;
  EXPECT_EQ(hits.size(), with_amp);
}

TEST_F(StockMaster, SearchHonoursTheMarketFilterAndLimit) {
  auto kq = search("삼성", "KQ", 100);
  for (const auto& h : kq) EXPECT_EQ(h.market, "KQ") << h.code;
  auto all = search("삼성", "", 100);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const StockHit& h) { return h.market == "KS"; }));
  // The built-in list has 30 names in this family, all in market "ET", so limits of 12 and 5
  // really cut the result, and filtering by "KS" leaves nothing.
  EXPECT_EQ(search("kodex", "", 12).size(), 12u);
  EXPECT_EQ(search("kodex", "ET", 5).size(), 5u);
  EXPECT_TRUE(search("kodex", "KS").empty());
  // The emptiness test comes first so that [0] is not evaluated on an empty result.
  EXPECT_TRUE(search("kakao", "KQ").empty() || search("kakao", "KQ")[0].code != "035720");
  EXPECT_TRUE(search("").empty());
  EXPECT_TRUE(search("   ").empty());
  EXPECT_TRUE(search("kodex", "", 0).empty());
  EXPECT_TRUE(search("zzzz-no-such").empty());
}

// Order within one score is by the written name, not the normalised one: "Q" (0x51) sorts before
// "q" (0x71), so "QTEST_A" leads; "B" comes before "b"; and 가 (U+AC00) comes before 나 (U+B098).
// 900002 and 900005 share a name, so their order in the file decides.
TEST_F(StockMaster, SearchSortsByScoreThenNameInCodePointOrderKeepingMasterOrderOnTies) {
  // No validity references in the file, so it is used as it is, then the built-in list follows.
  write_csv_text(BOM +
                 "900001,qtest 나,KS\r\n900002,qtest b,KS\r\n900003,qtest B,KS\r\n900004,qtest 가,KS\r\n"
                 "900005,qtest b,KS\r\n900006,QTEST_A,KS\r\n900007,x qtest,KS\r\n");
  auto hits = search("qtest", "", 20);
  // Score 3 (name begins): "QTEST_A", "qtest B", "qtest b" ×2 in file order, "qtest 가", "qtest 나";
  // then score 5 (name contains): "x qtest".
  EXPECT_EQ(codes(hits),
            (std::vector<std::string>{"900006", "900003", "900002", "900005", "900004", "900001", "900007"}));
}

// Covers three rules beyond plain text matching. A code typed without its leading zeros counts as
// that code, so "660" finds 000660. Initial consonants stand for whole syllables, in either of
// their Unicode forms. Equal scores follow the order of the built-in list, which is why the query
// 삼성ㅈ puts 016360 ahead of 010140.
TEST_F(StockMaster, SearchRanksWhatKoreanInvestorsType) {
  struct Case {
    std::string query;
    std::vector<std::string> first;  // the first hits, in order
  };
  const std::vector<Case> cases = {
      {"5930", {"005930"}},  // the typed code without its zeros before 195930, which merely contains it
      {"005930", {"005930"}},
      {"660", {"000660"}},
      {"삼성", {"005930"}},      // equal scores: the built-in list's order, not 삼성E&A by code point
      {"ㅅㅅㅈㅈ", {"005930"}},  // initial consonants
      {"ㅋㅋㅇ", {"035720"}},
      {"ᄏᄏᄋ", {"035720"}},  // the same consonants in their conjoining form
      {"삼성ㅈ", {"005930", "009150", "016360", "010140"}},
      {"skㅎ", {"000660"}},
      {"SKㅎㅇ", {"000660"}},
      {"ㅅㅅ ㅈㅈ", {"005930"}},  // spaces count as little as in any name search
      {"0059", {"005930"}},
  };
  for (const auto& c : cases) {
    auto hits = codes(search(c.query, "", 12));
    ASSERT_GE(hits.size(), c.first.size()) << c.query;
    // Only the leading hits are compared. The size check above must come first, because resize()
    // would otherwise fill a short result with empty strings.
    hits.resize(c.first.size());
    EXPECT_EQ(hits, c.first) << c.query;
  }
  // 195930 still comes, after the code the user typed.
  EXPECT_EQ(codes(search("5930", "", 50))[1], "195930");
}

TEST_F(StockMaster, InitialConsonantsMatchNamesPositionByPosition) {
  write_csv_text(BOM +
                 "900001,쌍방울테스트,KS\r\n900002,상방울테스트,KS\r\n900003,가나전자,KS\r\n"
                 "900004,전자가나,KS\r\n900005,Q전자,KS\r\n");
  auto has = [&](const std::vector<StockHit>& hits, const std::string& code) {
    return std::any_of(hits.begin(), hits.end(), [&](const StockHit& h) { return h.code == code; });
  };
  // ㅆ is a letter of its own, not a double ㅅ.
  auto ss = search("ㅆㅂㅇ", "", 100);
  EXPECT_TRUE(has(ss, "900001"));
  EXPECT_FALSE(has(ss, "900002"));
  auto s = search("ㅅㅂㅇ", "", 100);
  EXPECT_TRUE(has(s, "900002"));
  EXPECT_FALSE(has(s, "900001"));
  EXPECT_FALSE(has(search("ㅆ", "", 100), "900002"));
  // A match at the start ranks with "name begins with", one further in with "name contains".
  auto jj = codes(search("ㅈㅈ", "", 100));
  // Returns the position of a code, or jj.size() when it is missing. The assertion that follows
  // therefore proves 900003 was found, and the comparison after it then proves the same for
  // 900004.
  auto at = [&](const std::string& code) { return std::find(jj.begin(), jj.end(), code) - jj.begin(); };
  ASSERT_LT(at("900003"), static_cast<long>(jj.size()));
  // The name of 900004 has the two consonants at its first syllables, while that of 900003 has
  // them at the third and fourth. The better score wins although 900003 stands earlier in the
  // file.
  EXPECT_LT(at("900004"), at("900003"));
  // Whole syllables, Latin letters and initials mix; a syllable must be the name's own syllable.
  EXPECT_EQ(codes(search("qㅈ", "", 5)), std::vector<std::string>{"900005"});
  EXPECT_EQ(codes(search("Q전ㅈ", "", 5)), std::vector<std::string>{"900005"});
  // 잔 and 전 share the initial ㅈ, but a complete syllable in the query must equal the one in the
  // name. Only a lone consonant matches by initial.
  EXPECT_TRUE(search("q잔ㅈ", "", 5).empty());
  EXPECT_TRUE(search("ㅈㅈㄱㄴㄷ", "", 5).empty());  // longer than any name there
  EXPECT_TRUE(search("ㅎㅎㅎㅎㅎㅎㅎㅎ").empty());
}

TEST_F(StockMaster, HeldStocksComeFirstAmongEqualScores) {
  // 삼성SDI and 삼성전자 both begin with 삼성: the holding goes first.
  auto held = search("삼성", "", 12, HeldCodes{"006400"});
  // The size check guards the two indexed reads below it.
  ASSERT_GE(held.size(), 2u);
  EXPECT_EQ(held[0].code, "006400");
  EXPECT_EQ(held[1].code, "005930");
  // It never beats a better score, and an unknown held code changes nothing.
  EXPECT_EQ(search("5930", "", 12, HeldCodes{"195930"})[0].code, "005930");
  EXPECT_EQ(search("삼성", "", 12, HeldCodes{"999999"}), search("삼성", "", 12));
  // The codes of the portfolio's Korean holdings, padded like the master's.
  std::vector<Position> holdings(3);
  // A holding with a short code is padded to "005930", the ETF is kept, and the US symbol is left
  // out.
  holdings[0].code = "5930";
  holdings[0].market = "KS";
  holdings[1].code = "AAPL";
  holdings[1].market = "US";
  holdings[2].code = "069500";
  holdings[2].market = "ET";
  EXPECT_EQ(held_codes(holdings), (HeldCodes{"005930", "069500"}));
}

TEST_F(StockMaster, TheBuiltInRankBelongsToTheCodeWhoeverNamedIt) {
  // The file renames 삼성SDI and adds an unknown 삼성 stock whose name sorts first.
  write_csv_text(BOM + "006400,삼성SDI 새이름,KS\r\n900001,삼성가,KS\r\n");
  auto hits = codes(search("삼성", "", 20));
  // A missing code gives hits.size(), which is never less than another position, so the last
  // comparison also proves that 029780 was found.
  auto at = [&](const std::string& code) { return std::find(hits.begin(), hits.end(), code) - hits.begin(); };
  EXPECT_EQ(at("005930"), 0);
  EXPECT_EQ(at("006400"), 1);
  EXPECT_LT(at("029780"), at("900001"));  // 삼성카드, far down the built-in list, still before it
}

// ---------------------------------------------------------------------------------------------
// The file

TEST_F(StockMaster, FileWithAWrongReferenceNameIsSetAsideAsBad) {
  // One wrong reference name condemns the whole file: the sound row for 123456 is not loaded
  // either. The file is renamed with its bytes untouched, so its contents can still be recovered,
  // and the master falls back to the 324 built-in entries.
  write_csv_text(BOM + "005930,삼성전기,KS\r\n123456,테스트,KQ\r\n");
  auto m = get_master();
  EXPECT_FALSE(fs::exists(csv()));
  fs::path bad = csv();
  // For a path, += appends text without a separator, giving a sibling file with ".bad" after the
  // full name. The operator /= would name something inside a directory instead.
  bad += ".bad";
  ASSERT_TRUE(fs::exists(bad));
  EXPECT_EQ(test::read_file(bad), BOM + "005930,삼성전기,KS\r\n123456,테스트,KQ\r\n");
  EXPECT_EQ(m->size(), 324u);
  EXPECT_EQ(m->find("005930")->name, "삼성전자");
  EXPECT_EQ(m->find("123456"), nullptr);
}

// The references are the names of 000660 and 005930. Extra text after the expected name is
// accepted, a name lacking its beginning is not, and a reference that is absent from the file is
// not held against it. Code 111111 shows whether the file was loaded.
TEST_F(StockMaster, ValidityTestChecksBothReferencesAndPassesFilesWithoutThem) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"000660,SK하이닉스,KS\r\n005930,삼성전자,KS\r\n111111,가,KQ\r\n", true},
      {"000660,SK하이닉스 보통주,KS\r\n111111,가,KQ\r\n", true},
      {"000660,하이닉스,KS\r\n111111,가,KQ\r\n", false},
      {"111111,가,KQ\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_csv_text(c.text);
    auto m = get_master();
    EXPECT_EQ(fs::exists(csv()), c.valid);
    EXPECT_EQ(m->contains("111111"), c.valid);
    // Clears the file set aside in a failing round, so each round starts without one. In a passing
    // round there is nothing to delete and remove() just returns false.
    fs::remove(fs::path(csv()).concat(".bad"));
  }
}

// A row needs only a code and a name. A missing market becomes "KS" when the file is read, whereas
// register_to_master() falls back to "KQ". The row also shows that neither a byte order mark nor a
// final line break is required.
TEST_F(StockMaster, SingleRowFileAddsToTheBuiltInList) {
  write_csv_text("123456,테스트");
  auto m = get_master();
  EXPECT_EQ(m->size(), 325u);
  EXPECT_EQ(*m->find("123456"), (MasterEntry{"테스트", "KS"}));
  EXPECT_EQ(m->items()[0].code, "123456");  // file entries come first
  EXPECT_TRUE(fs::exists(csv()));
}

// The rows mix the forms a hand-edited file may have: padding blanks, missing fields, quoted
// commas and doubled quotes, a surplus fourth field, and both kinds of line ending. The first row
// still passes the reference check, since its name begins with the expected one.
TEST_F(StockMaster, FileRowsArePaddedTrimmedAndLaterRowsWin) {
  write_csv_text(BOM +
                 " 5930 , 삼성전자 우선 , KS \r\n"
                 "222222,,KQ\r\n"  // empty name: skipped
                 "333333\r\n"      // one field: not a row
                 "\"444444\",\"A, B & \"\"C\"\"\",KQ,extra\r\n"
                 "555555,첫 이름,KQ\n"
                 "555555,둘째 이름,KS\n"
                 "035720,카카오 (파일),KS\r\n");
  auto m = get_master();
  EXPECT_EQ(*m->find("005930"), (MasterEntry{"삼성전자 우선", "KS"}));
  EXPECT_EQ(m->find("222222"), nullptr);
  EXPECT_EQ(m->find("333333"), nullptr);
  EXPECT_EQ(*m->find("444444"), (MasterEntry{"A, B & \"C\"", "KQ"}));
  EXPECT_EQ(*m->find("555555"), (MasterEntry{"둘째 이름", "KS"}));
  EXPECT_EQ(m->find("035720")->name, "카카오 (파일)");  // file wins over the built-in list
  // Only 444444 and 555555 are new. The rows for 005930 and 035720 replace built-in entries, and
  // the two short rows are skipped.
  EXPECT_EQ(m->size(), 324u + 2u);
}

// Each undecodable byte turns into one U+FFFD and the rest of the row survives, so a damaged name
// costs neither the row nor the file.
TEST_F(StockMaster, DamagedBytesInTheFileDoNotBreakTheMaster) {
  write_csv_text("777777,bad\xff\xfe name,KQ\r\n");
  auto m = get_master();
  ASSERT_TRUE(m->contains("777777"));
  EXPECT_EQ(m->find("777777")->name, "bad\uFFFD\uFFFD name");
}

TEST_F(StockMaster, CacheLastsAnHourUnlessDropped) {
  // The fake clock makes the age of the cache exact. The first look-up builds the list at
  // 09:00:00. After 3599 seconds it is still young, and 2 seconds more make 3601, just past the
  // hour.
  ScopedFakeTime time({2024, 1, 15, 9, 0, 0});
  EXPECT_FALSE(lookup("123456").has_value());
  test::write_file(csv(), "123456,테스트,KQ\r\n");
  EXPECT_FALSE(lookup("123456").has_value());
  time.clock().advance(std::chrono::seconds(3599));
  EXPECT_FALSE(lookup("123456").has_value());
  time.clock().advance(std::chrono::seconds(2));
  // An hour old: the key press only reads the list it finds; the timer reads the file in the background.
  EXPECT_FALSE(lookup("123456").has_value());
  // With a timeout of zero this returns true only if no rebuild is running at that moment.
  EXPECT_TRUE(_sm::_wait_rebuild(std::chrono::milliseconds(0)));  // the key press started nothing
  // Returns true when the list was old enough to start a rebuild. The rebuild runs in the
  // background, so the test must wait for it before looking for the new row.
  ASSERT_TRUE(_sm::_check_expiry_now());
  ASSERT_TRUE(_sm::_wait_rebuild(std::chrono::seconds(30)));
  EXPECT_TRUE(lookup("123456").has_value());
  EXPECT_FALSE(_sm::_check_expiry_now());  // the new list is young

  test::write_file(csv(), "123457,테스트2,KQ\r\n");
  EXPECT_FALSE(lookup("123457").has_value());
  // Dropping the cache does not wait for the hour: the next look-up reads the file itself and
  // finds the row at once.
  invalidate_cache();
  EXPECT_TRUE(lookup("123457").has_value());
}

// ---------------------------------------------------------------------------------------------
// Registering

TEST_F(StockMaster, RegisterCreatesTheFileWithOneRow) {
  ASSERT_FALSE(fs::exists(csv()));
  EXPECT_TRUE(needs_auto_update());
  // Code and name are trimmed and the code is padded before writing, so the file holds "012345"
  // and a look-up with the short form still finds it.
  EXPECT_TRUE(register_to_master(" 12345 ", " 새종목 ", "KS"));
  EXPECT_EQ(test::read_file(csv()), BOM + "012345,새종목,KS\r\n");
  EXPECT_EQ(lookup("12345"), (MasterEntry{"새종목", "KS"}));
  EXPECT_FALSE(needs_auto_update(7));
  {
    // The file has a real modification time, so the fake clock starts from the real present. It
    // moves to 167 hours, just under the 168 of seven days, and then to 169, which is too old for
    // a limit of 7 days but not for one of 30.
    ScopedFakeTime time(local_now());
    time.clock().advance(std::chrono::hours(24 * 7 - 1));
    EXPECT_FALSE(needs_auto_update(7));
    time.clock().advance(std::chrono::hours(2));
    EXPECT_TRUE(needs_auto_update(7));
    EXPECT_FALSE(needs_auto_update(30));
  }
}

// An empty code or a blank name is refused before anything is written, so no file appears. Leaving
// out the market registers the stock as "KQ".
TEST_F(StockMaster, RegisterDefaultsToKosdaqAndRejectsEmptyInput) {
  EXPECT_FALSE(register_to_master("", "이름"));
  EXPECT_FALSE(register_to_master("123456", "  "));
  EXPECT_FALSE(fs::exists(csv()));
  EXPECT_TRUE(register_to_master("123456", "이름"));
  EXPECT_EQ(lookup("123456"), (MasterEntry{"이름", "KQ"}));
}

// All rows of the registered code collapse into the new one, and the file is sorted by code as
// text. Other rows keep their code as written: "0900" stays short and sorts before "900001".
// Matching uses the padded form, however, so registering "900" replaces that row with "000900".
TEST_F(StockMaster, RegisterReplacesTheCodesRowsAndSortsTheFile) {
  test::write_file(csv(), "900002,둘,KQ\r\n0900,짧은코드,KQ\r\n900001,하나,KS\r\n900001,하나 옛,KS\r\n");
  invalidate_cache();
  ASSERT_EQ(lookup("900001")->name, "하나 옛");
  EXPECT_TRUE(register_to_master("900001", "하나 새", "KS"));
  EXPECT_EQ(test::read_file(csv()), BOM + "0900,짧은코드,KQ\r\n900001,하나 새,KS\r\n900002,둘,KQ\r\n");
  EXPECT_EQ(lookup("900001")->name, "하나 새");
  EXPECT_TRUE(register_to_master("900", "짧은 새", "KQ"));  // 000900 replaces the row written "0900"
  EXPECT_EQ(test::read_file(csv()), BOM + "000900,짧은 새,KQ\r\n900001,하나 새,KS\r\n900002,둘,KQ\r\n");
}

// When the name already matches, the call succeeds without touching the file and ignores the
// market passed in: the entry stays "KS" although "KQ" was given. A different name does create a
// row, which then overrides the built-in one.
TEST_F(StockMaster, RegisterOfAKnownNameWritesNothing) {
  EXPECT_TRUE(register_to_master("005930", "삼성전자", "KQ"));
  EXPECT_FALSE(fs::exists(csv()));
  EXPECT_EQ(lookup("005930"), (MasterEntry{"삼성전자", "KS"}));
  EXPECT_TRUE(register_to_master("005930", "삼성전자 새이름", "KS"));
  EXPECT_EQ(test::read_file(csv()), BOM + "005930,삼성전자 새이름,KS\r\n");
}

// A directory at that path makes the write fail. The failure is reported, and the code does not
// turn up in the list in memory, so memory never runs ahead of the file.
TEST_F(StockMaster, RegisterFailsWhenTheFileCannotBeWritten) {
  fs::create_directories(csv());  // a directory where the file should be
  EXPECT_FALSE(register_to_master("123456", "이름", "KQ"));
  EXPECT_FALSE(lookup("123456").has_value());
}

TEST_F(StockMaster, USSymbolsNeverBecomeKoreanCodes) {
  EXPECT_FALSE(register_to_master("AAPL", "Apple Inc.", "US"));
  EXPECT_FALSE(register_to_master("TSLA", "테슬라", "KQ"));  // no digit: a symbol, whatever the market says
  EXPECT_FALSE(fs::exists(csv()));
  EXPECT_FALSE(lookup("AAPL").has_value());
  EXPECT_FALSE(lookup("TSLA").has_value());

  // Rows earlier versions wrote for US holdings are dropped when the list is read, and from the file
  // at its next write; Korean codes with letters stay.
  write_csv_text(BOM +
                 "00AAPL,Apple Inc.,KQ\r\n00TSLA,테슬라,US\r\nAMZN,Amazon,KS\r\n0BRK.B,Berkshire,KQ\r\n"
                 "00104K,CJ4우,KS\r\n0091W0,신규 ETF,ET\r\n123456,테스트,KQ\r\n999999,미국주식,US\r\n");
  // Padding zeros do not make a symbol a Korean code: "00AAPL" has no other digits and is dropped,
  // while "00104K" has digits of its own and stays. 999999 looks like a code but goes because its
  // market is "US".
  for (const char* code : {"00AAPL", "00TSLA", "00AMZN", "0BRK.B", "999999"})
    EXPECT_FALSE(get_master()->contains(code)) << code;
  for (const char* code : {"00104K", "0091W0", "123456"}) EXPECT_TRUE(get_master()->contains(code)) << code;
  EXPECT_TRUE(search("apple").empty());
  EXPECT_TRUE(search("amazon").empty());
  // Registering an unrelated stock rewrites the file from the rows that were kept, and this is the
  // moment the dropped ones leave the disk.
  ASSERT_TRUE(register_to_master("654321", "새종목", "KS"));
  EXPECT_EQ(test::read_file(csv()),
            BOM + "00104K,CJ4우,KS\r\n0091W0,신규 ETF,ET\r\n123456,테스트,KQ\r\n654321,새종목,KS\r\n");
}

// Without a file the counts come from the built-in list and the modification time is 0.
// Registering one new code raises the total and the "KQ" count by one each.
TEST_F(StockMaster, StatsCountMarketsAndDescribeTheFile) {
  MasterStats s = get_stats();
  EXPECT_EQ(s.total, 324u);
  EXPECT_EQ(s.ks, 130u);
  EXPECT_EQ(s.kq, 130u);
  EXPECT_EQ(s.csv_path, stock_master_path());
  EXPECT_FALSE(s.csv_exists);
  EXPECT_EQ(s.csv_mtime, 0);
  ASSERT_TRUE(register_to_master("123456", "이름", "KQ"));
  s = get_stats();
  EXPECT_EQ(s.total, 325u);
  EXPECT_EQ(s.kq, 131u);
  EXPECT_TRUE(s.csv_exists);
  long long now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The time is in seconds since the Unix epoch. The minute of tolerance allows for a slow run and
  // for the rounding of file times.
  EXPECT_NEAR(static_cast<double>(s.csv_mtime), static_cast<double>(now_s), 60.0);
  EXPECT_EQ(fs::path(s.csv_path).parent_path(), fs::path(portfolio_dir()));
}

// ---------------------------------------------------------------------------------------------
// Refresh from the exchange

class KrxRefresh : public StockMaster {
 protected:
  // The base set-up runs first; the endpoints are then reloaded so that they take the fake
  // server's address, which krx_env_ has already put in the environment.
  void SetUp() override {
    StockMaster::SetUp();
    reload_endpoints();
  }
  // The variable must be restored before the endpoints are reloaded, or they would keep the
  // address of a server about to be destroyed. Members are destroyed only after TearDown, and that
  // is why krx_env_ is an optional that can be reset early.
  void TearDown() override {
    StockMaster::TearDown();
    krx_env_.reset();
    reload_endpoints();
  }

  // Runs the background refresh and waits for its callback.
  KrxRefreshResult run_async() {
    // Turns the callback interface into a blocking call. A promise can be set only once, so a
    // refresh that reported both success and failure, or either one twice, would raise an error.
    std::promise<KrxRefreshResult> done;
    auto f = done.get_future();
    update_from_krx(
        [&](int n) {
          done.set_value({true, n, {}});
        },
        [&](const std::string& msg) {
          done.set_value({false, 0, msg});
        });
    // A timeout is recorded as a failure but does not end the wait: get() still blocks until a
    // callback has delivered its result.
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    return f.get();
  }

  // Must be declared before krx_env_, whose initialiser asks it for its address.
  KrxFake fake_;
  std::optional<test::ScopedEnv> krx_env_{std::in_place, "QV_KRX_BASE", fake_.base_url()};
};

// One market is enough if it brings sufficient stocks. The numbering starts at 100000, so 1700
// companies end at 101699.
TEST_F(KrxRefresh, OneFailingMarketAndTheOtherWritesItsStocks) {
  fake_.set_status("KS", 500);
  fake_.set_listing("KQ", test::krx_companies(1700, 100000, "코스닥기업", "코스닥"));
  KrxRefreshResult r = run_async();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.count, 1700);
  // One request per market: the failing one is not tried again.
  EXPECT_EQ(fake_.requests("KS"), 1);
  EXPECT_EQ(fake_.requests("KQ"), 1);
  EXPECT_EQ(fake_.last_user_agent(), "Mozilla/5.0");

  auto rows = read_csv_file(csv());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1700u);
  EXPECT_EQ((*rows)[0], (CsvRow{"100000", "코스닥기업 0001", "KQ"}));
  EXPECT_EQ((*rows)[1699], (CsvRow{"101699", "코스닥기업 1700", "KQ"}));
  for (const auto& row : *rows) EXPECT_EQ(row[2], "KQ");
  EXPECT_TRUE(test::read_file(csv()).starts_with(BOM + "100000,코스닥기업 0001,KQ\r\n"));

  // The new file is read at once, and the built-in ETFs are still there.
  EXPECT_EQ(lookup("100005"), (MasterEntry{"코스닥기업 0006", "KQ"}));
  EXPECT_EQ(search("KODEX 200", "ET")[0].code, "069500");
  // None of the generated codes occurs in the built-in list, so the two counts simply add up.
  EXPECT_EQ(get_stats().total, 1700u + 324u);
  EXPECT_FALSE(needs_auto_update());
}

// With nothing fetched, the refresh reports an error and keeps the last good file. Both the
// contents and the modification time are checked, since rewriting the same bytes would make an old
// file look freshly updated.
TEST_F(KrxRefresh, BothFailingReportsTooFewStocksAndLeavesTheFile) {
  const std::string before = BOM + "123456,테스트,KQ\r\n";
  test::write_file(csv(), before);
  // Ten days back makes the file old enough for needs_auto_update() with its default limit, and
  // also makes any rewrite show up in the modification time.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
  fs::last_write_time(csv(), old_time);
  fake_.set_status("KS", 503);
  fake_.set_status("KQ", 404);
  KrxRefreshResult r = run_async();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "종목 수 부족 (네트워크 오류?)");
  EXPECT_EQ(test::read_file(csv()), before);
  EXPECT_EQ(fs::last_write_time(csv()), old_time);
  EXPECT_TRUE(needs_auto_update());
}

// The threshold applies to both markets together: 60 + 40 = 100 is refused and writes no file,
// while 60 + 41 = 101 is accepted.
TEST_F(KrxRefresh, ExactlyAHundredIsTooFewAndOneMoreIsEnough) {
  fake_.set_listing("KS", test::krx_companies(60, 200000, "가", "유가"));
  fake_.set_listing("KQ", test::krx_companies(40, 300000, "나", "코스닥"));
  EXPECT_EQ(refresh_from_krx().error, "종목 수 부족 (네트워크 오류?)");
  EXPECT_FALSE(fs::exists(csv()));
  fake_.set_listing("KQ", test::krx_companies(41, 300000, "나", "코스닥"));
  KrxRefreshResult r = refresh_from_krx();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.count, 101);
}

// The "KQ" listing wins for 247540, which appears in both, so both its name and its market come
// from there. The entity in "F&amp;F" is decoded before the name is stored. The third cell holds a
// market label, and the loop below checks that it never ends up as a name.
TEST_F(KrxRefresh, ReadsTheReferenceLayoutAndACodeInBothListsEndsAsKosdaq) {
  auto ks = test::krx_companies(100, 200000, "코스피기업", "유가");
  ks.push_back({"삼성전자", "005930", "유가"});
  ks.push_back({"SK하이닉스", "000660", "유가"});
  ks.push_back({"F&amp;F", "383220", "유가"});
  ks.push_back({"  ", "383221", "유가"});     // blank name: skipped
  ks.push_back({"12345", "383222", "유가"});  // digits only: skipped
  ks.push_back({"기아", "12345", "유가"});    // five-digit code: skipped
  ks.push_back({"이중상장", "247540", "유가"});
  ks.push_back({"CJ4우", "00104K", "유가"});
  auto kq = test::krx_companies(50, 300000, "코스닥기업", "코스닥");
  kq.push_back({"에코프로비엠", "247540", "코스닥"});
  fake_.set_listing("KS", ks);
  fake_.set_listing("KQ", kq);
  KrxRefreshResult r = refresh_from_krx();
  ASSERT_TRUE(r.ok) << r.error;
  // 100 generated "KS" companies, three valid ones added by hand, the doubly listed 247540 counted
  // once, 00104K, and 50 generated "KQ" companies make 155. The three malformed rows add nothing.
  EXPECT_EQ(r.count, 100 + 3 + 1 + 1 + 50);
  EXPECT_EQ(lookup("005930"), (MasterEntry{"삼성전자", "KS"}));
  EXPECT_EQ(lookup("383220"), (MasterEntry{"F&F", "KS"}));
  EXPECT_EQ(lookup("247540"), (MasterEntry{"에코프로비엠", "KQ"}));
  EXPECT_EQ(lookup("00104K"), (MasterEntry{"CJ4우", "KS"}));
  auto rows = read_csv_file(csv());
  ASSERT_TRUE(rows.has_value());
  for (const auto& row : *rows) {
    EXPECT_NE(row[0], "383221");
    EXPECT_NE(row[0], "383222");
    EXPECT_NE(row[1], "유가");
  }
  EXPECT_TRUE(std::is_sorted(rows->begin(), rows->end(),
                             [](const CsvRow& a, const CsvRow& b) { return a[0] < b[0]; }));
}

// A refresh builds the file from the listings alone and does not merge it with what was there, so
// a stock registered by hand disappears unless the exchange lists it.
TEST_F(KrxRefresh, RefreshReplacesRegisteredStocks) {
  ASSERT_TRUE(register_to_master("999999", "손으로 넣은 종목", "KQ"));
  fake_.set_listing("KS", test::krx_companies(150, 200000, "코스피기업", "유가"));
  fake_.set_status("KQ", 500);
  ASSERT_TRUE(refresh_from_krx().ok);
  EXPECT_FALSE(lookup("999999").has_value());
  EXPECT_EQ(get_stats().ks, 150u + 130u);
}

// The listing is altered as encoded bytes, since a damaged byte could not be expressed before
// encoding. With the other market failing, 101 companies are just enough to pass the threshold
// even after two names have been tampered with.
TEST_F(KrxRefresh, DecodesEucKrAndReplacesBytesThatDoNotDecode) {
  std::string html =
      qv::encode_euc_kr(test::krx_listing_html(test::krx_companies(101, 200000, "한글", "유가")));
  const std::string marker = qv::encode_euc_kr("한글 0001");
  auto at = html.find(marker);
  ASSERT_NE(at, std::string::npos);
  html.insert(at + marker.size(), "\xff");
  // A syllable only the exchange's wider Korean code page has (똠), written as its two bytes.
  const std::string second = qv::encode_euc_kr("한글 0003");
  // Searched for again in the changed page, because the byte inserted above has shifted everything
  // behind it by one.
  at = html.find(second);
  ASSERT_NE(at, std::string::npos);
  html.replace(at, second.size(), "\x8c\x63");
  fake_.set_raw("KS", html);
  fake_.set_status("KQ", 500);
  KrxRefreshResult r = refresh_from_krx();
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(lookup("200001")->name, "한글 0002");
  EXPECT_EQ(lookup("200000")->name, "한글 0001\uFFFD");
  EXPECT_EQ(lookup("200002")->name, "똠");
}

// A stock is a name cell followed directly by a cell of exactly six digits, with nothing but white
// space between them. The cell right before the code is the name, so an earlier cell is ignored.
// When a code occurs twice, the later name stays. Names of 60 letters pass and 61 do not, which
// keeps a run of page text from being taken for a name.
TEST(KrxListing, AdjacentCellsWithoutAHeaderRow) {
  struct Case {
    std::string html;
    std::map<std::string, MasterEntry> expected;
  };
  const std::vector<Case> cases = {
      {"<tr><td>삼성전자</td><td>005930</td></tr>", {{"005930", {"삼성전자", "KS"}}}},
      {"<TR><TD class=\"x\"> 삼성전자 </TD>\r\n  <TD style='a'>005930</TD></TR>",
       {{"005930", {"삼성전자", "KS"}}}},
      {"<td>123456</td><td>005930</td>", {}},                        // digits-only first cell
      {"<td>삼성전자</td><td>00593</td>", {}},                       // five digits
      {"<td>삼성전자</td><td> 005930</td>", {}},                     // not exactly six digits
      {"<td>삼성전자</td>x<td>005930</td>", {}},                     // something between the cells
      {"<td><b>삼성전자</b></td><td>005930</td>", {}},               // markup in the name cell
      {"<td>" + std::string(61, 'a') + "</td><td>005930</td>", {}},  // name too long
      {"<td>" + std::string(60, 'a') + "</td><td>005930</td>", {{"005930", {std::string(60, 'a'), "KS"}}}},
      {"<td>가</td><td>111111</td><td>나</td><td>111111</td>", {{"111111", {"나", "KS"}}}},
      {"<td>유가</td><td>삼성전자</td><td>005930</td>", {{"005930", {"삼성전자", "KS"}}}},
  };
  for (const auto& c : cases) {
    std::map<std::string, MasterEntry> got;
    _sm::_extract_listing(c.html, "KS", got);
    EXPECT_EQ(got, c.expected) << c.html;
  }
}

// Feeds the reader each possible beginning of the page, from nothing to the whole, so cuts fall
// inside tags, entities and names. At most the two real stocks may come out of any of them.
TEST(KrxListing, CutOffOrBrokenPagesNeverBreakTheReader) {
  const std::string page =
      test::krx_listing_html({{"삼성전자", "005930", "유가"}, {"F&amp;F", "383220", "유가"}}) +
      "<td>가<td>123456</td><td><b>x</td><th>회사명<td>";
  for (std::size_t len = 0; len <= page.size(); ++len) {
    std::map<std::string, MasterEntry> got;
    _sm::_extract_listing(std::string_view(page).substr(0, len), "KS", got);
    EXPECT_LE(got.size(), 2u);
  }
  // On the whole page the unclosed and nested cells at the end must add nothing: 123456 follows a
  // name cell that was never closed.
  std::map<std::string, MasterEntry> got;
  _sm::_extract_listing(page, "KS", got);
  EXPECT_EQ(got,
            (std::map<std::string, MasterEntry>{{"005930", {"삼성전자", "KS"}}, {"383220", {"F&F", "KS"}}}));
}

// Four refreshes write the same file at once while this thread searches. Whichever finishes last,
// the file must hold one complete set of 500 + 500 rows, neither mixed nor doubled.
TEST_F(KrxRefresh, OverlappingRefreshesLeaveOneWholeFile) {
  fake_.set_listing("KS", test::krx_companies(500, 200000, "코스피기업", "유가"));
  fake_.set_listing("KQ", test::krx_companies(500, 300000, "코스닥기업", "코스닥"));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      if (refresh_from_krx().ok) ++ok;
    });
  for (int i = 0; i < 200; ++i) search("기업", "", 12);
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  auto rows = read_csv_file(csv());
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 1000u);
  // Counts anything beside the master and the configuration file, so a temporary file left behind
  // by one of the refreshes would be noticed.
  size_t leftovers = 0;
  for (const auto& e : fs::directory_iterator(fs::path(csv()).parent_path()))
    if (e.path().filename() != "stock_master.csv" && e.path().filename() != "config.json") ++leftovers;
  EXPECT_EQ(leftovers, 0u);
}

// Switching portfolios alone must change the list that is searched: the test never drops the cache
// between the steps, so a list kept from the other portfolio would show up as a wrong hit.
TEST_F(StockMaster, EachPortfolioSearchesItsOwnFile) {
  set_current_portfolio("first");
  ASSERT_TRUE(register_to_master("123456", "첫포트종목", "KQ"));
  ASSERT_TRUE(lookup("123456").has_value());
  set_current_portfolio("second");
  EXPECT_FALSE(lookup("123456").has_value());
  EXPECT_TRUE(search("첫포트").empty());
  ASSERT_TRUE(register_to_master("654321", "둘포트종목", "KQ"));
  set_current_portfolio("first");
  EXPECT_EQ(lookup("123456")->name, "첫포트종목");
  EXPECT_FALSE(lookup("654321").has_value());
  // Reads the first portfolio's file directly, which shows that the registration made under the
  // second one did not reach it on disk either.
  EXPECT_EQ(test::read_file(data_path("stock_master.csv", "first")).find("654321"), std::string::npos);
}

// Thread 0 keeps dropping the cache, thread 1 registers stocks, and the other two only read. Every
// search and look-up must still see a complete list, even while it is being replaced.
TEST_F(StockMaster, CacheIsSafeAcrossThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        if (t == 0) invalidate_cache();
        if (t == 1) register_to_master(std::to_string(800000 + i), "스레드 " + std::to_string(i), "KQ");
        auto hits = search("삼성", "", 12);
        EXPECT_FALSE(hits.empty());
        EXPECT_TRUE(lookup("005930").has_value());
      }
    });
  }
  for (auto& th : threads) th.join();
  // All 50 codes, 800000 to 800049, must be present at the end. A registration lost to a
  // simultaneous drop of the cache would show here.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(lookup(std::to_string(800000 + i)).has_value()) << i;
}

// The rebuild may have read the file before the new row was written. Its result must therefore not
// replace a list that already contains the registration.
TEST_F(StockMaster, ARegistrationDuringABackgroundRebuildIsKept) {
  ScopedFakeTime time({2024, 1, 15, 9, 0, 0});
  test::write_file(csv(), "123456,테스트,KQ\r\n");
  ASSERT_TRUE(lookup("123456").has_value());
  time.clock().advance(std::chrono::hours(2));
  ASSERT_TRUE(_sm::_check_expiry_now());  // starts the rebuild
  ASSERT_TRUE(register_to_master("654321", "새종목", "KS"));
  ASSERT_TRUE(_sm::_wait_rebuild(std::chrono::seconds(30)));
  EXPECT_EQ(lookup("654321")->name, "새종목");
  // Ages the list once more so that a later rebuild can take its contents from the file. Both rows
  // must survive that too, so the registration cannot exist in memory only.
  time.clock().advance(std::chrono::hours(2));
  _sm::_check_expiry_now();
  ASSERT_TRUE(_sm::_wait_rebuild(std::chrono::seconds(30)));
  EXPECT_EQ(lookup("654321")->name, "새종목");
  EXPECT_TRUE(lookup("123456").has_value());
}

}  // namespace
}  // namespace qv

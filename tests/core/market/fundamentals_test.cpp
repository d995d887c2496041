/*
 * Follows fundamentals from their two sources, a market data summary and a Naver page, to the
 * record that is cached and saved. The parse tests hand HTML straight to the parser; the fetch
 * tests run _fetch_fundamentals against a stub client and a fake Naver server, with the cache file
 * in a temporary directory. The cache is shared by the whole process and a save may still be
 * pending when a fetch returns, so tests wait for saves before they reset the cache or read the
 * file.
 */
#include "core/market/fundamentals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/base/json_io.h"
#include "core/market/fund_queue.h"
#include "core/market/market_data.h"
#include "core/net/http.h"
#include "core/storage/paths.h"
#include "fakes/naver_fake.h"
#include "support/test_support.h"

namespace qv {
namespace {

using test::NaverFake;

std::string fixture_text(const std::string& name) { return test::read_file(test::fixture("naver/" + name)); }

// Tiny snippets are served as EUC-KR: decoded as UTF-8 they lose every Hangul syllable, so the
// choice between the two decodings cannot depend on luck.
Fundamentals parse_euc(const std::string& utf8_html) { return _naver_parse_page(encode_euc_kr(utf8_html)); }

// The tolerance is relative, so one helper serves a ratio of 1.36 and a market cap of 454e12; the
// added absolute part keeps it above zero when the wanted value is 0. The ASSERT leaves this
// helper before an empty optional is read, but the calling test goes on.
void expect_near(const std::optional<double>& got, double want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what;
  EXPECT_NEAR(*got, want, std::abs(want) * 1e-12 + 1e-12) << what;
}

// ---- the page parse -------------------------------------------------------------------------

void expect_table_page(const Fundamentals& f) {
  EXPECT_EQ(f.name, "삼성전자");
  expect_near(f.per, 15.85, "per");
  expect_near(f.pbr, 1.36, "pbr");
  expect_near(f.eps, 4802, "eps");
  expect_near(f.fwd_per, 11.2, "fwd_per");
  expect_near(f.industry_per, 21.3, "industry_per");
  // Percentages are stored as fractions, so a page value of 7.41 would be kept as 0.0741.
  expect_near(f.roe, 0.0741, "roe");
  expect_near(f.div_yield, 0.019, "div_yield");
  expect_near(f.market_cap, 454e12, "market_cap");
  // This tests presence, not value: an optional holding 0 would fail here too. In a fetch these
  // four fields are filled from the summary.
  EXPECT_FALSE(f.sector || f.industry || f.w52h || f.w52l);
}

TEST(NaverParsePage, TablePageInEitherEncoding) {
  const std::string html = fixture_text("main_table.html");
  {
    SCOPED_TRACE("EUC-KR");
    expect_table_page(_naver_parse_page(encode_euc_kr(html)));
  }
  {
    SCOPED_TRACE("UTF-8");
    expect_table_page(_naver_parse_page(html));
  }
}

void expect_fallback_page(const Fundamentals& f) {
  EXPECT_EQ(f.name, "에코프로 비엠");  // from the heading: the title has nothing before its colon
  expect_near(f.per, 48.2, "per");     // the cell reads "-": the script's value
  expect_near(f.pbr, 5.1, "pbr");
  EXPECT_FALSE(f.eps.has_value());  // "-" in both EPS patterns
  expect_near(f.market_cap, 9876e8, "market_cap");
  expect_near(f.roe, -0.035, "roe");
  expect_near(f.div_yield, 0.0035, "div_yield");
  expect_near(f.industry_per, 32.1, "industry_per");
  EXPECT_FALSE(f.fwd_per.has_value());
}

TEST(NaverParsePage, FallbackPatternsAndUtf8PageReadAsUtf8) {
  const std::string html = fixture_text("main_fallbacks.html");
  // The EUC-KR reading of UTF-8 bytes also "succeeds", but with far fewer Hangul syllables.
  {
    SCOPED_TRACE("UTF-8");
    expect_fallback_page(_naver_parse_page(html));
  }
  {
    SCOPED_TRACE("EUC-KR");
    expect_fallback_page(_naver_parse_page(encode_euc_kr(html)));
  }
}

TEST(NaverParsePage, ServiceFragmentYieldsWhatThePatternsReach) {
  Fundamentals f = parse_euc(fixture_text("main_reference.html"));
  EXPECT_EQ(f.name, "삼성전자");
  // The figures sit inside <em> elements the patterns do not look into.
  EXPECT_FALSE(f.per || f.pbr || f.eps || f.roe || f.div_yield || f.market_cap || f.fwd_per ||
               f.industry_per);
}

// Each row holds a snippet meant for one pattern of one field and checks that field alone, so
// others may pick up a value unnoticed. Patterns are tried in turn: in "per dash" the cell has no
// number, so the script's 9.1 is taken. Units are applied on the way: "2.5 %" becomes 0.025 and
// 9,876 억 becomes 9876e8. In "12조 3,456억원" the part after 조 is dropped, giving 12e12.
TEST(NaverParsePage, EveryPatternInItsTurn) {
  using M = std::optional<double> Fundamentals::*;
  struct Case {
    const char* what;
    // A pointer to member lets one loop check whichever field the row names.
    M member;
    std::string html;
    // An empty optional means the field must stay unset, which is not the same as zero.
    std::optional<double> want;
  } cases[] = {
      {"per 1", &Fundamentals::per, R"(<th class="x"> PER </th> <td class="num"> 12.5 배)", 12.5},
      {"per 2", &Fundamentals::per, "<th scope=\"row\"> <strong>PER</strong> </th><td>13.5</td>", 13.5},
      {"per 2 heading with more than PER", &Fundamentals::per, "<th><i>주가</i>PER</th><td>13.5</td>",
       std::nullopt},
      {"per 3", &Fundamentals::per, R"(<script>{"per" : 14.5}</script>)", 14.5},
      {"per dash", &Fundamentals::per, R"(<th>PER</th><td>-</td><script>{"per":9.1}</script>)", 9.1},
      {"per none", &Fundamentals::per, "<th>PER</th><td>-</td>", std::nullopt},
      {"per unreadable", &Fundamentals::per, "<th>PER</th><td>1.2.3</td>", std::nullopt},
      {"per is case-sensitive", &Fundamentals::per, "<th>per</th><td>7.0</td>", std::nullopt},
      {"pbr 1", &Fundamentals::pbr, "<th>\n PBR\n</th>\n<td>\n 1.05배", 1.05},
      {"pbr 2", &Fundamentals::pbr, "<th><b>x</b>PBR</th><td>0.75", 0.75},
      {"pbr 3", &Fundamentals::pbr, R"({"pbr":2.25})", 2.25},
      {"eps 1", &Fundamentals::eps, "<th>EPS</th><td> -1,234원</td>", -1234},
      {"eps 2", &Fundamentals::eps, "<th><i>주당</i>EPS</th><td>5,000</td>", 5000},
      {"eps dash", &Fundamentals::eps, "<th>EPS</th><td>-</td>", std::nullopt},
      {"eps commas only", &Fundamentals::eps, "<th>EPS</th><td>,,</td>", std::nullopt},
      {"div 1", &Fundamentals::div_yield, "<th>시가배당률</th><td> 2.5 %</td>", 0.025},
      {"div 2", &Fundamentals::div_yield, "<span>배당수익률<b>0.35 %</b></span>", 0.0035},
      {"div 3", &Fundamentals::div_yield, "<th>시가배당률(%)</th><td>예상</td><td>1.77%</td>", 0.0177},
      {"roe", &Fundamentals::roe, "<th>ROE</th><td>12.3</td>", 0.123},
      {"roe negative", &Fundamentals::roe, "<th>ROE</th><td>-4.5%</td>", -0.045},
      {"roe dash", &Fundamentals::roe, "<th>ROE</th><td>-</td>", std::nullopt},
      {"fwd per", &Fundamentals::fwd_per, "<th>선행 PER</th><td>8.5</td>", 8.5},
      {"fwd per joined", &Fundamentals::fwd_per, "<th>선행PER</th><td>9.5</td>", 9.5},
      {"industry 1", &Fundamentals::industry_per, "<th>동일업종 PER</th><td>21.3</td>", 21.3},
      {"industry 2", &Fundamentals::industry_per, "<p>동일업종 PER<em>22.4</em></p>", 22.4},
      {"industry 3", &Fundamentals::industry_per, "<th>업종 PER</th><td>23.5</td>", 23.5},
      {"industry 4", &Fundamentals::industry_per, "<th><b>동일업종 PER</b></th><td>21.30 배</td>", 21.3},
      {"industry 4 needs the number right after a tag", &Fundamentals::industry_per,
       "<th><b>동일업종 PER</b></th><td><em>21.30</em>배</td>", std::nullopt},
      {"industry 5", &Fundamentals::industry_per, "<p>동일업종PER 평균 24.6</p>", 24.6},
      {"industry 7", &Fundamentals::industry_per, R"({"industryPer": "33.3"})", 33.3},
      {"industry 7 quotes", &Fundamentals::industry_per, "industryPer' > 34.5", 34.5},
      {"industry none", &Fundamentals::industry_per, "<th>PER</th><td>3</td>", std::nullopt},
      {"cap trillions", &Fundamentals::market_cap, "<th>시가총액</th><td>12조 3,456억원</td>", 12e12},
      {"cap fraction", &Fundamentals::market_cap, "<th>시가총액</th>\n<td class=\"n\">1.5조</td>", 1.5e12},
      {"cap hundred millions", &Fundamentals::market_cap, "<th>시가총액</th><td>9,876 억</td>", 9876e8},
      {"cap reference", &Fundamentals::market_cap, "<th>시가총액</th><td>12&#51312; 3,456</td>", 12e12},
      {"cap no unit", &Fundamentals::market_cap, "<th>시가총액</th><td>3,024</td>", std::nullopt},
      {"cap no number", &Fundamentals::market_cap, "<th>시가총액</th><td>N/A 조</td>", std::nullopt},
      {"cap in element", &Fundamentals::market_cap, "<th>시가총액</th><td><em>454조</em></td>", std::nullopt},
  };
  for (const auto& c : cases) {
    Fundamentals f = parse_euc(c.html);
    const auto& got = f.*c.member;
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << c.what << ": " << got.value_or(0);
    } else {
      expect_near(got, *c.want, c.what);
    }
  }
}

// A loss-maker has no number in its own PER row, and the headings for the forward and industry PER
// also end in "PER". A pattern that ran on to the next number, or matched part of a heading, would
// report 12.4 or 35.1 as the stock's own.
TEST(NaverParsePage, PerIsTheStocksOwnNotTheIndustrysOrTheForwardOne) {
  struct Case {
    const char* what;
    std::string html;
    // All three are checked in every row, so a number landing in the wrong field is caught as well
    // as one that is missed. Forward PER stays unset when its heading is wrapped in an element, as
    // the third row shows.
    std::optional<double> per, fwd_per, industry_per;
  } cases[] = {
      {"loss-maker, plain headings",
       "<table><tr><th>PER</th><td>-</td></tr><tr><th>선행 PER</th><td>12.4</td></tr>"
       "<tr><th>동일업종 PER</th><td>35.1</td></tr></table>",
       std::nullopt, 12.4, 35.1},
      {"loss-maker, industry before the stock's own row",
       "<th>동일업종 PER</th>\n<td>35.1</td><th>PER</th><td>N/A</td>", std::nullopt, std::nullopt, 35.1},
      {"loss-maker, headings in elements",
       "<th scope=\"row\"><strong>PER</strong></th><td>-</td>"
       "<th scope=\"row\"><strong>선행PER</strong></th><td>9.8</td>"
       "<th scope=\"row\"><strong>동일업종 PER</strong></th><td>35.1배</td>",
       std::nullopt, std::nullopt, 35.1},
      {"profit-maker, plain headings",
       "<th>동일업종 PER</th><td>35.1</td><th>선행 PER</th><td>12.4</td><th>PER</th><td>8.2</td>", 8.2, 12.4,
       35.1},
      {"profit-maker, headings in elements",
       "<th><strong>동일업종 PER</strong></th><td>35.1배</td><th><strong>PER</strong></th><td>8.2</td>", 8.2,
       std::nullopt, 35.1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fundamentals f = parse_euc(c.html);
    // Exact comparison works here because a PER is read without scaling; percentages and market
    // caps go through expect_near.
    EXPECT_EQ(f.per, c.per);
    EXPECT_EQ(f.fwd_per, c.fwd_per);
    EXPECT_EQ(f.industry_per, c.industry_per);
  }
}

// The name is the title up to its colon, with references decoded, a parenthesis dropped and runs
// of spaces joined. If fewer than two characters remain, the link in the company heading is tried
// under the same minimum. Length counts characters: a single Hangul syllable is refused although
// it takes several bytes.
TEST(NaverParsePage, NameRules) {
  struct Case {
    const char* what;
    std::string html;
    std::optional<std::string> want;
  } cases[] = {
      {"title", "<title>삼성전자 : 네이버 증권</title>", "삼성전자"},
      {"title upper case, across lines", "<TITLE lang=\"ko\">\n  SK하이닉스\n : 네이버페이 증권</TITLE>",
       "SK하이닉스"},
      {"parenthesis", "<title>LG&amp;Co (우) : x</title>", "LG&Co"},
      {"no-break spaces", "<title>SK&nbsp;&nbsp;스퀘어:x</title>", "SK 스퀘어"},
      {"numeric references", "<title>&#52852;&#xCE74;오</title>", "카카오"},
      {"too short: heading", "<title>A : x</title><div class=\"h_company\">\n <a href=\"#\">카카오</a></div>",
       "카카오"},
      {"no title: heading", "<DIV id=\"c\" class=\"h_company\"><A href=\"#\"> 현대&nbsp;차 </A>", "현대 차"},
      {"heading must be followed by a link", "<div class=\"h_company\"><h2><a href=\"#\">삼성전자</a></h2>",
       std::nullopt},
      {"heading too short", "<div class=\"h_company\"><a>삼</a>", std::nullopt},
      {"nothing", "<html><body>없음</body></html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_euc(c.html).name, c.want) << c.what;
}

TEST(NaverParsePage, BadPagesGiveWhatTheyHaveAndNeverHang) {
  EXPECT_TRUE(_naver_parse_page("").empty());
  std::string garbage(200000, '\0');
  // The multiplier is odd, so the bytes run through all 256 values in every block of 256. The data
  // looks random but is the same on each run, so a failure can be repeated.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919 + 13) & 0xff);
  EXPECT_NO_THROW(_naver_parse_page(garbage));

  // Large, and full of half-matches for the lazy patterns.
  std::string big = "<title>삼성전자 : 네이버</title><th>PER</th><td>15.1</td>";
  // Every repeat starts a pattern that never finds its number. A pattern that searched on to the
  // end of the page from each of the 5000 starts would make the work grow with the square of the
  // length.
  for (int i = 0; i < 5000; ++i) big += "<th>동일업종 PER</th><td>-</td> 시가배당률 ";
  Fundamentals f = parse_euc(big);
  EXPECT_EQ(f.name, "삼성전자");
  expect_near(f.per, 15.1, "per");
}

TEST(HtmlUnescape, References) {
  // The last reference has no semicolon and still decodes, as numeric ones may. Hex AC00 and
  // decimal 44032 are the same syllable.
  EXPECT_EQ(_html_unescape("a&amp;b &lt;c&gt; &quot;d&quot; &#39;e&#39; &#xAC00;&#44032"),
            "a&b <c> \"d\" 'e' 가가");
  // Unknown names, a bare ampersand, numeric references without digits and a named reference
  // without its semicolon are all left exactly as written.
  EXPECT_EQ(_html_unescape("&unknown; & &#; &#x; &amp"), "&unknown; & &#; &#x; &amp");
  // Zero, a surrogate and a value past U+10FFFF are not valid characters, so each becomes U+FFFD,
  // which is EF BF BD in UTF-8.
  EXPECT_EQ(_html_unescape("&#0;&#xD800;&#x110000;"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Eight digits at most, read without overflowing.
  EXPECT_EQ(_html_unescape("&#xFFFFFFFF;&#99999999;&#x7FFFFFFF1"),
            "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "1");
  EXPECT_EQ(_html_unescape("&nbsp;"), "\xC2\xA0");
}

// ---- the fetch and the cache ----------------------------------------------------------------

class StubClient : public MarketDataClient {
 public:
  History history(const std::string&, const HistoryQuery&) override { return {}; }
  QuoteSummary summary(const std::string& ticker) override {
    // The parallel test calls the stub from many threads at once, so the map of answers and the
    // counters share one lock.
    std::lock_guard lk(mu_);
    // Counted before the lookup, so a failed request counts too; the retry test relies on that.
    ++calls_[ticker];
    QuoteSummary s;
    // A ticker that was never set is answered with an error inside the summary, not with an
    // exception.
    auto it = infos_.find(ticker);
    if (it == infos_.end()) {
      s.error = "HTTP 404";
      s.status = 404;
    } else {
      s.info = it->second;
    }
    return s;
  }
  void set(const std::string& ticker, Json info) {
    std::lock_guard lk(mu_);
    infos_[ticker] = std::move(info);
  }
  int calls(const std::string& ticker) {
    std::lock_guard lk(mu_);
    // Indexing adds a zero for a ticker that was never requested, which is why this method cannot
    // be const.
    return calls_[ticker];
  }

 private:
  std::mutex mu_;
  std::map<std::string, Json> infos_;
  std::map<std::string, int> calls_;
};

const Json SAMSUNG_INFO = Json::parse(R"({
  "previousClose": 77400.0, "trailingPE": 15.95, "forwardPE": 11.26, "dividendYield": 0.0188,
  "marketCap": 457283846340608, "fiftyTwoWeekLow": 64500.0, "fiftyTwoWeekHigh": 88800.0,
  "priceToBook": 1.37, "trailingEps": 4802.0, "returnOnEquity": 0.0741,
  "sector": "Technology", "industry": "Consumer Electronics",
  "longName": "  Samsung Electronics Co., Ltd. ", "shortName": "SamsungElec"})");

// Gives each test an empty cache, its own base directory and a fresh stub client. Nothing listens
// on Naver's behalf until a test calls point_at_naver().
class FetchFundamentals : public ::testing::Test {
 protected:
  // The members are already built when this runs, so the base directory is in the environment
  // before the paths are reloaded. Saves are waited for first, because one left over from earlier
  // could otherwise still be working while the cache is reset.
  void SetUp() override {
    _wait_fund_saves();
    _FUND_CACHE.reset();
    reload_paths();
    client_ = std::make_shared<StubClient>();
    set_market_data(client_);
  }
  void TearDown() override {
    // This runs before the members are destroyed, so pending saves finish while the temporary
    // directory still exists.
    _wait_fund_saves();
    _FUND_CACHE.reset();
    restore_market_data();
  }

  std::filesystem::path cache_file() { return fs_path(get_fund_cache_path()); }
  // Waits for pending saves before reading. A missing or unreadable file gives a null document, so
  // a lookup for a ticker in it simply fails.
  Json cache_doc() {
    _wait_fund_saves();
    auto doc = read_json_file(cache_file());
    return doc ? *doc : Json();
  }
  // Seconds since the epoch from the program's own clock, which a test can replace; the stamps in
  // the cache file are in the same unit.
  double now_s() { return std::chrono::duration<double>(qv::now().time_since_epoch()).count(); }
  void serve_main(const std::string& code, const std::string& html,
                  NaverFake::Encoding enc = NaverFake::Encoding::euc_kr) {
    naver_.set_page(code, NaverFake::Page::main, {html, enc, 200, {}});
  }

  // The order of these members matters. The directory must exist before the variable that holds
  // its path, and the fake server before the settings that point to it; destruction runs the other
  // way round.
  test::TempDir base_;
  test::ScopedEnv base_env_{"QV_BASE", base_.str()};
  test::ScopedEnv portfolio_env_{"QV_PORTFOLIO", std::nullopt};
  NaverFake naver_;
  std::optional<NaverFake::Env> naver_env_;
  std::shared_ptr<StubClient> client_;

  void point_at_naver() { naver_env_.emplace(naver_); }
};

TEST_F(FetchFundamentals, UsTickerComesFromTheSummaryAlone) {
  point_at_naver();
  // Mixes the shapes a summary value can take. Text is accepted when it holds a finite number, so
  // " 6.42 " is read as 6.42, while "n/a", null and "Infinity" leave their fields unset.
  client_->set("AAPL", {{"trailingPE", 30.5},
                        {"shortName", " Apple "},
                        {"fiftyTwoWeekHigh", 199.6},
                        {"priceToBook", "n/a"},
                        {"returnOnEquity", nullptr},
                        {"trailingEps", " 6.42 "},
                        {"forwardPE", "Infinity"}});
  Fundamentals f = _fetch_fundamentals("AAPL");
  EXPECT_EQ(f.name, "Apple");
  EXPECT_EQ(f.per, 30.5);
  EXPECT_EQ(f.w52h, 199.6);
  EXPECT_EQ(f.eps, 6.42);           // a number sent as text
  EXPECT_FALSE(f.pbr.has_value());  // not a number
  EXPECT_FALSE(f.roe.has_value());
  EXPECT_FALSE(f.fwd_per.has_value());  // no finite number to store
  // A text the summary lacks is stored as an empty string, not left unset as a missing number is.
  EXPECT_EQ(f.sector, "");
  EXPECT_EQ(f.industry, "");
  // The server was reachable, so a count of zero shows that a US ticker is not looked up there at
  // all.
  EXPECT_EQ(naver_.count(NaverFake::Page::main), 0);

  // Cached for the run: no second summary.
  EXPECT_EQ(_fetch_fundamentals("AAPL"), f);
  EXPECT_EQ(client_->calls("AAPL"), 1);
}

TEST_F(FetchFundamentals, KoreanTickerSummaryWinsAndNaverFillsTheGaps) {
  point_at_naver();
  // A copy, because the shared constant must stay whole for the other tests.
  Json info = SAMSUNG_INFO;
  info["trailingPE"] = 0;        // zero counts as a gap
  info.erase("returnOnEquity");  // absent is a gap
  info["longName"] = "";
  info["shortName"] = "";
  client_->set("005930.KS", info);
  serve_main("005930", fixture_text("main_table.html"));

  Fundamentals f = _fetch_fundamentals("005930.KS");
  // Both summary names are empty, so the name is a gap as well and the page title fills it.
  EXPECT_EQ(f.name, "삼성전자");
  expect_near(f.per, 15.85, "per from Naver");
  expect_near(f.pbr, 1.37, "pbr from the summary");
  expect_near(f.roe, 0.0741, "roe from Naver");
  expect_near(f.market_cap, 457283846340608.0, "market cap from the summary");
  expect_near(f.industry_per, 21.3, "industry per from Naver");
  EXPECT_EQ(f.sector, "Technology");
  auto reqs = naver_.requests();
  // One page request fills all the gaps, however many fields are missing.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/item/main.naver");
  EXPECT_EQ(reqs[0].param("code"), "005930");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64)");
  EXPECT_EQ(reqs[0].header("Accept-Language"), "ko-KR,ko;q=0.9");

  // Written once, with a time stamp, unindented, Hangul as is.
  _wait_fund_saves();
  const std::string text = test::read_file(cache_file());
  // Searched in the raw text on purpose: once parsed, an escaped name and a plain one would look
  // the same.
  EXPECT_NE(text.find("\"name\":\"삼성전자\""), std::string::npos) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  Json doc = cache_doc();
  ASSERT_TRUE(doc.contains("005930.KS"));
  EXPECT_TRUE(doc["005930.KS"]["_ts"].is_number());
}

TEST_F(FetchFundamentals, KoreanEntryWithoutIndustryPerAsksNaverOnEveryCallUntilItAnswers) {
  point_at_naver();
  client_->set("005930.KS", SAMSUNG_INFO);
  std::string no_industry = fixture_text("main_table.html");
  // Renames the heading of the industry row so that its pattern finds nothing, while the other
  // rows stay as they were. If the fixture lost that heading, replace() would throw and not let
  // the test pass by accident.
  no_industry.replace(no_industry.find("동일업종 PER"), std::string("동일업종 PER").size(), "비교 지표");
  serve_main("005930", no_industry);

  Fundamentals first = _fetch_fundamentals("005930.KS");
  EXPECT_FALSE(first.industry_per.has_value());
  EXPECT_EQ(naver_.count(NaverFake::Page::main), 1);
  _fetch_fundamentals("005930.KS");
  // The entry is cached and has its key fields, yet the page is asked again, because industry PER
  // is still missing.
  EXPECT_EQ(naver_.count(NaverFake::Page::main), 2);

  serve_main("005930", fixture_text("main_table.html"));
  Fundamentals third = _fetch_fundamentals("005930.KS");
  expect_near(third.industry_per, 21.3, "industry per");
  EXPECT_EQ(naver_.count(NaverFake::Page::main), 3);
  EXPECT_EQ(_fetch_fundamentals("005930.KS").industry_per, third.industry_per);
  // The gap was filled by the third call, so the fourth is served from the cache and the count
  // stays at 3.
  EXPECT_EQ(naver_.count(NaverFake::Page::main), 3);
  // Just the page was asked again; the summary from the first call was reused throughout.
  EXPECT_EQ(client_->calls("005930.KS"), 1);
  expect_near(cache_doc()["005930.KS"]["industry_per"].get<double>(), 21.3, "saved");
}

TEST_F(FetchFundamentals, AnEntryWithoutKeyFieldsIsStoredButFetchedAgain) {
  // The summary fails and there is no Naver for a US ticker: only empty texts.
  Fundamentals f = _fetch_fundamentals("ZZZZ");
  EXPECT_FALSE(f.has_key_field());
  EXPECT_EQ(f.sector, "");
  EXPECT_TRUE(_FUND_CACHE.get("ZZZZ").has_value());
  // The entry is in the cache, but without a key field it does not count as a hit, so the summary
  // is asked a second time.
  _fetch_fundamentals("ZZZZ");
  EXPECT_EQ(client_->calls("ZZZZ"), 2);
}

TEST_F(FetchFundamentals, AFailedFetchIsAskedAgainByThePageAfterTenMinutes) {
  // Summary refused, Naver unreachable: the record stored has empty texts, then a stamp in the file.
  test::ScopedEnv dead("QV_NAVER_BASE", "http://127.0.0.1:9");
  reload_endpoints();
  const Fundamentals returned = _fetch_fundamentals("005930.KS");
  reload_endpoints();
  auto stored = _FUND_CACHE.get("005930.KS");
  ASSERT_TRUE(stored.has_value());
  Json doc = cache_doc();
  ASSERT_TRUE(doc.contains("005930.KS"));
  const Fundamentals from_file = Fundamentals::from_json(doc["005930.KS"]);
  ASSERT_TRUE(from_file.ts.has_value());
  EXPECT_EQ(from_file.name, "");

  const SysTime t0 = qv::now();
  // The same failure exists in three forms: the record returned, the one in memory and the one
  // read back, which also carries a stamp. Empty texts and a stamp must not make any of them look
  // like an answer, or the queue would never ask again.
  for (const Fundamentals& rec : {returned, *stored, from_file}) {
    FundFetchQueue q;
    q.want("005930", "005930.KS", t0);
    q.start_ready();
    q.finish("005930", rec, t0);
    // 599 seconds is one short of the ten-minute wait.
    q.want("005930", "005930.KS", t0 + std::chrono::seconds(599));
    EXPECT_TRUE(q.start_ready().empty());
    q.want("005930", "005930.KS", t0 + std::chrono::minutes(10));
    EXPECT_EQ(q.start_ready().size(), 1u);
  }
}

TEST_F(FetchFundamentals, NoClientNoNetwork) {
  set_market_data(nullptr);
  test::ScopedEnv dead("QV_NAVER_BASE", "http://127.0.0.1:9");
  reload_endpoints();
  EXPECT_TRUE(_fetch_fundamentals("AAPL").empty());
  EXPECT_TRUE(_fetch_fundamentals("005930.KS").empty());
  // With no client at all nothing is stored, unlike a summary that answers with an error, which
  // leaves a record of empty texts.
  EXPECT_EQ(_FUND_CACHE.size(), 0u);
  // Waiting first means a save that was wrongly started would have written its file by the time of
  // the check.
  _wait_fund_saves();
  EXPECT_FALSE(std::filesystem::exists(cache_file()));
  reload_endpoints();
}

TEST_F(FetchFundamentals, NaverErrorsGiveNothing) {
  point_at_naver();
  naver_.set_page("000660", NaverFake::Page::main,
                  {fixture_text("main_table.html"), NaverFake::Encoding::euc_kr, 500, {}});
  // The body is a complete page that would parse well, so the empty result comes from the status
  // 500 alone.
  EXPECT_TRUE(_naver_parse("000660").empty());
  Fundamentals unknown = _naver_parse("999999");  // a page without figures
  EXPECT_FALSE(unknown.per || unknown.pbr || unknown.eps || unknown.market_cap || unknown.industry_per);
}

TEST_F(FetchFundamentals, FileEntriesLastTwentyFourHours) {
  // The clock has to be fixed before the stamps are computed. With time standing still, the saved
  // stamp can be compared with "now" itself.
  ScopedFakeTime clock(LocalTime{2024, 1, 15, 9, 30, 0});
  const double now = now_s();
  // One entry is an hour inside the 24-hour limit and one an hour past it. An entry without a
  // stamp has no known age and is fetched again, and a value that is not an object is skipped
  // without spoiling the rest.
  Json doc = {
      {"AAPL", {{"name", "Apple"}, {"per", 30.5}, {"_ts", now - 23 * 3600}}},
      {"MSFT", {{"name", "Microsoft"}, {"per", 35.0}, {"_ts", now - 25 * 3600}}},
      {"NOTS", {{"name", "No stamp"}, {"per", 1.0}}},
      {"JUNK", "not an object"},
  };
  write_json_file(cache_file(), doc);
  client_->set("MSFT", {{"longName", "Microsoft Corp"}, {"trailingPE", 36.0}});
  client_->set("NOTS", {{"longName", "Fresh"}});

  EXPECT_EQ(_fetch_fundamentals("AAPL").name, "Apple");
  EXPECT_EQ(client_->calls("AAPL"), 0);
  EXPECT_EQ(_fetch_fundamentals("MSFT").name, "Microsoft Corp");
  EXPECT_EQ(client_->calls("MSFT"), 1);
  EXPECT_EQ(_fetch_fundamentals("NOTS").name, "Fresh");

  // Loaded entries keep their stamp; new ones get the save's time.
  Json saved = cache_doc();
  // If a save renewed this stamp, each later fetch of any ticker would extend the entry's life and
  // it might never expire.
  EXPECT_DOUBLE_EQ(saved["AAPL"]["_ts"].get<double>(), now - 23 * 3600);
  EXPECT_DOUBLE_EQ(saved["MSFT"]["_ts"].get<double>(), now);
  EXPECT_FALSE(saved.contains("JUNK"));
}

TEST_F(FetchFundamentals, TheFileIsReadOncePerRun) {
  write_json_file(cache_file(), Json{{"AAPL", {{"name", "Apple"}, {"_ts", now_s()}}}});
  _fetch_fundamentals("AAPL");
  // The file changes after the first fetch has loaded it. The second fetch must not see the new
  // entry, so MSFT goes to the client.
  write_json_file(cache_file(), Json{{"MSFT", {{"name", "Microsoft"}, {"_ts", now_s()}}}});
  EXPECT_NE(_fetch_fundamentals("MSFT").name, "Microsoft");
  EXPECT_EQ(client_->calls("MSFT"), 1);
}

TEST_F(FetchFundamentals, ADamagedFileIsIgnoredAndReplaced) {
  // JSON that breaks off in the middle of a string. The load yields nothing, the fetch carries on
  // as with an empty cache, and the next save writes a complete file.
  test::write_file(cache_file(), "{\"AAPL\": {\"name\": \"Ap");
  client_->set("AAPL", {{"longName", "Apple"}});
  EXPECT_EQ(_fetch_fundamentals("AAPL").name, "Apple");
  Json saved = cache_doc();
  EXPECT_EQ(saved["AAPL"]["name"], "Apple");
}

TEST_F(FetchFundamentals, StockEditorEntriesGoOutWithTheNextSave) {
  Fundamentals edited;
  edited.name = "삼성전자";
  edited.per = 15.0;
  // Put straight into memory, with no save of its own. It reaches the file because fetching
  // another ticker saves the whole map, and it is given a stamp then.
  _FUND_CACHE.put("005930.KS", edited);
  client_->set("AAPL", {{"longName", "Apple"}});
  _fetch_fundamentals("AAPL");
  Json saved = cache_doc();
  EXPECT_EQ(saved["005930.KS"]["name"], "삼성전자");
  EXPECT_TRUE(saved["005930.KS"]["_ts"].is_number());
}

TEST_F(FetchFundamentals, ParallelFetchesShareTheMapAndTheFile) {
  point_at_naver();
  std::vector<std::string> tickers;
  for (int i = 0; i < 8; ++i) {
    // Gives the six-digit codes 001000 to 001007.
    std::string code = "00" + std::to_string(1000 + i);
    tickers.push_back(code + ".KS");
    client_->set(code + ".KS", {{"longName", "Stock " + std::to_string(i)}, {"trailingPE", 10.0 + i}});
    serve_main(code, fixture_text("main_table.html"));
  }
  tickers.push_back("AAPL");
  client_->set("AAPL", {{"longName", "Apple"}});

  // Nine tickers in two rounds make 18 threads, so each ticker is fetched by two threads that may
  // overlap.
  std::vector<std::thread> threads;
  for (int round = 0; round < 2; ++round)
    for (const auto& t : tickers) threads.emplace_back([t] { _fetch_fundamentals(t); });
  for (auto& th : threads) th.join();

  Json saved = cache_doc();
  for (const auto& t : tickers) {
    EXPECT_TRUE(saved.contains(t)) << t;
    EXPECT_TRUE(_FUND_CACHE.get(t).has_value()) << t;
  }
  // The fourth stock was given 10.0 + 3. Getting 13.0, and not a neighbour's value or the 15.85 of
  // the page, shows that the entries were not mixed up.
  expect_near(_FUND_CACHE.get("001003.KS")->per, 13.0, "per");
}

TEST(FundamentalsRecord, JsonRoundTripKeepsKnownFieldsOnly) {
  // Types are strict here: a PBR sent as text and a sector sent as a number are both dropped,
  // whereas the summary reader accepts a number in text.
  Fundamentals f = Fundamentals::from_json(Json::parse(
      R"({"name":"삼성전자","per":15.2,"pbr":"1.3","sector":7,"w52h":88800,"extra":1,"_ts":1700000000.5})"));
  EXPECT_EQ(f.name, "삼성전자");
  EXPECT_EQ(f.per, 15.2);
  EXPECT_FALSE(f.pbr.has_value());
  EXPECT_FALSE(f.sector.has_value());
  EXPECT_EQ(f.w52h, 88800);
  EXPECT_EQ(f.ts, 1700000000.5);
  // Unset and unknown fields are left out, and the price returns as 88800.0 because it is held as
  // a double. The stamp is written on request only, as the next line shows.
  EXPECT_EQ(f.to_json().dump(), R"({"name":"삼성전자","per":15.2,"w52h":88800.0})");
  EXPECT_EQ(f.to_json(true).dump(), R"({"name":"삼성전자","per":15.2,"w52h":88800.0,"_ts":1700000000.5})");
  EXPECT_TRUE(Fundamentals::from_json(Json::array()).empty());
}

TEST(FundamentalsRecord, KeyFieldsAndKoreanTickers) {
  Fundamentals f;
  EXPECT_FALSE(f.has_key_field());
  // A zero and an empty text count as missing, and the 52-week low is not a key field, so these
  // three together still leave the record without one. The 52-week high is enough by itself.
  f.per = 0;
  f.name = "";
  f.w52l = 5;
  EXPECT_FALSE(f.has_key_field());
  f.w52h = 1;
  EXPECT_TRUE(f.has_key_field());
  // The ending decides, and it is not limited to KS and KQ. Lower case, a single letter as in
  // BRK.B, three letters or no ending at all are refused.
  for (const char* t : {"005930.KS", "247540.KQ", "069500.ET"}) EXPECT_TRUE(_is_korean_ticker(t)) << t;
  for (const char* t : {"AAPL", "005930", "005930.ks", "BRK.B", ".KSX"})
    EXPECT_FALSE(_is_korean_ticker(t)) << t;
}

}  // namespace
}  // namespace qv

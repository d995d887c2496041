/*
 * Serves two kinds of quote page per stock code from a map that tests fill while the server runs.
 * The setters and the request handler share one mutex: a setter replaces a map entry, and the
 * handler copies the entry out before it waits and answers. Page text stays UTF-8 in the map and
 * is converted only when it is sent. The static builders produce that text and touch no shared
 * state, so their output can also go through set_page with another status, encoding or delay.
 */
#include "fakes/naver_fake.h"

#include "core/base/endpoints.h"
#include "core/net/http.h"

namespace qv::test {

NaverFake::NaverFake(bool tls) : FakeServer(tls) {
  server().Get("/item/sise.naver",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, Page::sise); });
  server().Get("/item/main.naver",
               [this](const httplib::Request& req, httplib::Response& res) { handle(req, res, Page::main); });
  // The routes are registered first, so the earliest request already finds its handler.
  start();
}

// The endpoints are re-read here, after base_ has been constructed with the new value. Members are
// destroyed in reverse order of declaration, so at the end of the scope ~ScopedEnv runs before
// ~Reload, and the second re-read sees the environment that it leaves behind. Swapping the two
// members would break that.
NaverFake::Env::Env(const NaverFake& fake) : base_("QV_NAVER_BASE", fake.base_url()) { reload_endpoints(); }

NaverFake::Env::Reload::~Reload() { reload_endpoints(); }

void NaverFake::set_page(const std::string& code, Page page, Served served) {
  std::lock_guard lk(mu_);
  // Replaces an earlier page for the same code and kind. A request that has already copied the old
  // entry still answers with it.
  pages_[{code, page}] = std::move(served);
}

void NaverFake::set_sise_price(const std::string& code, const std::string& price_text, Encoding encoding) {
  set_page(code, Page::sise, Served{sise_page(price_text), encoding, 200, {}});
}

void NaverFake::set_delay(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  delay_ = d;
}

// The ask price 76,200 and the previous close 75,500 are fixed and sit in cells with the same
// classes as the current price. A reader that goes by class alone can therefore pick up a wrong
// number. price_text goes in without HTML escaping.
std::string NaverFake::sise_page(const std::string& price_text) {
  return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">"
         "<title>시세 : 네이버페이 증권</title></head><body>\n"
         "<table class=\"type2 type_tax\">\n"
         "<tr><th class=\"title\">현재가</th><td class=\"num\"><span class=\"tah p11\"><strong id=\"_nowVal\">" +
         price_text +
         "</strong></span></td>\n"
         "    <th class=\"title\">매도호가</th><td class=\"num\"><span class=\"tah p11\">76,200</span></td></tr>\n"
         "<tr><th class=\"title\">전일가</th><td class=\"num\"><span class=\"tah p11\">75,500</span></td></tr>\n"
         "</table></body></html>\n";
}

// The figures go in verbatim, without HTML escaping. Some of the markup tests the reader: the
// price is followed by a separate digit span, the market sum is preceded by a line break and tabs,
// and the ROE and dividend rows carry a second column with fixed values.
std::string NaverFake::main_page(const NaverMainFigures& f) {
  return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\"><title>" + f.name +
         " : 네이버페이 증권</title></head><body>\n"
         "<div class=\"h_company\"><div class=\"wrap_company\"><h2><a href=\"#\">" +
         f.name + "</a></h2>\n <div class=\"description\"><span class=\"code\">" + f.code +
         "</span></div></div></div>\n"
         "<div class=\"today\"><p class=\"no_today\"><em class=\"no_up\"><span class=\"blind\">" +
         f.price +
         "</span><span class=\"no7\">7</span></em></p></div>\n"
         "<div id=\"tab_con1\">\n"
         " <table><tr><th scope=\"row\">시가총액</th><td><em id=\"_market_sum\">\n\t\t" +
         f.market_sum +
         "</em>억원</td></tr></table>\n"
         " <table class=\"per_table\">\n"
         "  <tr><th scope=\"row\"><strong>PER</strong><span class=\"bar\">l</span>EPS</th><td><em id=\"_per\">" +
         f.per + "</em>배 <em id=\"_eps\">" + f.eps +
         "</em>원</td></tr>\n"
         "  <tr><th scope=\"row\"><strong>PBR</strong></th><td><em id=\"_pbr\">" +
         f.pbr +
         "</em>배</td></tr>\n"
         "  <tr><th scope=\"row\"><strong>배당수익률</strong></th><td><em id=\"_dvr\">" +
         f.dvr +
         "</em>%</td></tr></table>\n"
         " <table class=\"per_table\"><tr><th scope=\"row\"><strong>동일업종 PER</strong></th><td><em>" +
         f.industry_per +
         "</em>배</td></tr></table></div>\n"
         "<div class=\"section cop_analysis\"><table><tbody>\n"
         " <tr><th class=\"h_th2\">ROE(지배주주)</th><td>" +
         f.roe +
         "</td><td>8.57</td></tr>\n"
         " <tr><th class=\"h_th2\">시가배당률(%)</th><td>" +
         f.div_rate + "</td><td>2.55</td></tr></tbody></table></div>\n</body></html>\n";
}

std::string NaverFake::empty_page() {
  return "<html><head><title>네이버페이 증권</title></head><body><p>종목 정보가 없습니다.</p></body></html>\n";
}

namespace {

// Appends whole blocks until the text has at least `bytes` bytes, so it may overshoot by part of a
// block. With a 40-byte block and bytes = 100 the length goes 13, 53, 93, 133. The body and html
// tags stay open for the caller to close.
std::string repeated(const std::string& block, std::size_t bytes) {
  std::string out = "<html><body>\n";
  out.reserve(bytes + block.size() + 64);
  while (out.size() < bytes) out += block;
  return out;
}

}  // namespace

std::string NaverFake::crowded_sise_page(std::size_t bytes, const std::string& price_text) {
  // Each row has the label but a dash for its value, so a pattern anchored on the label has to
  // fail and start again row after row.
  std::string page = repeated("<tr><th class=\"title\">현재가</th><td class=\"num\">-</td></tr>\n", bytes);
  if (!price_text.empty()) page += "<tr><th>현재가</th><td>" + price_text + "</td></tr>\n";
  return page + "</body></html>\n";
}

std::string NaverFake::crowded_main_page(std::size_t bytes, const std::string& price_text) {
  std::string page = repeated("<p class=\"no_today\"><em class=\"no_up\">-</em></p>\n", bytes);
  if (!price_text.empty())
    page += "<p class=\"no_today\"><em><span class=\"blind\">" + price_text + "</span></em></p>\n";
  return page + "</body></html>\n";
}

// Goes by path alone, so requests for codes without a page count too.
int NaverFake::count(Page page) const {
  const std::string path = page == Page::sise ? "/item/sise.naver" : "/item/main.naver";
  int n = 0;
  for (const auto& r : requests()) n += r.path == path ? 1 : 0;
  return n;
}

void NaverFake::handle(const httplib::Request& req, httplib::Response& res, Page page) {
  // Recorded before the delay, so count() already includes a request that is still waiting for its
  // answer.
  record(req);
  Served served{empty_page(), Encoding::euc_kr, 200, {}};
  std::chrono::milliseconds delay;
  {
    // The lock covers only the copying. Holding it through the delay would block the setters and
    // the other requests.
    std::lock_guard lk(mu_);
    delay = delay_;
    auto it = pages_.find({req.get_param_value("code"), page});
    if (it != pages_.end()) served = it->second;
  }
  // The two delays add up: 200 ms for the fake and 50 ms for the page make 250 ms.
  serve_delay(delay + served.delay);
  res.status = served.status;
  // Only the conversion and the header follow the encoding. The meta tag written by sise_page and
  // main_page says euc-kr even when the page goes out as UTF-8.
  if (served.encoding == Encoding::euc_kr) {
    res.set_content(encode_euc_kr(served.html), "text/html;charset=EUC-KR");
  } else {
    res.set_content(served.html, "text/html;charset=UTF-8");
  }
}

}  // namespace qv::test

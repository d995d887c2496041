/*
 * Serves a company listing download through a FakeServer: the handler turns the query into a
 * market key, counts the request and sends the answer stored under that key. Listings are built as
 * an HTML table and encoded to EUC-KR when they are set, not per request. `mu_` guards the
 * answers, counts and last user agent, which server threads and the test share.
 */
#include "fakes/krx_fake.h"

#include <httplib.h>

#include <cstdio>

#include "core/net/http.h"

namespace qv::test {

namespace {

// An unknown type gives an empty key, which the handler neither counts nor looks up.
std::string market_of(const std::string& market_type) {
  if (market_type == "stockMkt") return "KS";
  if (market_type == "kosdaqMkt") return "KQ";
  return {};
}

}  // namespace

std::string krx_listing_html(const std::vector<KrxCompany>& companies) {
  std::string html =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"application/vnd.ms-excel;charset=euc-kr\">"
      "</head><body>\n<table border=\"1\">\n"
      "<tr><th>회사명</th><th>시장구분</th><th>종목코드</th><th>업종</th><th>주요제품</th><th>상장일</th>"
      "<th>결산월</th><th>대표자명</th><th>홈페이지</th><th>지역</th></tr>\n";
  for (const auto& c : companies) {
    html += "<tr><td>" + c.name + "</td><td>" + c.market_label + "</td>" +
            "<td style=\"mso-number-format:'\\@';\">" + c.code + "</td>" +
            "<td>통신 및 방송 장비 제조업</td><td>IM, CE, DS 부문 제품</td><td>1975-06-11</td><td>12월</td>"
            "<td>한종희</td><td>http://www.samsung.com/sec</td><td>경기도</td></tr>\n";
  }
  html += "</table>\n</body></html>\n";
  return html;
}

// `count` must not be negative, since the cast would turn it into a huge reserve. With count 2,
// first_code 5 and prefix "A", the codes are "000005" and "000006" and the names "A 0001" and "A
// 0002".
std::vector<KrxCompany> krx_companies(int count, int first_code, const std::string& prefix,
                                      const std::string& market_label) {
  std::vector<KrxCompany> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    char code[16], seq[16];
    std::snprintf(code, sizeof code, "%06d", first_code + i);
    std::snprintf(seq, sizeof seq, "%04d", i + 1);
    out.push_back({prefix + " " + seq, code, market_label});
  }
  return out;
}

KrxFake::KrxFake() {
  server_.server().Get(
      "/corpgeneral/corpList.do", [this](const httplib::Request& req, httplib::Response& res) {
        std::string market;
        if (req.get_param_value("method") == "download" && req.get_param_value("searchType") == "13")
          market = market_of(req.get_param_value("marketType"));
        // Copied under the lock, so a setter may replace the stored answer while this one is being
        // sent.
        Answer a;
        {
          std::lock_guard lock(mu_);
          last_user_agent_ = req.get_header_value("User-Agent");
          if (!market.empty()) {
            ++counts_[market];
            if (auto it = answers_.find(market); it != answers_.end()) a = it->second;
          }
        }
        res.status = a.status;
        if (a.status == 200) {
          res.set_content(a.body, "application/vnd.ms-excel;charset=EUC-KR");
        } else {
          res.set_content("error " + std::to_string(a.status), "text/plain");
        }
      });
  // Started last, once the route is registered.
  server_.start();
}

// Stops the server before any member is destroyed, because the handler uses them through `this`.
KrxFake::~KrxFake() { server_.stop(); }

std::string KrxFake::base_url() const { return server_.base_url(); }

void KrxFake::set_listing(const std::string& market, const std::vector<KrxCompany>& companies) {
  // Takes no lock here, as set_raw locks `mu_` itself.
  set_raw(market, qv::encode_euc_kr(krx_listing_html(companies)));
}

void KrxFake::set_raw(const std::string& market, std::string bytes) {
  std::lock_guard lock(mu_);
  answers_[market] = Answer{200, std::move(bytes)};
}

void KrxFake::set_status(const std::string& market, int status) {
  std::lock_guard lock(mu_);
  // Replaces any earlier listing. The body stays empty because the handler writes its own text for
  // a status other than 200, such as "error 503".
  answers_[market] = Answer{status, {}};
}

int KrxFake::requests(const std::string& market) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(market);
  return it == counts_.end() ? 0 : it->second;
}

std::string KrxFake::last_user_agent() const {
  std::lock_guard lock(mu_);
  return last_user_agent_;
}

}  // namespace qv::test

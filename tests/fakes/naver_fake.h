#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/fake_server.h"
#include "support/test_support.h"

namespace qv::test {

// The figures of a main page, as text the way the page shows them.
struct NaverMainFigures {
  std::string name = "삼성전자";
  std::string code = "005930";
  std::string price = "76,100";
  std::string market_sum = "454조 3,024";
  std::string per = "15.85";
  std::string eps = "4,802";
  std::string pbr = "1.36";
  std::string dvr = "1.90";
  std::string industry_per = "21.30";
  std::string roe = "17.07";
  std::string div_rate = "1.77";
};


// Naver Finance on loopback: /item/sise.naver?code=… and /item/main.naver?code=… per code.
// Pages are written in UTF-8 here and served in the encoding asked for. Codes without a page
// get a 200 page without any price (as the real site answers unknown codes).
class NaverFake : public FakeServer {
 public:
  enum class Encoding { euc_kr, utf8 };
  enum class Page { sise, main };

  struct Served {
    std::string html;  // UTF-8
    Encoding encoding = Encoding::euc_kr;
    int status = 200;
    std::chrono::milliseconds delay{0};
  };

  explicit NaverFake(bool tls = false);

  // Points qv::endpoints().naver_base at this fake for the scope.
  class Env {
   public:
    explicit Env(const NaverFake& fake);

   private:
    struct Reload {
      ~Reload();
    };
    Reload reload_;
    ScopedEnv base_;
  };

  void set_page(const std::string& code, Page page, Served served);
  // A sise page showing `price_text` (such as "71,500") in its _nowVal cell, EUC-KR.
  void set_sise_price(const std::string& code, const std::string& price_text,
                      Encoding encoding = Encoding::euc_kr);
  // Every answer waits this long first.
  void set_delay(std::chrono::milliseconds d);

  // Page texts built from the service's fragments.
  static std::string sise_page(const std::string& price_text);
  static std::string main_page(const NaverMainFigures& f = NaverMainFigures{});
  // An HTML page that mentions the price nowhere.
  static std::string empty_page();
  // Pages of about `bytes` whose price labels repeat without a price, the worst case for the price
  // patterns: table rows labelled 현재가 (sise), or no_today blocks without a number (main). When
  // `price_text` is not empty the price follows the last repeat, in the form that the repeats lack.
  static std::string crowded_sise_page(std::size_t bytes, const std::string& price_text = "");
  static std::string crowded_main_page(std::size_t bytes, const std::string& price_text = "");

  int count(Page page) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res, Page page);

  mutable std::mutex mu_;
  std::map<std::pair<std::string, Page>, Served> pages_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace qv::test

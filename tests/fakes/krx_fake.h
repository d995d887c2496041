#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_server.h"

namespace qv::test {

// One company of the exchange's listing download.
struct KrxCompany {
  std::string name;
  std::string code;
  std::string market_label = "유가";  // 시장구분: 유가, 코스닥
};

// The listing table as the exchange serves it (UTF-8 here; the fake sends it as EUC-KR):
// 회사명, 시장구분, 종목코드, then the descriptive columns.
std::string krx_listing_html(const std::vector<KrxCompany>& companies);
// `count` companies named "<prefix> 0001" … with codes from `first_code` on.
std::vector<KrxCompany> krx_companies(int count, int first_code, const std::string& prefix,
                                      const std::string& market_label);

// A loopback stand-in for the exchange's corporate-listing download,
// GET /corpgeneral/corpList.do?method=download&searchType=13&marketType=stockMkt|kosdaqMkt.
// Each market answers 404 until it is given a listing, a raw body or a status.
class KrxFake {
 public:
  KrxFake();
  ~KrxFake();
  KrxFake(const KrxFake&) = delete;
  KrxFake& operator=(const KrxFake&) = delete;

  // "http://127.0.0.1:<port>", the value for QV_KRX_BASE.
  std::string base_url() const;

  // `market` is "KS" or "KQ". The table is encoded as EUC-KR before it is served.
  void set_listing(const std::string& market, const std::vector<KrxCompany>& companies);
  // Bytes served as they are (already encoded, or deliberately broken).
  void set_raw(const std::string& market, std::string bytes);
  // An answer with this status and a short plain body.
  void set_status(const std::string& market, int status);

  int requests(const std::string& market) const;
  // User-Agent of the last request, empty before the first one.
  std::string last_user_agent() const;

 private:
  struct Answer {
    int status = 404;
    std::string body;
  };

  FakeServer server_;

  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> counts_;
  std::string last_user_agent_;
};

}  // namespace qv::test

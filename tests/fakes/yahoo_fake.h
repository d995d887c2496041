#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "fakes/fake_server.h"
#include "support/test_support.h"

namespace qv::test {

// One bar as the fake serves it; absent values go out as null.
struct FakeBar {
  std::int64_t time = 0;  // Unix seconds
  std::optional<double> open, high, low, close, adj_close, volume;
};

// Daily bars, one per day from `first_day` (Unix seconds of a session open), from closes: open =
// close, high = close + 1 %, low = close - 1 %, adjusted close = close, volume 1000.
std::vector<FakeBar> daily_bars(const std::vector<double>& closes, std::int64_t first_day = 1724025600);

// Daily bars from rows of open, high, low and close, one per day from `first_day`.
struct Ohlc {
  double open, high, low, close;
};
std::vector<FakeBar> ohlc_bars(const std::vector<Ohlc>& rows, std::int64_t first_day = 1724025600);

// A scripted answer.
struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json;charset=utf-8";
  std::chrono::milliseconds delay{0};
  httplib::Headers headers;

  static FakeAnswer json(const Json& body, int status = 200);
  static FakeAnswer text(int status, std::string body, std::string content_type = "text/plain;charset=utf-8");
  static FakeAnswer too_many_requests();  // 429, plain "Too Many Requests"
  static FakeAnswer not_found();          // 404 with the "symbol may be delisted" chart error
  FakeAnswer& after(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
};

// Yahoo Finance on loopback: the chart and quoteSummary endpoints under two query hosts
// (base_url()/query1 and base_url()/query2, so one server plays both), getcrumb and the cookie
// page. Unknown tickers get the 404 "Not Found" chart error and a 404 summary.
class YahooFake : public FakeServer {
 public:
  enum class Host { any, query1, query2 };

  explicit YahooFake(bool tls = false);
  ~YahooFake() override;
  // Lets every stalled request go (its client has long given up), then stops the server.
  void stop();

  std::string host_url(int index) const;  // 0 → …/query1, 1 → …/query2
  std::string hosts_env() const;          // value for QV_YAHOO_HOSTS
  std::string cookie_url() const;         // value for QV_YAHOO_COOKIE_URL

  // Points qv::endpoints() at this fake for the scope (and back afterwards).
  class Env {
   public:
    explicit Env(const YahooFake& fake);

   private:
    struct Reload {
      ~Reload();
    };
    Reload reload_;  // destroyed last, once the variables are back
    ScopedEnv hosts_;
    ScopedEnv cookie_;
  };

  // Chart answers. The standing answer for a ticker is used once its one-shot answers (push_chart)
  // for that host are used up.
  void set_bars(const std::string& ticker, std::vector<FakeBar> bars, Json meta = Json::object());
  // Split events served with the ticker's bars: (Unix seconds, numerator, denominator), 1 → 5 is (t, 5, 1).
  struct FakeSplit {
    std::int64_t time = 0;
    double numerator = 1, denominator = 1;
  };
  void set_splits(const std::string& ticker, std::vector<FakeSplit> splits);
  // Changes only the meta fields of a ticker's standing bars (e.g. regularMarketTime).
  void set_meta(const std::string& ticker, Json meta);
  void set_chart(const std::string& ticker, FakeAnswer answer, Host host = Host::any);
  void push_chart(const std::string& ticker, FakeAnswer answer, Host host = Host::any);
  // A body like the service's for these bars (no bars: "quote":[{}] and no timestamps).
  static Json chart_body(const std::string& ticker, const std::vector<FakeBar>& bars,
                         Json meta = Json::object());

  // quoteSummary: `result` is the object inside quoteSummary.result[0] (module → fields).
  void set_summary(const std::string& ticker, Json result);
  void set_summary_answer(const std::string& ticker, FakeAnswer answer);
  // The sample answer for 005930.KS (Samsung Electronics) with every valuation module.
  static Json sample_summary();

  // The crumb that summary requests must carry now, and a way to make the issued one stale.
  std::string current_crumb() const;
  void rotate_crumb();
  // When set, getcrumb answers this instead of the crumb (HTML page, 429 …).
  void set_crumb_answer(std::optional<FakeAnswer> answer);
  // When set, every summary request is refused with 401 "Invalid Crumb".
  void set_refuse_all_crumbs(bool on);

  // Every answer waits this long first (a slow service).
  void set_delay(std::chrono::milliseconds d);
  // A stalled query host (Host::any: both) accepts requests and never answers them, until the stall is
  // lifted or the fake stops.
  void set_stalled(Host host, bool on);

  // Requests whose path (host prefix removed) contains `fragment`, optionally only for one host.
  std::vector<RecordedRequest> requests_to(const std::string& fragment, Host host = Host::any) const;
  int count(const std::string& fragment, Host host = Host::any) const {
    return static_cast<int>(requests_to(fragment, host).size());
  }

 private:
  struct Script {
    std::map<Host, std::deque<FakeAnswer>> queued;
    std::map<Host, FakeAnswer> standing;
    std::optional<std::vector<FakeBar>> bars;
    Json meta = Json::object();
    std::vector<FakeSplit> splits;
  };
  void handle(const httplib::Request& req, httplib::Response& res);
  FakeAnswer chart_answer(const std::string& ticker, Host host, const httplib::Request& req);
  FakeAnswer summary_answer(const std::string& ticker, const httplib::Request& req);

  mutable std::mutex mu_;
  std::map<std::string, Script> charts_;
  std::map<std::string, Json> summaries_;
  std::map<std::string, FakeAnswer> summary_answers_;
  int crumb_serial_ = 1;
  int cookie_serial_ = 0;
  std::optional<FakeAnswer> crumb_answer_;
  bool refuse_crumbs_ = false;
  std::chrono::milliseconds delay_{0};
  std::set<Host> stalled_;
  bool stopping_ = false;
  std::condition_variable stall_cv_;
};

}  // namespace qv::test

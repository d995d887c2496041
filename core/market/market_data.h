#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/http.h"
#include "core/base/json.h"

namespace qv {

// The label stored with every price that the market-data client delivered (shown in the UI).
inline constexpr const char* MARKET_DATA_SOURCE = "yahoo";

// One bar of history. Values the service sent as null stay absent.
struct Bar {
  std::int64_t time = 0;  // start of the bar, Unix seconds
  std::string date;       // YYYY-MM-DD in the exchange's time zone
  std::optional<double> open, high, low, close, adj_close, volume;
  // True when open, high, low and close are all present.
  bool complete() const { return open && high && low && close; }
};

// A stock split the chart answer reported: `numerator` new shares for `denominator` old ones (1 → 5: 5 / 1).
struct Split {
  std::int64_t time = 0;  // Unix seconds
  std::string date;       // YYYY-MM-DD in the exchange's time zone
  double numerator = 0, denominator = 0;
  double ratio() const { return denominator > 0 ? numerator / denominator : 0; }
};

struct HistoryQuery {
  // Used when `start` is empty: 1d, 5d, 7d, 1mo, 3mo, 6mo, 1y, 2y, 5y, 10y, ytd, max.
  std::string range = "1mo";
  // YYYY-MM-DD; `end` is exclusive and may be empty (up to now).
  std::string start, end;
  std::string interval = "1d";  // 1m … 90m, 1h, 1d, 5d, 1wk, 1mo, 3mo
  bool prepost = false;
};

struct History {
  std::vector<Bar> bars;
  std::vector<Split> splits;   // oldest first; only sound ratios (both parts above 0, not 1 : 1)
  Json meta = Json::object();  // the service's meta object (currency, exchange, previousClose …)
  // Empty on success. A ticker the service does not know, or a range without bars, is a success
  // with no bars (the caller decides what "empty" means).
  std::string error;
  int status = 0;               // HTTP status of the answer used (0: none)
  std::string host;             // "query1" or "query2": which query host answered

  bool ok() const { return error.empty(); }
  bool empty() const { return bars.empty(); }
};

// The valuation summary of a ticker, its modules flattened into one object: numbers as plain
// numbers ({"raw": …} unwrapped), texts as texts, empty values left out. When two modules carry
// the same field the first of summaryDetail, defaultKeyStatistics, financialData, assetProfile,
// price wins.
struct QuoteSummary {
  Json info = Json::object();
  std::string error;  // empty on success
  int status = 0;
  bool ok() const { return error.empty(); }
};

// Reads the bars and meta of one chart answer body into `out`. An unknown ticker or a range
// without bars gives true with no bars; a body that is not a chart answer gives false and `error`.
bool parse_chart_answer(const std::string& body, History& out, std::string& error);
// The same without the guard that turns an unexpected exception into false (the fuzz target calls it so
// that such an exception shows).
bool _parse_chart_answer(const std::string& body, History& out, std::string& error);

// The market-data interface the price, chart and fundamentals code uses.
class MarketDataClient {
 public:
  virtual ~MarketDataClient() = default;
  virtual History history(const std::string& ticker, const HistoryQuery& query) = 0;
  virtual QuoteSummary summary(const std::string& ticker) = 0;
  virtual std::string source() const { return MARKET_DATA_SOURCE; }
};

// Yahoo Finance over core/http, hosts from qv::endpoints() (read at each call, so tests can
// reload them). Thread-safe; one cookie and crumb shared by all threads, refreshed on a 401.
class YahooClient : public MarketDataClient {
 public:
  YahooClient();
  History history(const std::string& ticker, const HistoryQuery& query) override;
  QuoteSummary summary(const std::string& ticker) override;

  // Forget cookie and crumb (the next summary does the handshake again).
  void reset_session();

 private:
  // Returns the crumb, doing the handshake when there is none or when `stale` is the crumb
  // that was just refused.
  std::optional<std::string> crumb(const std::string& stale, std::string& error);

  std::mutex session_mu_;
  CookieJar jar_;
  std::string crumb_;
};

// The process-wide client. nullptr when the client is not available (set so by tests).
std::shared_ptr<MarketDataClient> market_data();
void set_market_data(std::shared_ptr<MarketDataClient> client);  // nullptr: not available
void restore_market_data();                                       // back to a fresh YahooClient

// The client's own logging. Quiet by default below warning; lines go to the sink (stderr by default).
enum class LogLevel { debug = 10, info = 20, warning = 30, error = 40, critical = 50 };
using LogSink = std::function<void(LogLevel, std::string_view logger, std::string_view text)>;

struct Logger {
  explicit Logger(std::string n, LogLevel l) : name(std::move(n)), level(l) {}
  std::string name;
  std::atomic<LogLevel> level;
  // The level in force now: critical while any suppress_output scope is open.
  LogLevel effective() const;
  bool enabled(LogLevel l) const { return l >= effective(); }
  void log(LogLevel l, std::string_view text) const;
};

Logger& market_data_logger();  // "market_data"
Logger& http_logger();         // "http": the web-request library the client uses
Logger& root_logger();         // "root"
void set_log_sink(LogSink sink);  // nullptr: back to stderr

// While alive, the loggers above log only critical lines. Scopes may overlap on any number of
// threads in any order; the levels are as before once the last scope has ended. Standard output
// and error are never touched.
class SuppressOutput {
 public:
  SuppressOutput();
  ~SuppressOutput();
  SuppressOutput(const SuppressOutput&) = delete;
  SuppressOutput& operator=(const SuppressOutput&) = delete;
};
// `auto quiet = qv::suppress_output();`
[[nodiscard]] inline SuppressOutput suppress_output() { return {}; }

}  // namespace qv

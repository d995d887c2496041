/*
 * Serves scripted Yahoo Finance answers over local HTTP. Every request goes through handle(),
 * which records it, strips the host prefix, waits while that host is stalled and then picks an
 * answer by path. Chart requests use queued answers first, then standing ones, then stored bars.
 * Summary requests need an A3 cookie, set on /fc/landing, and the current crumb, issued by
 * getcrumb. The setters and the request handler share this state under mu_, which is released
 * before the delay is served.
 */
#include "fakes/yahoo_fake.h"

#include <cmath>

#include "core/base/endpoints.h"

namespace qv::test {

namespace {

// Splits "/query1/v8/…" into the host and the rest of the path.
std::pair<YahooFake::Host, std::string> split_host(const std::string& path) {
  // rfind at position 0 is a prefix test. Seven characters are cut, not eight, so the slash stays:
  // "/query1/v8/x" becomes "/v8/x".
  if (path.rfind("/query1/", 0) == 0) return {YahooFake::Host::query1, path.substr(7)};
  if (path.rfind("/query2/", 0) == 0) return {YahooFake::Host::query2, path.substr(7)};
  return {YahooFake::Host::any, path};
}

Json num_or_null(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// Without a Cookie header the value is an empty string, so the answer is false. Only the presence
// of the name counts, not the cookie's value.
bool has_cookie(const httplib::Request& req, const std::string& name) {
  std::string cookie = req.get_header_value("Cookie");
  return cookie.find(name + "=") != std::string::npos;
}

}  // namespace

// Leaves adj_close and volume unset, so chart_body() sends both as null.
std::vector<FakeBar> ohlc_bars(const std::vector<Ohlc>& rows, std::int64_t first_day) {
  std::vector<FakeBar> out;
  for (size_t i = 0; i < rows.size(); ++i) {
    FakeBar b;
    // Steps by calendar days with no gap for weekends: row 2 is at first_day + 172800.
    b.time = first_day + static_cast<std::int64_t>(i) * 86400;
    b.open = rows[i].open;
    b.high = rows[i].high;
    b.low = rows[i].low;
    b.close = rows[i].close;
    out.push_back(b);
  }
  return out;
}

// Unlike ohlc_bars(), fills every field, so no value of these bars goes out as null.
std::vector<FakeBar> daily_bars(const std::vector<double>& closes, std::int64_t first_day) {
  std::vector<FakeBar> out;
  for (size_t i = 0; i < closes.size(); ++i) {
    FakeBar b;
    b.time = first_day + static_cast<std::int64_t>(i) * 86400;
    b.open = closes[i];
    b.high = closes[i] * 1.01;
    b.low = closes[i] * 0.99;
    b.close = closes[i];
    b.adj_close = closes[i];
    b.volume = 1000;
    out.push_back(b);
  }
  return out;
}

FakeAnswer FakeAnswer::json(const Json& body, int status) {
  FakeAnswer a;
  a.status = status;
  a.body = body.dump();
  return a;
}

FakeAnswer FakeAnswer::text(int status, std::string body, std::string content_type) {
  FakeAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

FakeAnswer FakeAnswer::too_many_requests() { return text(429, "Too Many Requests"); }

FakeAnswer FakeAnswer::not_found() {
  return json(Json::parse(R"({"chart":{"result":null,"error":{"code":"Not Found",)"
                          R"("description":"No data found, symbol may be delisted"}}})"),
              404);
}

// One catch-all handler serves GET and POST, so unknown paths reach handle() too and are recorded.
// The routes are registered before start(), so no request can arrive ahead of them.
YahooFake::YahooFake(bool tls) : FakeServer(tls) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server().Get(".*", h);
  server().Post(".*", h);
  start();
}

// Must stop here, while mu_ and stall_cv_ still exist: members are destroyed before the base class
// destructor runs, and a stalled handler still uses them.
YahooFake::~YahooFake() { stop(); }

// The flag changes under mu_ so that a handler between its check and its sleep cannot miss the
// wake-up. It is never cleared, so a request handled later returns without a scripted answer as
// well.
void YahooFake::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
  }
  stall_cv_.notify_all();
  FakeServer::stop();
}

// Host::any is expanded to the two query hosts and never stored itself, so paths without a host
// prefix, such as the cookie page, are not stalled.
void YahooFake::set_stalled(Host host, bool on) {
  {
    std::lock_guard lk(mu_);
    for (Host h : {Host::query1, Host::query2}) {
      if (host != Host::any && host != h) continue;
      if (on)
        stalled_.insert(h);
      else
        stalled_.erase(h);
    }
  }
  stall_cv_.notify_all();
}

std::string YahooFake::host_url(int index) const { return base_url() + (index == 0 ? "/query1" : "/query2"); }

std::string YahooFake::hosts_env() const { return host_url(0) + "," + host_url(1); }

std::string YahooFake::cookie_url() const { return base_url() + "/fc"; }

// The variables are set in the initializers, so the reload in the body already sees them.
YahooFake::Env::Env(const YahooFake& fake)
    : hosts_("QV_YAHOO_HOSTS", fake.hosts_env()), cookie_("QV_YAHOO_COOKIE_URL", fake.cookie_url()) {
  reload_endpoints();
}

YahooFake::Env::Reload::~Reload() { reload_endpoints(); }

// Drops the standing answers because chart_answer() would prefer them to the bars; queued answers
// and splits stay. An empty list still counts as bars: it gives a 200 without timestamps, not the
// 404 of an unknown ticker.
void YahooFake::set_bars(const std::string& ticker, std::vector<FakeBar> bars, Json meta) {
  std::lock_guard lk(mu_);
  auto& s = charts_[ticker];
  s.bars = std::move(bars);
  s.meta = std::move(meta);
  s.standing.clear();
}

// Splits alone do not make a ticker known: until bars or an answer are set, its chart is still a
// 404.
void YahooFake::set_splits(const std::string& ticker, std::vector<FakeSplit> splits) {
  std::lock_guard lk(mu_);
  charts_[ticker].splits = std::move(splits);
}

// Replaces the whole object rather than merging, so fields passed earlier to set_bars() are lost
// unless repeated.
void YahooFake::set_meta(const std::string& ticker, Json meta) {
  std::lock_guard lk(mu_);
  charts_[ticker].meta = std::move(meta);
}

// Stays until it is replaced or set_bars() is called. An answer for one host wins over one for
// Host::any.
void YahooFake::set_chart(const std::string& ticker, FakeAnswer answer, Host host) {
  std::lock_guard lk(mu_);
  charts_[ticker].standing[host] = std::move(answer);
}

void YahooFake::push_chart(const std::string& ticker, FakeAnswer answer, Host host) {
  std::lock_guard lk(mu_);
  charts_[ticker].queued[host].push_back(std::move(answer));
}

Json YahooFake::chart_body(const std::string& ticker, const std::vector<FakeBar>& bars, Json meta) {
  Json m = {{"currency", "KRW"},
            {"symbol", ticker},
            {"exchangeName", "KSC"},
            {"instrumentType", "EQUITY"},
            {"gmtoffset", 32400},
            {"timezone", "KST"},
            {"exchangeTimezoneName", "Asia/Seoul"}};
  // The price is left out when the last bar has no close.
  if (!bars.empty() && bars.back().close) m["regularMarketPrice"] = *bars.back().close;
  m["dataGranularity"] = "1d";
  // Applied last, so the caller's fields override the defaults above, the price included.
  for (auto it = meta.begin(); it != meta.end(); ++it) m[it.key()] = it.value();
  Json result = {{"meta", m}};
  if (bars.empty()) {
    result["indicators"] = {{"quote", Json::array({Json::object()})}};
  } else {
    Json ts = Json::array(), open = Json::array(), high = Json::array(), low = Json::array(),
         close = Json::array(), volume = Json::array(), adj = Json::array();
    // Each bar adds one entry to every array, null where a value is absent, so index i means the
    // same bar in all of them.
    for (const auto& b : bars) {
      ts.push_back(b.time);
      open.push_back(num_or_null(b.open));
      high.push_back(num_or_null(b.high));
      low.push_back(num_or_null(b.low));
      close.push_back(num_or_null(b.close));
      // Volume goes out as a rounded integer: 1000.0 is sent as 1000.
      volume.push_back(b.volume ? Json(static_cast<long long>(std::llround(*b.volume))) : Json(nullptr));
      adj.push_back(num_or_null(b.adj_close));
    }
    result["timestamp"] = ts;
    result["indicators"] = {
        {"quote",
         Json::array({{{"open", open}, {"high", high}, {"low", low}, {"close", close}, {"volume", volume}}})},
        {"adjclose", Json::array({{{"adjclose", adj}}})}};
  }
  return {{"chart", {{"result", Json::array({result})}, {"error", nullptr}}}};
}

// Used only while the ticker has no answer from set_summary_answer(), which summary_answer() looks
// up first.
void YahooFake::set_summary(const std::string& ticker, Json result) {
  std::lock_guard lk(mu_);
  summaries_[ticker] = std::move(result);
}

void YahooFake::set_summary_answer(const std::string& ticker, FakeAnswer answer) {
  std::lock_guard lk(mu_);
  summary_answers_[ticker] = std::move(answer);
}

// pegRatio is an empty object, so the sample also holds a field without a raw value.
Json YahooFake::sample_summary() {
  return Json::parse(R"({
"summaryDetail":{"maxAge":1,"previousClose":{"raw":77400.0,"fmt":"77,400.00"},"trailingPE":{"raw":15.95,"fmt":"15.95"},
 "forwardPE":{"raw":11.26,"fmt":"11.26"},"dividendYield":{"raw":0.0188,"fmt":"1.88%"},
 "marketCap":{"raw":457283846340608,"fmt":"457.28T"},"fiftyTwoWeekLow":{"raw":64500.0,"fmt":"64,500.00"},
 "fiftyTwoWeekHigh":{"raw":88800.0,"fmt":"88,800.00"},"currency":"KRW"},
"defaultKeyStatistics":{"maxAge":1,"forwardPE":{"raw":11.26,"fmt":"11.26"},"priceToBook":{"raw":1.37,"fmt":"1.37"},
 "trailingEps":{"raw":4802.0,"fmt":"4,802.00"},"pegRatio":{}},
"financialData":{"maxAge":86400,"returnOnEquity":{"raw":0.0741,"fmt":"7.41%"}},
"assetProfile":{"maxAge":86400,"sector":"Technology","industry":"Consumer Electronics"},
"price":{"maxAge":1,"longName":"Samsung Electronics Co., Ltd.","shortName":"SamsungElec",
 "marketCap":{"raw":457283846340608,"fmt":"457.28T"}}})");
}

// summary_answer() builds the same string itself, since it already holds mu_ and a std::mutex
// cannot be locked twice by one thread.
std::string YahooFake::current_crumb() const {
  std::lock_guard lk(mu_);
  return "fakeCrumb" + std::to_string(crumb_serial_);
}

// After the first call the crumb is fakeCrumb2, and a summary request that still sends fakeCrumb1
// gets the 401.
void YahooFake::rotate_crumb() {
  std::lock_guard lk(mu_);
  ++crumb_serial_;
}

// The override is checked before the cookie, so it is served even without one. Passing nullopt
// brings the normal crumb back.
void YahooFake::set_crumb_answer(std::optional<FakeAnswer> answer) {
  std::lock_guard lk(mu_);
  crumb_answer_ = std::move(answer);
}

void YahooFake::set_refuse_all_crumbs(bool on) {
  std::lock_guard lk(mu_);
  refuse_crumbs_ = on;
}

void YahooFake::set_delay(std::chrono::milliseconds d) {
  std::lock_guard lk(mu_);
  delay_ = d;
}

std::vector<RecordedRequest> YahooFake::requests_to(const std::string& fragment, Host host) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    auto [h, rest] = split_host(r.path);
    // Host::any as the filter also keeps requests that carried no host prefix.
    if (host != Host::any && h != host) continue;
    if (rest.find(fragment) == std::string::npos) continue;
    out.push_back(std::move(r));
  }
  return out;
}

FakeAnswer YahooFake::chart_answer(const std::string& ticker, Host host, const httplib::Request& req) {
  std::lock_guard lk(mu_);
  auto it = charts_.find(ticker);
  if (it == charts_.end()) return FakeAnswer::not_found();
  Script& s = it->second;
  // The host's own queue is emptied before the shared one. Each answer is removed as it is served,
  // so a retry gets the next.
  for (Host key : {host, Host::any}) {
    auto q = s.queued.find(key);
    if (q != s.queued.end() && !q->second.empty()) {
      FakeAnswer a = std::move(q->second.front());
      q->second.pop_front();
      return a;
    }
  }
  for (Host key : {host, Host::any}) {
    auto st = s.standing.find(key);
    if (st != s.standing.end()) return st->second;
  }
  if (!s.bars) return FakeAnswer::not_found();
  // period1/period2 select bars like the service: from period1, before period2.
  std::vector<FakeBar> bars;
  // A missing bound leaves that side open. A value that is not a number makes std::stoll throw.
  std::int64_t from = req.has_param("period1") ? std::stoll(req.get_param_value("period1")) : INT64_MIN;
  std::int64_t to = req.has_param("period2") ? std::stoll(req.get_param_value("period2")) : INT64_MAX;
  for (const auto& b : *s.bars) {
    if (b.time >= from && b.time < to) bars.push_back(b);
  }
  Json meta = s.meta;
  // The range is only echoed in the meta and does not select bars; a range scripted in the meta
  // wins.
  if (req.has_param("range") && !meta.contains("range")) meta["range"] = req.get_param_value("range");
  // Built from the selected bars, so the default regularMarketPrice is the last close inside the
  // period, not of the whole series.
  Json body = chart_body(ticker, bars, meta);
  // Like the service: split events only when asked for, and only those inside the answer's period.
  const std::string events = req.has_param("events") ? req.get_param_value("events") : "";
  // A substring test, so a combined list such as "div,split" also asks for splits.
  if (!s.splits.empty() && events.find("split") != std::string::npos) {
    Json list = Json::object();
    for (const auto& sp : s.splits) {
      if (sp.time < from || sp.time >= to) continue;
      // Keyed by time, so of two splits at the same second the later entry replaces the earlier.
      // The casts turn 5.0 and 1.0 into "5:1".
      list[std::to_string(sp.time)] = {
          {"date", sp.time},
          {"numerator", sp.numerator},
          {"denominator", sp.denominator},
          {"splitRatio", std::to_string(static_cast<long long>(sp.numerator)) + ":" +
                             std::to_string(static_cast<long long>(sp.denominator))}};
    }
    // With no split in the period the events key is absent, not empty.
    if (!list.empty()) body["chart"]["result"][0]["events"] = {{"splits", list}};
  }
  return FakeAnswer::json(body);
}

FakeAnswer YahooFake::summary_answer(const std::string& ticker, const httplib::Request& req) {
  std::lock_guard lk(mu_);
  const std::string crumb = "fakeCrumb" + std::to_string(crumb_serial_);
  // Checked before any scripted answer, so even set_summary_answer() is reached only with a cookie
  // and the current crumb.
  if (refuse_crumbs_ || !has_cookie(req, "A3") || req.get_param_value("crumb") != crumb) {
    return FakeAnswer::json(
        Json::parse(
            R"({"finance":{"result":null,"error":{"code":"Unauthorized","description":"Invalid Crumb"}}})"),
        401);
  }
  if (auto a = summary_answers_.find(ticker); a != summary_answers_.end()) return a->second;
  auto it = summaries_.find(ticker);
  if (it == summaries_.end()) {
    return FakeAnswer::json(
        Json::parse(
            R"({"quoteSummary":{"result":null,"error":{"code":"Not Found",)"
            R"("description":"No fundamentals data found for any of the summaryTypes=assetProfile"}}})"),
        404);
  }
  return FakeAnswer::json({{"quoteSummary", {{"result", Json::array({it->second})}, {"error", nullptr}}}});
}

void YahooFake::handle(const httplib::Request& req, httplib::Response& res) {
  // Recorded before the stall, so requests_to() and count() also see requests that are still
  // waiting.
  record(req);
  auto [host, path] = split_host(req.path);
  FakeAnswer answer;
  std::chrono::milliseconds delay;
  {
    std::unique_lock lk(mu_);
    // The wait releases mu_, so setters and other requests go on while this one is stalled.
    stall_cv_.wait(lk, [&] { return stopping_ || !stalled_.count(host); });
    if (stopping_) return;
    delay = delay_;
  }
  const std::string chart = "/v8/finance/chart/";
  const std::string summary = "/v10/finance/quoteSummary/";
  if (path.rfind(chart, 0) == 0) {
    answer = chart_answer(path.substr(chart.size()), host, req);
  } else if (path.rfind(summary, 0) == 0) {
    answer = summary_answer(path.substr(summary.size()), req);
  } else if (path == "/v1/test/getcrumb") {
    // Locked only in this branch: chart_answer() and summary_answer() take mu_ themselves and
    // would deadlock under an outer lock.
    std::lock_guard lk(mu_);
    if (crumb_answer_)
      answer = *crumb_answer_;
    else if (!has_cookie(req, "A3"))
      answer = FakeAnswer::text(403, "<html><body>Forbidden</body></html>", "text/html");
    else
      answer = FakeAnswer::text(200, "fakeCrumb" + std::to_string(crumb_serial_));
  } else if (path == "/fc") {
    // Like the real cookie host: a redirect, then an error page that sets the session cookie.
    answer = FakeAnswer::text(302, "");
    answer.headers.emplace("Location", "/fc/landing");
  } else if (path == "/fc/landing") {
    // The lock covers the serial, which grows with each visit, so every landing hands out a
    // different session value.
    std::lock_guard lk(mu_);
    answer = FakeAnswer::text(404, "<html>Not Found</html>", "text/html");
    answer.headers.emplace(
        "Set-Cookie", "A3=d=fakeSession" + std::to_string(++cookie_serial_) +
                          "; Max-Age=31557600; Domain=.yahoo.com; Path=/; SameSite=None; Secure; HttpOnly");
  } else {
    answer = FakeAnswer::text(404, "Not Found");
  }
  // The two delays add up: 50 ms for the fake and 200 ms for the answer make 250 ms. The answer is
  // already chosen, so a queued one is used up before the wait.
  serve_delay(delay + answer.delay);
  res.status = answer.status;
  for (const auto& [k, v] : answer.headers) res.set_header(k.c_str(), v);
  res.set_content(answer.body, answer.content_type.c_str());
}

}  // namespace qv::test

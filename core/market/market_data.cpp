/*
 * Fetches price history and quote summaries from the Yahoo query hosts and holds the process-wide
 * client and loggers. history() sends chart requests through the thread's host record and hands
 * the body to the chart parser, moving to the second host on failure. summary() first needs a
 * crumb, which crumb() obtains together with the cookies in the shared jar, and flattens the
 * answer into one JSON object. The JSON helpers return null or empty for missing or mistyped
 * members, so odd answers pass through as absent data. The loggers share one sink and one
 * suppression count.
 */
#include "core/market/market_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/market/host_health.h"

namespace qv {

namespace {

using namespace std::chrono_literals;

// The order matters: flatten_summary() takes a field from the first module here that has it. The
// same list forms the `modules` parameter of the request.
const char* const SUMMARY_MODULES[] = {"summaryDetail", "defaultKeyStatistics", "financialData", "assetProfile",
                                       "price"};

HttpHeaders browser_headers() {
  return {{"User-Agent", BROWSER_USER_AGENT}, {"Accept", "application/json,text/plain,*/*"}};
}

std::string host_label(size_t index) { return index == 0 ? "query1" : "query2"; }

// Days since 1970-01-01 → civil date (proleptic Gregorian).
std::string civil_date(std::int64_t unix_seconds) {
  // Rounds down for times before 1970 too, where plain division would round towards zero: -1
  // becomes day -1, which is 1969-12-31.
  std::int64_t z = (unix_seconds >= 0 ? unix_seconds : unix_seconds - 86399) / 86400;
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so the month
  // formula below needs no leap-year case. Day 0 of 1970 becomes 719468, which gives era 4, year
  // 369 of the era and day 306 of that year, hence 1 January.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February end a March-based year, so they belong to the next civil year: 1969
  // becomes 1970 in the example above.
  if (m <= 2) ++y;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return buf;
}

// "YYYY-MM-DD" → Unix seconds at 00:00 UTC; nullopt when malformed.
std::optional<std::int64_t> date_to_unix(const std::string& s) {
  LocalTime lt;
  if (!parse_date(s, lt)) return std::nullopt;
  std::int64_t y = lt.year;
  const unsigned m = static_cast<unsigned>(lt.month), d = static_cast<unsigned>(lt.day);
  // The reverse of civil_date(): January and February count to the year before, as its last two
  // months. For 1970-01-02 the year is 1969, the day of the year 307 and the result 86400.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (era * 146097 + doe - 719468) * 86400;
}

// Gaps in a price list arrive as null and lists can be shorter than the timestamps; both give
// nullopt, so a gap is never taken for a price of 0.
std::optional<double> number_at(const Json& arr, size_t i) {
  if (!arr.is_array() || i >= arr.size()) return std::nullopt;
  const Json& v = arr[i];
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

// The pointer refers into `j` and is valid only as long as `j` lives unchanged. Unlike operator[],
// this neither inserts a missing key nor throws on a value that is not an object.
const Json* member(const Json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

// Accepts nullptr so that it can wrap member() directly.
const Json* first_element(const Json* j) {
  if (!j || !j->is_array() || j->empty()) return nullptr;
  return &(*j)[0];
}

// A text member; absent when missing or of another kind.
std::string text_member(const Json& j, const char* key) {
  const Json* m = member(j, key);
  return m && m->is_string() ? m->get<std::string>() : std::string();
}

// A whole-number member within [lo, hi]; absent when missing, of another kind or out of range (a float
// beyond the range of an integer must never be converted).
std::optional<std::int64_t> int_in_range(const Json& v, std::int64_t lo, std::int64_t hi) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      // Compared while still unsigned, since a value above the signed range would turn negative in
      // the cast. The lower bound is not tested here, which holds as long as `lo` is 0 or less, as
      // in the calls below.
      if (u > static_cast<std::uint64_t>(hi)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    const auto i = v.get<std::int64_t>();
    return i < lo || i > hi ? std::nullopt : std::optional<std::int64_t>(i);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The negated form rejects NaN as well. A float within range loses its fraction: 1.9 becomes
    // 1.
    if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// Bar times beyond ±10,000 years and offsets beyond a day are no real answer's.
constexpr std::int64_t MAX_BAR_TIME = 315569520000;
constexpr std::int64_t MAX_GMT_OFFSET = 86400;

// The "description" of a chart/quoteSummary/finance error object, if the body carries one. Fields of the
// wrong kind count as absent.
std::string service_error(const Json& body) {
  for (const char* wrapper : {"chart", "quoteSummary", "finance"}) {
    const Json* w = member(body, wrapper);
    const Json* e = w ? member(*w, "error") : nullptr;
    if (e && e->is_object()) {
      std::string d = text_member(*e, "description");
      if (d.empty()) d = text_member(*e, "code");
      // An error object without any text still gives a non-empty string, because callers take an
      // empty one to mean that there was no error.
      return d.empty() ? "error" : d;
    }
  }
  return {};
}

// quoteSummary.result[0] flattened (first module wins for a field present in several).
Json flatten_summary(const Json& result) {
  Json info = Json::object();
  for (const char* module : SUMMARY_MODULES) {
    const Json* m = member(result, module);
    if (!m || !m->is_object()) continue;
    for (auto it = m->begin(); it != m->end(); ++it) {
      // A field counts as taken only once a usable value was stored, so a null in an earlier
      // module leaves room for a later module's value.
      if (it.key() == "maxAge" || info.contains(it.key())) continue;
      const Json& v = it.value();
      // Both shapes are read: a plain value, and an object that carries the number or text under
      // "raw". Arrays, nulls and objects without a usable "raw" are left out.
      if (v.is_object()) {
        const Json* raw = member(v, "raw");
        if (raw && (raw->is_number() || raw->is_string())) info[it.key()] = *raw;
      } else if (v.is_number() || v.is_string() || v.is_boolean()) {
        info[it.key()] = v;
      }
    }
  }
  return info;
}

}  // namespace

// The entry point for callers: it turns an exception, such as a JSON type error, into an ordinary
// failure with a message.
bool parse_chart_answer(const std::string& body, History& out, std::string& error) {
  try {
    return _parse_chart_answer(body, out, error);
  } catch (const std::exception& e) {
    // Nothing above should throw; an answer that still makes it is no chart answer.
    out.bars.clear();
    error = std::string("unreadable chart answer: ") + e.what();
    return false;
  }
}

// False with `error` set means that the answer is unusable. True with no bars means that the
// service answered but has no prices, which history() treats as a success.
bool _parse_chart_answer(const std::string& body, History& out, std::string& error) {
  Json j = Json::parse(body, nullptr, false);
  if (j.is_discarded()) {
    error = "bad JSON from chart endpoint";
    return false;
  }
  const Json* chart = member(j, "chart");
  if (!chart || chart->is_null()) return true;  // unknown ticker: no data
  if (std::string msg = service_error(j); !msg.empty()) {
    error = msg;
    return false;
  }
  const Json* result = first_element(member(*chart, "result"));
  if (!result || !result->is_object()) return true;
  if (const Json* meta = member(*result, "meta"); meta && meta->is_object()) out.meta = *meta;
  const Json* gmt = member(out.meta, "gmtoffset");
  // Bar and split dates are local to the exchange. With an offset of 32400 a bar at 23:00 UTC on 1
  // January is dated 2 January. An unusable offset counts as 0, which gives UTC dates.
  const std::int64_t offset = gmt ? int_in_range(*gmt, -MAX_GMT_OFFSET, MAX_GMT_OFFSET).value_or(0) : 0;
  if (const Json* events = member(*result, "events"); events && events->is_object()) {
    if (const Json* splits = member(*events, "splits"); splits && splits->is_object()) {
      for (const Json& ev : *splits) {
        if (!ev.is_object()) continue;
        const Json* d = member(ev, "date");
        const Json* num = member(ev, "numerator");
        const Json* den = member(ev, "denominator");
        if (!d || !num || !den || !num->is_number() || !den->is_number()) continue;
        // 0 doubles as the mark of a missing or out-of-range date, so the next line drops the
        // split.
        const std::int64_t time = int_in_range(*d, -MAX_BAR_TIME, MAX_BAR_TIME).value_or(0);
        if (time == 0) continue;
        Split sp{time, civil_date(time + offset), num->get<double>(), den->get<double>()};
        if (!(sp.numerator > 0) || !(sp.denominator > 0) || !std::isfinite(sp.ratio()) || sp.ratio() == 1.0)
          continue;
        out.splits.push_back(std::move(sp));
      }
      // The splits come as the members of an object, whose iteration order is not bound to their
      // dates.
      std::sort(out.splits.begin(), out.splits.end(),
                [](const Split& a, const Split& b) { return a.time < b.time; });
    }
  }
  const Json* ts = member(*result, "timestamp");
  // The splits and meta collected so far stay in `out`.
  if (!ts || !ts->is_array()) return true;  // a range without bars
  const Json* indicators = member(*result, "indicators");
  const Json* quote = indicators ? first_element(member(*indicators, "quote")) : nullptr;
  const Json* adj = indicators ? first_element(member(*indicators, "adjclose")) : nullptr;
  // A shared empty object for absent lists. It is static so that references to it outlive the
  // lambda below, and number_at() yields nullopt for it because it is no array.
  static const Json none = Json::object();
  const Json& q = quote && quote->is_object() ? *quote : none;
  const Json* adj_list = adj ? member(*adj, "adjclose") : nullptr;
  out.bars.reserve(ts->size());
  for (size_t i = 0; i < ts->size(); ++i) {
    const auto time = int_in_range((*ts)[i], -MAX_BAR_TIME, MAX_BAR_TIME);
    // Only this bar is skipped. The price lists are still read at `i`, so the bars after it keep
    // their own prices.
    if (!time) continue;
    Bar b;
    b.time = *time;
    b.date = civil_date(b.time + offset);
    // The explicit reference type matters: a deduced return type would copy the whole list for
    // each field of each bar.
    auto list = [&](const char* key) -> const Json& {
      const Json* l = member(q, key);
      return l ? *l : none;
    };
    b.open = number_at(list("open"), i);
    b.high = number_at(list("high"), i);
    b.low = number_at(list("low"), i);
    b.close = number_at(list("close"), i);
    b.volume = number_at(list("volume"), i);
    if (adj_list) b.adj_close = number_at(*adj_list, i);
    out.bars.push_back(std::move(b));
  }
  return true;
}

// ---- YahooClient ----

YahooClient::YahooClient() = default;

// Tries at most two hosts and returns the first answer that parses. A start date takes precedence
// over `range`, and `end` is read only together with a start.
History YahooClient::history(const std::string& ticker, const HistoryQuery& query) {
  History h;
  const std::vector<std::string> hosts = endpoints().yahoo_hosts;
  FormFields params;
  if (!query.start.empty()) {
    auto from = date_to_unix(query.start);
    std::optional<std::int64_t> to;
    if (!query.end.empty()) to = date_to_unix(query.end);
    // A malformed date fails before any request is sent. An empty end is no error and becomes the
    // current time below.
    if (!from || (!query.end.empty() && !to)) {
      h.error = "bad date range: " + query.start + " .. " + query.end;
      return h;
    }
    if (!to) to = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    // Both dates stand for 00:00 UTC, so the hours of the end date itself lie after period2.
    params.emplace_back("period1", std::to_string(*from));
    params.emplace_back("period2", std::to_string(*to));
  } else {
    params.emplace_back("range", query.range.empty() ? "1mo" : query.range);
  }
  params.emplace_back("interval", query.interval.empty() ? "1d" : query.interval);
  params.emplace_back("includePrePost", query.prepost ? "true" : "false");
  params.emplace_back("events", "div,splits");

  bool not_found = false;
  // Remains the reported error when the host list is empty and the loop never runs.
  std::string last_error = "no query host";
  Logger& log = market_data_logger();
  for (size_t i = 0; i < hosts.size() && i < 2; ++i) {
    HttpRequest req;
    req.url = with_query(hosts[i] + "/v8/finance/chart/" + url_encode(ticker), params);
    req.headers = browser_headers();
    req.timeout = lookup_timeout(15s);
    // A host that has stalled earlier comes back at once with an error, which the check below
    // treats like a failed transfer.
    HttpResponse r = request_via(hosts[i], req);
    h.status = r.status;
    if (!r.error.empty()) {
      last_error = r.error;
      continue;
    }
    if (r.status == 404) {
      // The service's way of saying that it does not know the ticker; the other host may.
      not_found = true;
      last_error = "HTTP 404";
      continue;
    }
    if (r.status < 200 || r.status >= 300) {
      Json body = Json::parse(r.body, nullptr, false);
      std::string msg = body.is_discarded() ? std::string() : service_error(body);
      last_error = "HTTP " + std::to_string(r.status) + (msg.empty() ? "" : " " + msg);
      continue;
    }
    // Parsed into a fresh object, so that meta or splits from a failed answer cannot mix with the
    // next host's.
    History attempt;
    std::string error;
    if (!parse_chart_answer(r.body, attempt, error)) {
      last_error = error;
      continue;
    }
    attempt.status = r.status;
    attempt.host = host_label(i);
    // An answer without bars is still final; the other host is not asked.
    if (attempt.bars.empty()) log.log(LogLevel::warning, ticker + ": possibly delisted; no price data found");
    return attempt;
  }
  // A 404 from either host outweighs another kind of failure from the other. If the first says 404
  // and the second times out, the result is an empty history with status 404 and no error.
  if (not_found) {
    h.error.clear();
    h.status = 404;
    log.log(LogLevel::warning, ticker + ": possibly delisted; no price data found");
    return h;
  }
  h.error = "chart request failed: " + last_error;
  log.log(LogLevel::error, ticker + ": " + h.error);
  return h;
}

// Returns the cached crumb unless it equals `stale`, the one just refused; an empty `stale`
// accepts any cached crumb. The lock is held through both requests, so callers that arrive
// meanwhile wait and then share the new crumb. After a failure the cache stays empty and the next
// call starts again.
std::optional<std::string> YahooClient::crumb(const std::string& stale, std::string& error) {
  std::lock_guard lk(session_mu_);
  if (!crumb_.empty() && crumb_ != stale) return crumb_;
  // Crumb and cookies belong to one session, so both are dropped before the cookie request fills
  // the jar anew.
  crumb_.clear();
  jar_.clear();
  const Endpoints& ep = endpoints();
  HttpRequest cookie;
  cookie.url = ep.yahoo_cookie_url;
  cookie.headers = browser_headers();
  cookie.cookies = &jar_;
  cookie.timeout = 10s;
  // The cookie page answers with an error status; only its Set-Cookie matters.
  HttpResponse c = http_request(cookie);
  if (!c.error.empty()) {
    error = "cookie request failed: " + c.error;
    return std::nullopt;
  }
  if (ep.yahoo_hosts.empty()) {
    error = "no query host";
    return std::nullopt;
  }
  HttpRequest get;
  get.url = ep.yahoo_hosts.front() + "/v1/test/getcrumb";
  get.headers = browser_headers();
  get.cookies = &jar_;
  get.timeout = 10s;
  HttpResponse r = http_request(get);
  std::string body(r.body);
  while (!body.empty() && std::isspace(static_cast<unsigned char>(body.back()))) body.pop_back();
  // Keeps an HTML page or a JSON error sent with a success status from being cached as a crumb.
  // Trailing white space was removed above, so any that is left lies inside the text.
  const bool looks_like_crumb = !body.empty() && body.size() < 64 &&
                                body.find_first_of("<> \t\r\n{}\"") == std::string::npos;
  if (!r.ok() || !looks_like_crumb) {
    error = "crumb refused: " + (r.ok() ? std::string("unexpected answer") : r.failure());
    return std::nullopt;
  }
  crumb_ = body;
  return crumb_;
}

void YahooClient::reset_session() {
  std::lock_guard lk(session_mu_);
  crumb_.clear();
  jar_.clear();
}

QuoteSummary YahooClient::summary(const std::string& ticker) {
  QuoteSummary s;
  const std::vector<std::string> hosts = endpoints().yahoo_hosts;
  std::string modules;
  for (const char* m : SUMMARY_MODULES) modules += (modules.empty() ? "" : ",") + std::string(m);
  Logger& log = market_data_logger();

  std::string error;
  // Must come before the first request, as it also fills the cookie jar that the requests below
  // send.
  std::optional<std::string> c = crumb("", error);
  if (!c) {
    s.error = error;
    log.log(LogLevel::error, ticker + ": " + error);
    return s;
  }
  bool refreshed = false;
  std::string last_error;
  size_t i = 0;
  // `i` moves on only after a 404. A renewed crumb repeats the same host, and any other failure
  // ends the loop.
  while (i < hosts.size() && i < 2) {
    const std::string url = with_query(hosts[i] + "/v10/finance/quoteSummary/" + url_encode(ticker),
                                       {{"modules", modules}, {"formatted", "false"}, {"crumb", *c}});
    HttpRequest req;
    req.url = url;
    req.headers = browser_headers();
    req.cookies = &jar_;
    req.timeout = 15s;
    HttpResponse r = http_request(req);
    s.status = r.status;
    // `refreshed` allows one renewal per call; a second 401 falls through to the failure branch
    // and ends the loop.
    if (r.status == 401 && !refreshed) {
      // A stale crumb: one fresh handshake, then the same host again.
      refreshed = true;
      // Passing the refused crumb lets crumb() return a newer one if another thread has renewed it
      // already.
      c = crumb(*c, error);
      if (!c) {
        s.error = error;
        log.log(LogLevel::error, ticker + ": " + error);
        return s;
      }
      continue;
    }
    // After a transfer error the body is a null value rather than a discarded one, and no service
    // message is looked for in it.
    Json body = r.error.empty() ? Json::parse(r.body, nullptr, false) : Json();
    if (!r.ok()) {
      std::string msg = body.is_discarded() || body.is_null() ? std::string() : service_error(body);
      last_error = r.failure() + (msg.empty() ? "" : " " + msg);
      if (r.status == 404) {
        ++i;
        continue;
      }
      break;
    }
    if (body.is_discarded()) {
      last_error = "bad JSON from quoteSummary";
      break;
    }
    const Json* qs = member(body, "quoteSummary");
    const Json* result = qs ? first_element(member(*qs, "result")) : nullptr;
    // A success status can still come without a result; the service's own message is then
    // preferred as the error.
    if (!result) {
      std::string msg = service_error(body);
      last_error = msg.empty() ? "empty quoteSummary" : msg;
      break;
    }
    s.info = flatten_summary(*result);
    s.error.clear();
    return s;
  }
  s.error = "quoteSummary failed: " + last_error;
  log.log(LogLevel::error, ticker + ": " + s.error);
  return s;
}

// ---- the process-wide client ----

namespace {

std::mutex g_client_mu;

// Built on first use. Both callers hold g_client_mu, which guards later replacement of the
// pointer.
std::shared_ptr<MarketDataClient>& client_slot() {
  static std::shared_ptr<MarketDataClient> client = std::make_shared<YahooClient>();
  return client;
}

std::atomic<int> g_suppress{0};
std::mutex g_sink_mu;
LogSink g_sink;

}  // namespace

// Returns a shared pointer by value, so a caller can finish its work on the old client after
// set_market_data() has put in another.
std::shared_ptr<MarketDataClient> market_data() {
  std::lock_guard lk(g_client_mu);
  return client_slot();
}

void set_market_data(std::shared_ptr<MarketDataClient> client) {
  std::lock_guard lk(g_client_mu);
  client_slot() = std::move(client);
}

void restore_market_data() { set_market_data(std::make_shared<YahooClient>()); }

// ---- logging ----

LogLevel Logger::effective() const {
  // While any suppression scope is open, the threshold of each logger is critical. The stored
  // levels are not touched.
  return g_suppress.load(std::memory_order_acquire) > 0 ? LogLevel::critical : level.load();
}

void Logger::log(LogLevel l, std::string_view text) const {
  if (!enabled(l)) return;
  // The sink runs with this lock held, so it must not log through a Logger or call set_log_sink():
  // the mutex is not recursive. In return, set_log_sink() waits for a running sink call to finish
  // before it swaps.
  std::lock_guard lk(g_sink_mu);
  if (g_sink) {
    g_sink(l, name, text);
    return;
  }
  const char* tag = l >= LogLevel::critical ? "CRITICAL"
                    : l >= LogLevel::error  ? "ERROR"
                    : l >= LogLevel::warning ? "WARNING"
                    : l >= LogLevel::info    ? "INFO"
                                             : "DEBUG";
  // A string_view need not end in a null character, so its length is passed along.
  std::fprintf(stderr, "[%s] %s: %.*s\n", name.c_str(), tag, static_cast<int>(text.size()), text.data());
}

Logger& market_data_logger() {
  static Logger l("market_data", LogLevel::warning);
  return l;
}

Logger& http_logger() {
  static Logger l("http", LogLevel::warning);
  return l;
}

Logger& root_logger() {
  static Logger l("root", LogLevel::warning);
  return l;
}

void set_log_sink(LogSink sink) {
  std::lock_guard lk(g_sink_mu);
  // An empty sink brings back the output to stderr.
  g_sink = std::move(sink);
}

// A count rather than saved levels: overlapping scopes on several threads can end in any order,
// and the levels come back exactly once the last one has ended.
SuppressOutput::SuppressOutput() { g_suppress.fetch_add(1, std::memory_order_acq_rel); }
SuppressOutput::~SuppressOutput() { g_suppress.fetch_sub(1, std::memory_order_acq_rel); }

}  // namespace qv

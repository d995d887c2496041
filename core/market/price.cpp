#include "core/market/price.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/base/text.h"
#include "core/market/bar_check.h"
#include "core/market/host_health.h"
#include "core/market/market_data.h"
#include "core/net/http.h"

namespace qv::price {

namespace {

using namespace std::chrono_literals;

constexpr const char* FAIL_PREFIX = "가격 조회 실패: ";

// Nothing is left to ask at Yahoo: every query host has stalled in this cycle.
bool yahoo_gone(const std::vector<std::string>& hosts) {
  const HostHealth* health = current_host_health();
  return health && health->all_stalled(hosts);
}

// Sleeps the back-off of `attempt` unless the deadline comes first; false then.
bool backoff_within(int attempt, SysTime deadline) {
  const double seconds = std::min(10.0, std::pow(2.0, attempt));
  if (now() + std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds)) >=
      deadline)
    return false;
  _sleep_backoff(attempt);
  return true;
}

// The page patterns as scanners over the UTF-8 text. Each finds what the regular expression in its comment
// finds on any real page, but never looks at a byte more than a few times: a backtracking matcher took
// seconds on a large page that lacks the price.
using std::string_view;
constexpr size_t NPOS = string_view::npos;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_number_char(char c) { return is_digit(c) || c == ','; }

// The run of [0-9,] at `from`, when `end` follows it.
std::optional<string_view> number_then(string_view html, size_t from, string_view end) {
  size_t j = from;
  while (j < html.size() && is_number_char(html[j])) ++j;
  if (j == from || html.substr(j, end.size()) != end) return std::nullopt;
  return html.substr(from, j - from);
}

// <literal>[^>]*>([0-9,]+)<end>, where neither `literal` nor `end` holds a '>' and `end` starts with '<'.
std::optional<string_view> tag_number(string_view html, string_view literal, string_view end) {
  size_t pos = 0;
  while ((pos = html.find(literal, pos)) != NPOS) {
    const size_t gt = html.find('>', pos + literal.size());
    if (gt == NPOS) return std::nullopt;  // no later occurrence has a '>' either
    if (auto n = number_then(html, gt + 1, end)) return n;
    pos = gt + 1;  // an occurrence before gt would close at the same '>'
  }
  return std::nullopt;
}

// 현재가.*?(?<![0-9,])([0-9]{1,3}(?:,[0-9]{3})+|[0-9]{3,}): the nearest number of at least three digits
// after the first label, taken whole (a plain "[0-9]{3,}" would read "8,750" as 750).
std::optional<string_view> number_after_label(string_view html, string_view label) {
  const size_t start = html.find(label);
  if (start == NPOS) return std::nullopt;
  for (size_t p = start + label.size(); p < html.size(); ++p) {
    if (!is_digit(html[p]) || is_number_char(html[p - 1])) continue;
    size_t run = p;
    while (run < html.size() && is_digit(html[run])) ++run;
    if (run - p <= 3) {
      size_t q = run;
      while (q + 3 < html.size() && html[q] == ',' && is_digit(html[q + 1]) && is_digit(html[q + 2]) &&
             is_digit(html[q + 3]))
        q += 4;
      if (q > run) return html.substr(p, q - p);
    }
    if (run - p >= 3) return html.substr(p, run - p);
    p = run - 1;
  }
  return std::nullopt;
}

// A class="…" value inside the tag text that contains `word`.
bool class_contains(string_view tag, string_view word) {
  constexpr string_view attr = "class=\"";
  size_t pos = 0;
  while ((pos = tag.find(attr, pos)) != NPOS) {
    pos += attr.size();
    const size_t close = tag.find('"', pos);
    if (close == NPOS) return false;
    if (tag.substr(pos, close - pos).find(word) != NPOS) return true;
  }
  return false;
}

// <p[^>]*class="[^"]*no_today[^"]*"[^>]*>.*?<em[^>]*>.*?<span[^>]*>([0-9,]+)</span> (the class value
// taken inside the tag). Only the first no_today paragraph can match: every later one sees a part of the
// same text.
std::optional<string_view> no_today_number(string_view html) {
  size_t pos = 0;
  while ((pos = html.find("<p", pos)) != NPOS) {
    const size_t gt = html.find('>', pos + 2);
    if (gt == NPOS) return std::nullopt;
    if (!class_contains(html.substr(pos + 2, gt - pos - 2), "no_today")) {
      pos = gt + 1;
      continue;
    }
    const size_t em = html.find("<em", gt + 1);
    if (em == NPOS) return std::nullopt;
    const size_t em_gt = html.find('>', em + 3);
    if (em_gt == NPOS) return std::nullopt;
    return tag_number(html.substr(em_gt + 1), "<span", "</span>");
  }
  return std::nullopt;
}

// <literal>([0-9,]+)
std::optional<string_view> number_after_literal(string_view html, string_view literal) {
  size_t pos = 0;
  while ((pos = html.find(literal, pos)) != NPOS) {
    pos += literal.size();
    if (auto n = number_then(html, pos, "")) return n;
  }
  return std::nullopt;
}

std::optional<double> digits_to_price(string_view captured) {
  std::string digits;
  for (char c : captured) {
    if (c != ',') digits += c;
  }
  if (digits.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(digits.c_str(), &end);
  if (!end || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<double> first_price(std::initializer_list<std::optional<string_view> (*)(string_view)> patterns,
                                  string_view html) {
  for (auto pattern : patterns)
    if (auto m = pattern(html)) return digits_to_price(*m);
  return std::nullopt;
}

std::optional<string_view> now_val_strong(string_view html) {
  return tag_number(html, "<strong id=\"_nowVal\"", "</strong>");
}

std::optional<double> sise_price(string_view html) {
  return first_price(
      {now_val_strong, [](string_view h) { return tag_number(h, "<strong id=\"now_value\"", "</strong>"); },
       [](string_view h) { return tag_number(h, "nowVal", "<"); },
       [](string_view h) { return number_after_label(h, "현재가"); }},
      html);
}

std::optional<double> main_price(string_view html) {
  return first_price({now_val_strong, no_today_number,
                      [](string_view h) { return number_after_literal(h, "<dd class=\"blind\">현재가 "); }},
                     html);
}

bool is_korean(const std::string& ticker) {
  auto ends = [&](const char* s) {
    const size_t n = std::char_traits<char>::length(s);
    return ticker.size() > n && ticker.compare(ticker.size() - n, n, s) == 0;
  };
  return ends(".KS") || ends(".KQ") || ends(".ET");
}

// A previous close or day high that cannot be true counts as not given.
std::optional<double> price_or_none(const std::optional<double>& v) {
  return v && _is_price(*v) ? v : std::nullopt;
}

// The reason of a source whose close cannot be true. Asking it again would only repeat it, so its stage
// ends at once.
std::string not_a_price(const char* source, double close) {
  return std::string(source) + " price " + to_text(close) + " is not above 0";
}

std::optional<std::int64_t> quote_time_of(const Json& meta) {
  auto it = meta.find("regularMarketTime");
  if (it == meta.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v <= 0 || v > 1e11) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// Stage 1: the market-data client.
std::optional<PriceDetail> from_client(MarketDataClient& client, const std::string& ticker, int max_retry,
                                       SysTime deadline, std::string& error) {
  HistoryQuery q;
  q.range = "7d";
  q.interval = "1d";
  const std::vector<std::string> hosts = endpoints().yahoo_hosts;
  for (int attempt = 0; attempt < max_retry && now() < deadline; ++attempt) {
    History h;
    {
      auto quiet = suppress_output();
      h = client.history(ticker, q);
    }
    std::vector<const Bar*> rows;
    for (const Bar& b : h.bars) {
      if (b.close) rows.push_back(&b);
    }
    if (h.ok() && !rows.empty()) {
      const double close = *rows.back()->close;
      if (!_is_price(close)) {
        error = not_a_price("market data", close);
        break;
      }
      PriceDetail d;
      d.price = close;
      if (rows.size() >= 2) d.prev_close = price_or_none(rows[rows.size() - 2]->close);
      d.day_high = price_or_none(rows.back()->high);
      d.source = client.source();
      d.attempts = attempt + 1;
      d.quote_time = quote_time_of(h.meta);
      d.splits = std::move(h.splits);
      return d;
    }
    error = h.ok() ? "market data returned nothing for " + ticker + " (empty; delisted or missing code?)"
                   : mask_urls_in(h.error);
    if (error.find("empty") != std::string::npos) break;
    // A client over stalled hosts would only fail again; the next stage goes on at once.
    if ((client.source() == MARKET_DATA_SOURCE && yahoo_gone(hosts)) || !backoff_within(attempt, deadline))
      break;
  }
  return std::nullopt;
}

// no_price: the answer's close cannot be true; the chart endpoint is not asked again for this look-up.
enum class RestOutcome { done, retry, next_host, no_price };

// One request to the chart endpoint of one host.
RestOutcome rest_attempt(const std::string& host, const std::string& ticker, PriceDetail& out,
                         std::string& error) {
  HttpRequest req;
  req.url = host + "/v8/finance/chart/" + url_encode(ticker) + "?interval=1d&range=5d";
  req.headers = {{"User-Agent", BROWSER_USER_AGENT}, {"Accept", "application/json"}};
  req.timeout = lookup_timeout(15s);
  req.max_body = 4u << 20;  // five daily bars are a few kilobytes
  HttpResponse r = request_via(host, req);
  if (!r.error.empty()) {
    error = r.error;
    return RestOutcome::retry;
  }
  if (r.status < 200 || r.status >= 300) {
    error = "yahoo rest HTTP " + std::to_string(r.status);
    return r.status == 429 ? RestOutcome::retry : RestOutcome::next_host;
  }
  // chart → result[0]: its meta and the close and high lists of indicators → quote[0], each
  // without its nulls. The lists are read as they are, whether or not time stamps came along.
  Json doc = Json::parse(r.body, nullptr, false);
  const Json* result = nullptr;
  if (doc.is_object()) {
    auto chart = doc.find("chart");
    if (chart != doc.end() && chart->is_object()) {
      auto res = chart->find("result");
      if (res != chart->end() && res->is_array() && !res->empty() && (*res)[0].is_object())
        result = &(*res)[0];
    }
  }
  if (!result) {
    error = doc.is_discarded() ? "yahoo rest bad JSON" : "yahoo rest no result";
    return RestOutcome::retry;
  }
  static const Json none = Json::object();
  auto meta_it = result->find("meta");
  const Json& meta = meta_it != result->end() && meta_it->is_object() ? *meta_it : none;
  const Json* quote = nullptr;
  if (auto ind = result->find("indicators"); ind != result->end() && ind->is_object()) {
    if (auto q = ind->find("quote"); q != ind->end() && q->is_array() && !q->empty() && (*q)[0].is_object())
      quote = &(*q)[0];
  }
  if (!quote) {
    error = "yahoo rest no quote";
    return RestOutcome::retry;
  }
  auto numbers = [&](const char* key) {
    std::vector<double> out;
    auto it = quote->find(key);
    if (it == quote->end() || !it->is_array()) return out;
    for (const Json& v : *it)
      if (v.is_number()) out.push_back(v.get<double>());
    return out;
  };
  const std::vector<double> closes = numbers("close"), highs = numbers("high");
  if (closes.empty()) {
    error = "yahoo rest no close";
    return RestOutcome::retry;
  }
  if (!_is_price(closes.back())) {
    error = not_a_price("yahoo rest", closes.back());
    return RestOutcome::no_price;
  }
  auto prev = meta.find("previousClose");
  out.price = closes.back();
  out.quote_time = quote_time_of(meta);
  if (prev != meta.end() && prev->is_number()) out.prev_close = price_or_none(prev->get<double>());
  if (!out.prev_close && closes.size() >= 2) out.prev_close = price_or_none(closes[closes.size() - 2]);
  if (!highs.empty()) out.day_high = price_or_none(highs.back());
  return RestOutcome::done;
}

// Stage 3: one Naver page. Returns false (with `error`) when the request failed.
bool naver_page(const std::string& path, const std::string& code, std::chrono::milliseconds timeout,
                std::string& html, std::string& error) {
  HttpRequest req;
  req.url = endpoints().naver_base + path + "?code=" + url_encode(code);
  req.headers = {{"User-Agent", BROWSER_USER_AGENT}};
  req.timeout = lookup_timeout(timeout);
  req.max_body = 8u << 20;
  HttpResponse r = request_via(endpoints().naver_base, req);
  if (!r.ok()) {
    error = "naver " + r.failure();
    return false;
  }
  html = decode_euc_kr(r.body, BadBytes::drop);
  return true;
}

}  // namespace

std::optional<double> _naver_sise_price(const std::string& html) { return sise_price(html); }

std::optional<double> _naver_main_price(const std::string& html) { return main_price(html); }

void _sleep_backoff(int attempt, double base, double cap) {
  sleep_seconds(std::min(cap, base * std::pow(2.0, attempt)));
}

bool _is_price(double v) { return std::isfinite(v) && v > 0; }

namespace {

// Stage 2: the chart endpoint on the first query host, then on the second. A host that stalled in this
// cycle is not asked again.
std::optional<PriceDetail> from_rest(const std::string& ticker, int max_retry, SysTime deadline,
                                     std::string& error) {
  const std::vector<std::string> hosts = endpoints().yahoo_hosts;
  for (size_t h = 0; h < hosts.size() && h < 2; ++h) {
    for (int attempt = 0; attempt < max_retry && now() < deadline; ++attempt) {
      if (host_stalled(hosts[h])) {
        if (error.empty()) error = "not asked: " + mask_url(hosts[h]) + " stopped answering";
        break;
      }
      PriceDetail d;
      RestOutcome o = rest_attempt(hosts[h], ticker, d, error);
      if (o == RestOutcome::done) {
        d.source = std::string("yahoo_rest:") + (h == 0 ? "query1" : "query2");
        d.attempts = attempt + 1;
        return d;
      }
      if (o == RestOutcome::no_price) return std::nullopt;
      if (o == RestOutcome::next_host || host_stalled(hosts[h]) || !backoff_within(attempt, deadline)) break;
    }
  }
  return std::nullopt;
}

// Stage 3: the Naver pages, Korean tickers only.
std::optional<PriceDetail> from_naver(const std::string& ticker, std::string& error) {
  if (!is_korean(ticker)) return std::nullopt;
  const std::string code = ticker.substr(0, ticker.find('.'));
  std::string html;
  struct PageTry {
    const char* path;
    std::chrono::milliseconds timeout;
    std::optional<double> (*read)(string_view html);
    const char* source;
  };
  const PageTry pages[] = {{"/item/sise.naver", 10s, sise_price, "naver:sise"},
                           {"/item/main.naver", 12s, main_price, "naver:main"}};
  for (const PageTry& p : pages) {
    if (!naver_page(p.path, code, p.timeout, html, error)) break;
    if (auto price = p.read(html)) {
      if (!_is_price(*price)) {
        error = not_a_price("naver", *price);
        break;
      }
      PriceDetail d;
      d.price = *price;
      d.source = p.source;
      d.attempts = 1;
      return d;
    }
  }
  return std::nullopt;
}

enum Stage { CLIENT, REST, NAVER, NO_STAGE };

// The stages from `first` on, in order; the first that answers gives the price.
PriceResult lookup(const std::string& ticker, int max_retry, Stage first) {
  market_data_logger().level = LogLevel::critical;
  PriceResult result;
  std::string client_error, rest_error;
  const SysTime deadline = now() + LOOKUP_DEADLINE;

  if (first <= CLIENT) {
    if (auto client = market_data())
      result.detail = from_client(*client, ticker, max_retry, deadline, client_error);
  }
  if (!result.detail && first <= REST) result.detail = from_rest(ticker, max_retry, deadline, rest_error);
  if (!result.detail && first <= NAVER) result.detail = from_naver(ticker, rest_error);
  if (result.detail) return result;

  const std::string reason = !rest_error.empty()     ? rest_error
                             : !client_error.empty() ? client_error
                                                     : "unknown";
  result.error = FAIL_PREFIX + ticker + " | " + reason;
  return result;
}

Stage stage_after(const std::string& source) {
  if (source.rfind("naver:", 0) == 0) return NO_STAGE;
  if (source.rfind("yahoo_rest:", 0) == 0) return NAVER;
  return REST;  // the market-data client's label
}

}  // namespace

PriceResult _get_price_detail(const std::string& ticker, int max_retry) {
  return lookup(ticker, max_retry, CLIENT);
}

PriceResult _get_price_detail_after(const std::string& ticker, const std::string& source, int max_retry) {
  const Stage next = stage_after(source);
  if (next == NO_STAGE || (next == NAVER && !is_korean(ticker))) {
    PriceResult none;
    none.error = FAIL_PREFIX + ticker + " | no source after " + source;
    return none;
  }
  return lookup(ticker, max_retry, next);
}

std::optional<double> _get_price(const std::string& ticker, std::string* error) {
  PriceResult r = _get_price_detail(ticker);
  if (!r.ok()) {
    if (error) *error = r.error;
    return std::nullopt;
  }
  return r.detail->price;
}

double _calc_atr(const std::string& ticker, int period) {
  if (period <= 0) return 0.0;
  auto client = market_data();
  if (!client) return 0.0;
  HistoryQuery q;
  q.range = "3mo";
  q.interval = "1d";
  History h;
  {
    auto quiet = suppress_output();
    h = client->history(ticker, q);
  }
  if (!h.ok() || h.bars.empty()) return 0.0;
  // Rows that cannot be true are left out like incomplete ones.
  const bool daily_limit = is_korean(ticker);
  std::vector<const Bar*> rows;
  std::optional<double> prev_close;
  for (const Bar& b : h.bars) {
    if (b.complete() && _is_sound_bar(b, daily_limit, prev_close)) rows.push_back(&b);
    prev_close = b.close;
  }
  if (rows.size() < static_cast<size_t>(period) + 1) return 0.0;
  double sum = 0.0;
  for (size_t i = rows.size() - static_cast<size_t>(period); i < rows.size(); ++i) {
    const Bar& b = *rows[i];
    double tr = *b.high - *b.low;
    if (i > 0) {
      const double pc = *rows[i - 1]->close;
      tr = std::max({tr, std::fabs(*b.high - pc), std::fabs(*b.low - pc)});
    }
    sum += tr;
  }
  const double atr = sum / period;
  return std::isfinite(atr) ? atr : 0.0;
}

}  // namespace qv::price

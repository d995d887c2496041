/*
 * Turns a price-history answer into the points, texts and pixel positions of one stock's chart.
 * fetch_mini_chart asks the market-data client for bars, passes them through chart_series and
 * returns either a series or the message to show in its place. mini_layout then fixes the vertical
 * scale from prices and reference lines before it places anything, because the coordinate methods
 * read that scale. No state is kept between calls.
 */
#include "core/market/chart_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/base/text.h"

namespace qv {

bool is_intraday(std::string_view interval) {
  // Only the last character counts, so "1mo" ends in 'o' and is not taken for minutes.
  return !interval.empty() && (interval.back() == 'm' || interval.back() == 'h');
}

std::string first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(s.substr(0, i));
}

namespace {

std::string clock_text(std::int64_t local_seconds) {
  std::int64_t day_sec = local_seconds % 86400;
  // The remainder of a negative number is negative in C++: -3600 becomes 82800, which prints as
  // 23:00.
  if (day_sec < 0) day_sec += 86400;
  return fmt::format("{:02d}:{:02d}", day_sec / 3600, (day_sec % 3600) / 60);
}

}  // namespace

ChartSeries chart_series(const History& h, bool intraday) {
  ChartSeries s;
  s.intraday = intraday;
  std::int64_t offset = 0;
  if (auto it = h.meta.find("gmtoffset"); it != h.meta.end() && it->is_number())
    offset = it->get<std::int64_t>();
  s.points.reserve(h.bars.size());
  for (const Bar& b : h.bars) {
    if (!b.close || !b.high || !b.low) continue;
    double f = 1.0;
    // With close 100 and adjusted close 50 the factor is 0.5, so a high of 110 becomes 55. A
    // missing or non-positive value leaves the bar's prices as they are.
    if (b.adj_close && *b.close > 0 && *b.adj_close > 0) f = *b.adj_close / *b.close;
    ChartPoint p;
    p.close = *b.close * f;
    p.high = *b.high * f;
    p.low = *b.low * f;
    p.date = b.date;
    if (intraday) p.time = clock_text(b.time + offset);
    s.points.push_back(std::move(p));
  }
  return s;
}

std::string tick_label(const ChartPoint& p, bool intraday) {
  if (intraday) return p.time;
  return p.date.size() >= 10 ? p.date.substr(5, 5) : p.date;
}

std::string point_text(const ChartPoint& p, bool intraday, Currency c) {
  std::string when = p.date;
  if (intraday && !p.time.empty()) when += " " + p.time;
  return fmt::format("{}  종가 {}  고가 {}  저가 {}", when, fmt_price(p.close, c), fmt_price(p.high, c),
                     fmt_price(p.low, c));
}

MiniFetch fetch_mini_chart(const std::string& ticker, const ChartPeriod& period) {
  MiniFetch out;
  std::shared_ptr<MarketDataClient> client = market_data();
  if (!client) {
    out.message = "데이터 조회 실패\n\n시세 데이터 모듈을 사용할 수 없습니다";
    return out;
  }
  HistoryQuery q;
  q.range = period.range;
  q.interval = period.interval;
  History h;
  {
    auto quiet = suppress_output();
    h = client->history(ticker, q);
  }
  if (h.bars.empty()) {
    // The client's own error text comes first, then the 404 status, then a general connection
    // hint.
    std::string reason = !h.error.empty()  ? first_chars(h.error, 100)
                         : h.status == 404 ? std::string("종목을 찾을 수 없음 (HTTP 404)")
                                           : std::string("인터넷/SSL 확인");
    out.message = "데이터 없음\n원인: " + reason;
    return out;
  }
  ChartSeries s = chart_series(h, is_intraday(period.interval));
  // Bars did arrive, but chart_series dropped them all for lacking a close, high or low.
  if (s.empty()) {
    out.message = "데이터 조회 실패\n\n유효 데이터 0건";
    return out;
  }
  // The currency is still the default won here; mini_layout formats its labels with whatever the
  // series holds.
  out.series = std::move(s);
  return out;
}

std::string mini_status_text(std::string_view label, std::size_t n) {
  return fmt::format("{}  {}개  (Yahoo Finance)", label, n);
}

int mini_width(int canvas_w, int widget_w) {
  int w = canvas_w;
  if (w <= 1) w = widget_w - 4;
  if (w <= 1) w = 800;
  return std::max(w, 400);
}

double MiniLayout::x(std::size_t i) const {
  const double n = static_cast<double>(xs.size());
  // n bars have n - 1 gaps. The lower bound of 1 avoids dividing by zero and puts a single bar on
  // the left margin.
  return m.left + static_cast<double>(i) * (w - m.left - m.right) / std::max(n - 1, 1.0);
}

double MiniLayout::y(double v) const { return m.top + (1 - (v - vmin) / range) * (h - m.top - m.bottom); }

std::optional<std::size_t> MiniLayout::index_at(double px) const {
  if (xs.empty()) return std::nullopt;
  if (xs.size() == 1) return 0;
  const double step = (w - m.left - m.right) / static_cast<double>(xs.size() - 1);
  const double pos = std::round((px - m.left) / step);
  // Clamped while still a double, since converting a negative value to an unsigned index is
  // undefined.
  return static_cast<std::size_t>(std::clamp(pos, 0.0, static_cast<double>(xs.size() - 1)));
}

std::size_t stepped_hover(std::optional<std::size_t> at, std::size_t n, bool back) {
  if (!at) return n - 1;
  return back ? (*at > 0 ? *at - 1 : 0) : std::min(*at + 1, n - 1);
}

MiniLayout mini_layout(const ChartSeries& s, const RefPrices& refs, double w, double h, const Margins& m) {
  MiniLayout L;
  L.w = w;
  L.h = h;
  L.m = m;
  const std::size_t n = s.size();
  if (n == 0) return L;
  auto price = [&](double v) { return fmt_price(v, s.currency); };
  double lo = s.points[0].low, hi = s.points[0].high;
  for (const ChartPoint& p : s.points) {
    lo = std::min({lo, p.low, p.close});
    hi = std::max({hi, p.high, p.close});
  }
  for (double r : {refs.buy, refs.trail, refs.bep, refs.floor}) {
    if (r > 0) {
      lo = std::min(lo, r);
      hi = std::max(hi, r);
    }
  }
  double range = hi - lo;
  // A flat price would otherwise make y() divide by zero.
  if (range == 0) range = 1;
  // Leaves 3% free below and above: prices from 100 to 200 give a scale from 97 to 203.
  L.vmin = lo - range * 0.03;
  L.range = range * 1.06;

  // x() divides by the size of xs, so the vector needs its full length before the first call.
  L.xs.resize(n);
  for (std::size_t i = 0; i < n; ++i) L.xs[i] = L.x(i);
  for (const ChartPoint& p : s.points) {
    L.close_y.push_back(L.y(p.close));
    L.high_y.push_back(L.y(p.high));
    L.low_y.push_back(L.y(p.low));
  }
  for (int k = 0; k <= 4; ++k) {
    const double v = L.vmin + L.range * k / 4;
    L.grid.push_back({v, L.y(v), price(v)});
  }
  if (refs.buy > 0) L.refs.push_back({RefKind::buy, refs.buy, L.y(refs.buy), price(refs.buy)});
  if (refs.trail > 0) L.refs.push_back({RefKind::trail, refs.trail, L.y(refs.trail), price(refs.trail)});
  if (refs.bep > 0 && refs.bep != refs.buy)
    L.refs.push_back({RefKind::bep, refs.bep, L.y(refs.bep), "BEP " + price(refs.bep)});
  L.last_label = price(s.points.back().close);
  for (std::size_t k = 0; k <= 4; ++k) {
    // Integer division spreads the ticks and always reaches the last bar: 62 bars give 0, 15, 30,
    // 45 and 61.
    const std::size_t i = k * (n - 1) / 4;
    L.ticks.push_back({i, L.xs[i], tick_label(s.points[i], s.intraday)});
  }
  return L;
}

}  // namespace qv

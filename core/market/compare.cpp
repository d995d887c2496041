/*
 * Compares the returns of several instruments, from typed text to a finished drawing. CompareModel
 * holds the list and a cache per period: request hands out the tickers that lack data,
 * fetch_close_series gets them, and finish stores the answers and tells whether to request again.
 * Each started fetch must end in finish or abort, or later requests for missing data only queue.
 * The model takes no lock, so calls on it from several threads must not overlap. compare_layout
 * reads the cache alone and never fetches.
 */
#include "core/market/compare.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/base/text.h"
#include "core/market/stock_master.h"

namespace qv {

std::string compare_period_label(std::string_view range) {
  for (const ComparePeriod& p : COMPARE_PERIODS)
    if (range == p.range) return p.label;
  return std::string(range);
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ticker_for(const std::string& code, std::string_view market) {
  if (market == "US") return code;
  return code + "." + (market == "ET" ? std::string("KS") : std::string(market));
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Days since 1970-01-01 of a YYYY-MM-DD text (0 when it is not one).
std::int64_t day_number(std::string_view d) {
  if (d.size() < 10) return 0;
  auto num = [&](std::size_t at, std::size_t len) {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) v = v * 10 + (d[i] - '0');
    return v;
  };
  int y = num(0, 4);
  const unsigned m = static_cast<unsigned>(num(5, 2)), dd = static_cast<unsigned>(num(8, 2));
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 to round down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The 153-based term gives the days before a month counted from March: 0 for March, 31 for
  // April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, so
  // 1970-01-01 itself yields 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string signed1(double v) { return format_fixed(v, 1, true) + "%"; }

}  // namespace

std::optional<CompareEntry> resolve_compare_entry(std::string_view text, std::string_view market,
                                                  const HeldCodes& held) {
  const std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  if (t[0] == '^') return CompareEntry{t, t};
  if (all_digits(t)) {
    const std::string code = market == "US" ? t : _sm::_pad_code(t);
    // A code the stock master does not know is still accepted, with the code as its name.
    auto hit = lookup(code);
    return CompareEntry{ticker_for(code, market), hit ? hit->name : code};
  }
  const std::vector<StockHit> hits = search(t, market == "US" ? std::string_view() : market, 5, held);
  // The suffix follows the market of the hit, not the chosen one, because a US choice searches
  // without a market.
  if (!hits.empty()) return CompareEntry{ticker_for(hits[0].code, hits[0].market), hits[0].name};
  if (market == "US") {
    const std::string sym = ascii_upper(t);
    return CompareEntry{sym, sym};
  }
  return std::nullopt;
}

std::string entry_not_found_text(std::string_view text) {
  return fmt::format("'{}' 종목을 찾을 수 없습니다.\n코드(6자리) 또는 종목명으로 다시 입력하세요.",
                     trim(text));
}

std::optional<CloseSeries> close_series(const History& h) {
  CloseSeries s;
  for (const Bar& b : h.bars) {
    // Chosen bar by bar, so a bar without an adjusted close falls back to its plain close.
    const std::optional<double>& c = b.adj_close ? b.adj_close : b.close;
    // A NaN or infinity would spread through the returns and the scale. Skipping the whole bar
    // keeps dates and closes at matching indexes.
    if (!c || !std::isfinite(*c)) continue;
    s.dates.push_back(b.date);
    s.closes.push_back(*c);
  }
  if (s.closes.empty()) return std::nullopt;
  return s;
}

CompareResults fetch_close_series(const std::vector<std::string>& tickers, const std::string& range) {
  CompareResults out;
  std::shared_ptr<MarketDataClient> client = market_data();
  auto quiet = suppress_output();
  for (const std::string& t : tickers) {
    if (!client) {
      // Every ticker gets the failure marker even without a client; if it were left out, finish
      // would store nothing and it would stay pending.
      out[t] = std::nullopt;
      continue;
    }
    HistoryQuery q;
    q.range = range;
    q.interval = "1d";
    out[t] = close_series(client->history(t, q));
  }
  return out;
}

// ---- CompareModel ----

CompareModel::Added CompareModel::add(const std::string& ticker, const std::string& name) {
  // Checked before duplicates, so adding a listed ticker again to a full list reports full.
  if (entries_.size() >= MAX_TICKERS) return Added::full;
  for (const CompareEntry& e : entries_)
    if (e.ticker == ticker) return Added::duplicate;
  entries_.push_back({ticker, name.empty() ? ticker : name});
  return Added::added;
}

std::string CompareModel::add_status(Added result, const std::string& ticker) {
  switch (result) {
    case Added::full:
      return fmt::format("최대 {}개까지 비교 가능합니다.", MAX_TICKERS);
    case Added::duplicate:
      return ticker + " 이미 추가됨";
    case Added::added:
      break;
  }
  return {};
}

void CompareModel::remove(const std::string& ticker) {
  std::erase_if(entries_, [&](const CompareEntry& e) { return e.ticker == ticker; });
  // Dropped from every period, so adding the ticker again never shows old data.
  for (auto& [range, results] : cache_) results.erase(ticker);
}

void CompareModel::clear() {
  // The running and queued flags stay, because a fetch under way still has to be ended by finish,
  // which discards answers for tickers no longer listed.
  entries_.clear();
  cache_.clear();
}

void CompareModel::set_period(const std::string& range) {
  period_ = range;
  // Also applies when the range equals the current one, which makes it a reload. Other periods
  // keep their data.
  cache_.erase(range);
}

CompareModel::Fetch CompareModel::request(Request* out) {
  if (entries_.empty()) return Fetch::none;
  std::vector<std::string> todo = pending();
  if (todo.empty()) return Fetch::draw;
  if (running_) {
    // Only a flag is kept, so several waiting requests merge into one. The repeated request works
    // out the missing tickers anew from the list and period of that moment.
    queued_ = true;
    return Fetch::queued;
  }
  running_ = true;
  // The range travels with the request so that finish can file the answers under it after a period
  // change.
  if (out) *out = {std::move(todo), period_};
  return Fetch::start;
}

bool CompareModel::finish(const std::string& range, const CompareResults& results) {
  CompareResults& slot = cache_[range];
  for (const auto& [ticker, series] : results) {
    // A ticker removed while the fetch ran is fetched afresh when it is added again.
    const bool listed = std::any_of(entries_.begin(), entries_.end(),
                                    [&](const CompareEntry& e) { return e.ticker == ticker; });
    // Failure markers are stored too, so a failed ticker is not asked for again until its entry is
    // dropped by set_period, remove or clear.
    if (listed) slot[ticker] = series;
  }
  running_ = false;
  const bool again = queued_;
  queued_ = false;
  return again;
}

// The cache is untouched, so the same tickers are still pending and the next request can start a
// fetch.
void CompareModel::abort() {
  running_ = false;
  queued_ = false;
}

// The pointer leads into the cache itself: it is valid only until remove, clear or set_period
// erases the entry, and finish may overwrite what it points to.
const std::optional<CloseSeries>* CompareModel::cached(const std::string& ticker) const {
  auto p = cache_.find(period_);
  if (p == cache_.end()) return nullptr;
  auto it = p->second.find(ticker);
  return it == p->second.end() ? nullptr : &it->second;
}

std::vector<std::string> CompareModel::pending() const {
  std::vector<std::string> out;
  for (const CompareEntry& e : entries_)
    if (!cached(e.ticker)) out.push_back(e.ticker);
  return out;
}

// ---- returns and correlation ----

std::vector<double> normalised_returns(const std::vector<double>& closes) {
  std::vector<double> out;
  // The first close is the divisor, so zero there gives no returns. Closes of 50, 55 and 45 become
  // 0, 10 and -10.
  if (closes.size() < 2 || closes[0] == 0) return out;
  out.reserve(closes.size());
  for (double c : closes) out.push_back((c / closes[0] - 1) * 100);
  return out;
}

std::optional<double> return_correlation(const CloseSeries& a, const CloseSeries& b) {
  std::vector<std::pair<double, double>> shared;
  std::size_t i = 0, j = 0;
  // Walks both date lists in step, which needs them in ascending order; YYYY-MM-DD texts sort as
  // dates. A day missing from one series is skipped in both, so the next return spans the gap on
  // either side.
  while (i < a.dates.size() && j < b.dates.size()) {
    if (a.dates[i] < b.dates[j]) {
      ++i;
    } else if (b.dates[j] < a.dates[i]) {
      ++j;
    } else {
      shared.emplace_back(a.closes[i], b.closes[j]);
      ++i;
      ++j;
    }
  }
  if (shared.size() < MIN_SHARED_DATES) return std::nullopt;
  std::vector<double> ra, rb;
  for (std::size_t k = 1; k < shared.size(); ++k) {
    // The pair is skipped for both series, which keeps ra and rb of equal length and matched by
    // date.
    if (shared[k - 1].first == 0 || shared[k - 1].second == 0) continue;
    ra.push_back(shared[k].first / shared[k - 1].first - 1);
    rb.push_back(shared[k].second / shared[k - 1].second - 1);
  }
  if (ra.empty()) return 0.0;
  const double n = static_cast<double>(ra.size());
  double ma = 0, mb = 0;
  for (std::size_t k = 0; k < ra.size(); ++k) {
    ma += ra[k];
    mb += rb[k];
  }
  ma /= n;
  mb /= n;
  double sab = 0, saa = 0, sbb = 0;
  for (std::size_t k = 0; k < ra.size(); ++k) {
    sab += (ra[k] - ma) * (rb[k] - mb);
    saa += (ra[k] - ma) * (ra[k] - ma);
    sbb += (rb[k] - mb) * (rb[k] - mb);
  }
  // The sums are not divided by n, since that factor cancels out in the quotient.
  const double den = std::sqrt(saa) * std::sqrt(sbb);
  // Rounding leaves a constant series a tiny non-zero spread; treat it as none.
  if (den <= 1e-15) return 0.0;
  // Rounding can carry the quotient slightly past 1 or -1.
  return std::clamp(sab / den, -1.0, 1.0);
}

std::string correlation_text(double r) {
  const double a = std::abs(r);
  // The signed limits are tested first, so -0.8 counts as strongly negative while -0.6 falls to
  // the test by size and counts as medium.
  const char* verdict = r >= 0.8    ? "강한 양의 상관"
                        : r <= -0.8 ? "강한 음의 상관"
                        : a >= 0.5  ? "중간 상관"
                                    : "약한/무 상관";
  return fmt::format("상관계수 r = {}  ({})", format_fixed(r, 3, true), verdict);
}

// ---- layout ----

double CompareLayout::x_at(double pos) const {
  const double n = static_cast<double>(axis.size());
  return m.left + pos * (w - m.left - m.right) / std::max(n - 1, 1.0);
}

double CompareLayout::y(double v) const { return m.top + (1 - (v - vmin) / range) * (h - m.top - m.bottom); }

std::optional<std::size_t> CompareLayout::axis_index_at(double px) const {
  if (axis.empty()) return std::nullopt;
  if (axis.size() == 1) return 0;
  const double step = (w - m.left - m.right) / static_cast<double>(axis.size() - 1);
  const double pos = std::round((px - m.left) / step);
  return static_cast<std::size_t>(std::clamp(pos, 0.0, static_cast<double>(axis.size() - 1)));
}

std::string CompareLayout::hover_text(std::size_t axis_index) const {
  if (axis_index >= axis.size()) return {};
  const std::string& d = axis[axis_index];
  std::string out = d;
  for (const CompareLine& l : lines) {
    // Finds the first date not before d, so equality must still be checked to tell a real match
    // from the next later date.
    auto it = std::lower_bound(l.dates.begin(), l.dates.end(), d);
    out += "  " + first_chars(l.name, 7) + " ";
    out += it != l.dates.end() && *it == d ? signed1(l.values[static_cast<std::size_t>(it - l.dates.begin())])
                                           : std::string("—");
  }
  return out;
}

CompareLayout compare_layout(const CompareModel& model, double w, double h, const Margins& m) {
  CompareLayout L;
  // Leaves at least 100 pixels between the margins, so the plot never has a zero or negative size.
  L.w = std::max(w, m.left + m.right + 100);
  L.h = std::max(h, m.top + m.bottom + 100);
  L.m = m;
  L.period_label = compare_period_label(model.period());

  struct Valid {
    // The index in the whole list, not among the valid entries, so a line keeps its colour when
    // another entry has no data.
    std::size_t position;
    const CompareEntry* entry;
    const CloseSeries* series;
  };
  std::vector<Valid> valid;
  const auto& entries = model.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::optional<CloseSeries>* c = model.cached(entries[i].ticker);
    // Skips both a null pointer (not fetched yet) and an empty optional (failed fetch).
    if (c && *c) valid.push_back({i, &entries[i], &**c});
  }
  if (valid.empty()) {
    L.status = "데이터를 불러오는 중이거나 오류가 발생했습니다.";
    return L;
  }
  L.no_data = false;

  std::vector<std::int64_t> axis_days;
  for (const Valid& v : valid) {
    const CloseSeries& s = *v.series;
    CompareLine line;
    line.position = v.position;
    line.ticker = v.entry->ticker;
    line.name = v.entry->name;
    std::vector<double> closes;
    std::vector<double> positions;
    // The first series with at least two closes sets the axis; the ones after it are placed on its
    // dates.
    if (L.axis.empty()) {
      if (s.closes.size() < 2) continue;
      L.axis = s.dates;
      for (const std::string& d : L.axis) axis_days.push_back(day_number(d));
      line.dates = s.dates;
      closes = s.closes;
      for (std::size_t i = 0; i < closes.size(); ++i) positions.push_back(static_cast<double>(i));
    } else {
      for (std::size_t i = 0; i < s.dates.size(); ++i) {
        const std::string& d = s.dates[i];
        // Besides trimming, this guarantees that the search below finds an element, and that k is
        // at least 1 whenever d is not an axis date.
        if (d < L.axis.front() || d > L.axis.back()) continue;
        auto it = std::lower_bound(L.axis.begin(), L.axis.end(), d);
        const auto k = static_cast<std::size_t>(it - L.axis.begin());
        double pos = static_cast<double>(k);
        if (*it != d) {
          // Between axis dates k-1 and k, by calendar days.
          const double span = static_cast<double>(axis_days[k] - axis_days[k - 1]);
          const double into = static_cast<double>(day_number(d) - axis_days[k - 1]);
          // With axis dates on the 16th and the 20th, the 17th lies a quarter of the way, at k - 1
          // + 0.25.
          pos = static_cast<double>(k - 1) + (span > 0 ? into / span : 0.5);
        }
        line.dates.push_back(d);
        closes.push_back(s.closes[i]);
        positions.push_back(pos);
      }
      if (closes.size() < 2) continue;
    }
    line.values = normalised_returns(closes);
    if (line.values.empty()) continue;
    for (double p : positions) line.xs.push_back(p);  // turned into pixels below
    L.lines.push_back(std::move(line));
  }
  if (L.lines.empty()) {
    L.axis.clear();
    L.status = "표시할 데이터가 없습니다.";
    return L;
  }

  double lo = 0, hi = 0;
  bool first = true;
  for (const CompareLine& l : L.lines)
    for (double v : l.values) {
      lo = first ? v : std::min(lo, v);
      hi = first ? v : std::max(hi, v);
      first = false;
    }
  double range = hi - lo;
  // Lines that all stay at 0% have no spread, and y() divides by the range.
  if (range == 0) range = 1;
  // Adds 8% on each side: returns from -5 to 20 give a scale from -7 to 22.
  L.vmin = lo - range * 0.08;
  L.range = range * 1.16;
  const double vmax = L.vmin + L.range;

  // A second pass, because y() needs the scale taken from all lines together.
  for (CompareLine& l : L.lines) {
    for (double& x : l.xs) x = L.x_at(x);
    for (double v : l.values) l.ys.push_back(L.y(v));
    l.end_label = first_chars(l.name, 7) + "  " + signed1(l.values.back());
  }
  for (int g = 0; g <= 5; ++g) {
    const double v = L.vmin + L.range * g / 5;
    L.grid.push_back({v, L.y(v), signed1(v)});
  }
  if (L.vmin < 0 && vmax > 0) L.zero_y = L.y(0);
  const std::size_t n = L.axis.size();
  for (std::size_t k = 0; k <= 5; ++k) {
    // The last tick falls on the last date: 63 dates give 0, 12, 24, 37, 49 and 62.
    const std::size_t i = k * (n - 1) / 5;
    L.ticks.push_back(
        {i, L.x_at(static_cast<double>(i)), L.axis[i].size() >= 10 ? L.axis[i].substr(5, 5) : L.axis[i]});
  }

  L.status = fmt::format("{}개 종목 비교  |  {}  |  기준: 기간 첫날 = 0%", valid.size(), L.period_label);
  if (valid.size() == 2 && L.lines.size() == 2) {
    // Uses the full cached series, not the part trimmed to the axis. With too few shared dates r
    // stays unset and the status leaves it out.
    L.r = return_correlation(*valid[0].series, *valid[1].series);
    if (L.r) L.status += "  |  " + correlation_text(*L.r);
  }
  return L;
}

}  // namespace qv

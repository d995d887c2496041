/*
 * Catches up on what the monitor missed, from daily price bars. One path raises the peaks of new
 * holdings on a detached thread, writing into the shared state document and saving it; a counter
 * under g_tasks_mu tells when such threads have ended. The other fetches the histories of all
 * holdings in parallel, rebuilds the portfolio's value and profit for each missing day, and
 * inserts them as one batch into the database.
 */
#include "core/monitor/peaks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/market/bar_check.h"
#include "core/market/calendar.h"
#include "core/market/market_data.h"
#include "core/monitor/cycle_phases.h"
#include "core/monitor/state_edits.h"
#include "core/rules/fx.h"
#include "core/storage/state.h"
#include "core/storage/writers.h"

namespace qv {

namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

std::string day_text(sys_days d) {
  year_month_day ymd{d};
  LocalTime lt;
  lt.year = static_cast<int>(ymd.year());
  lt.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  lt.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  return format_date(lt);
}

std::optional<sys_days> parse_day(const std::string& text) {
  LocalTime lt;
  if (!parse_date(text, lt)) return std::nullopt;
  return sys_days{year_month_day{std::chrono::year{lt.year},
                                 std::chrono::month{static_cast<unsigned>(lt.month)},
                                 std::chrono::day{static_cast<unsigned>(lt.day)}}};
}

// The local date held as sys_days, so that adding days is plain calendar arithmetic; the
// dereference relies on parse_date accepting what format_date writes.
sys_days local_today() {
  LocalTime now = local_now();
  return *parse_day(format_date(now));
}

// Peak-initialisation threads still running, so that a one-shot monitor can let them finish.
constexpr const char* SKIPPED = "백필 건너뜀: 시세 서버가 응답하지 않음 (다음 주기에 다시 시도)";

std::mutex g_tasks_mu;
std::condition_variable g_tasks_cv;
int g_tasks = 0;

}  // namespace

// Works item by item, each in its own try, so one failing ticker does not stop the rest. The
// download happens outside the document's lock, which is taken only to write the result.
void _init_peaks(const std::vector<PeakInitItem>& items, SharedMonitorState& state, const Config& cfg) {
  try {
    auto client = market_data();
    if (!client) return;
    bool marked = false;
    for (const auto& item : items) {
      try {
        const sys_days today = local_today();
        HistoryQuery q;
        q.interval = "1d";
        q.start = item.buy_date.empty() ? day_text(today - days(30)) : item.buy_date;
        q.end = day_text(today + days(1));
        History h;
        {
          auto quiet = suppress_output();
          h = client->history(item.ticker, q);
        }
        if (!h.ok()) continue;  // retried by a later cycle
        // A bar that cannot be true would put the trailing line above the price: a false sale.
        const bool daily_limit = cycle::_jump_guarded_market(item.p.market);
        std::optional<double> high, prev_close;
        for (const auto& bar : h.bars) {
          // Each bar is checked against the close just before it, the first against none;
          // *bar.high relies on the check passing only bars that have a high.
          if (_is_sound_bar(bar, daily_limit, prev_close))
            high = high ? std::max(*high, *bar.high) : *bar.high;
          prev_close = bar.close;
        }
        state.with([&](MonitorState& st) {
          HoldingState& e = st.holding(item.ticker);
          if (high) e.set(keys::peak_price, std::max(*high, e.get_or(keys::peak_price, 0.0)));
          // Also set when no bar was usable: the history did arrive, so the item counts as done
          // with its peak unchanged.
          e.set(keys::peak_init_done, true);
        });
        marked = true;
      } catch (...) {
      }
    }
    if (marked) _save_shared_state(state, cfg);
  } catch (...) {
  }
}

void _save_shared_state(const SharedMonitorState& state, const Config& cfg) { save_live_state(state, cfg); }

void _start_init_peaks(std::vector<PeakInitItem> items, std::shared_ptr<SharedMonitorState> state, Config cfg,
                       std::shared_ptr<HostHealth> hosts) {
  {
    std::lock_guard lk(g_tasks_mu);
    ++g_tasks;
  }
  std::thread([items = std::move(items), state = std::move(state), cfg = std::move(cfg),
               hosts = std::move(hosts)]() mutable {
    // Its state belongs to the portfolio as it was: during a restore it is dropped (a later cycle retries).
    // Taken by value, so that all of it is freed before the count says this task ended: a one-shot monitor
    // ends the process as soon as the count is 0.
    [](std::vector<PeakInitItem> items, std::shared_ptr<SharedMonitorState> state, Config cfg,
       std::shared_ptr<HostHealth> hosts) {
      PortfolioWriter writing(PortfolioWriter::Mode::kSkip);
      ScopedHostHealth scope(hosts.get());
      if (writing.active()) _init_peaks(items, *state, cfg);
    }(std::move(items), std::move(state), std::move(cfg), std::move(hosts));
    // Notified under the lock: once the waiter sees 0 it may destroy these statics at exit.
    std::lock_guard lk(g_tasks_mu);
    --g_tasks;
    g_tasks_cv.notify_all();
  }).detach();
}

bool _wait_peak_tasks(std::chrono::milliseconds timeout) {
  std::unique_lock lk(g_tasks_mu);
  return g_tasks_cv.wait_for(lk, timeout, [] { return g_tasks == 0; });
}

// Finds the gap, fetches all histories, prices each missing day and inserts the rows together.
// False comes only from the two stalled-host checks, so without `hosts` the result is always true.
bool _backfill_price_history(DB& db, const std::vector<Position>& active, const std::string& today,
                             const std::function<void(const std::string&)>& log, HostHealth* hosts,
                             std::optional<double> usd_krw) {
  auto say = [&](const std::string& s) {
    if (log) log(s);
  };
  auto client = market_data();
  if (!client) return true;
  const auto today_day = parse_day(today);
  if (!today_day) return true;

  // A day counts as recorded when it has a profit-percent row. YYYY-MM-DD text sorts by date, so
  // `<` compares days and rbegin is the latest.
  std::set<std::string> recorded;
  try {
    for (const auto& d : db.get_price_history_existing_days(SERIES_PROFIT_PCT))
      if (d < today) recorded.insert(d);
  } catch (...) {
    return true;
  }

  sys_days start;
  if (recorded.empty()) {
    say("백필: 기존 데이터 없음 → 최근 30거래일 초기 백필 시작");
    start = *today_day - days(30);
  } else {
    auto latest = parse_day(*recorded.rbegin());
    if (!latest) return true;
    if (*latest >= *today_day - days(1)) return true;
    start = std::max(*latest, *today_day - days(180));
  }

  std::vector<std::string> missing;
  // `start` itself is not a candidate: a latest day of 2024-03-08 with today 2024-03-12 leaves 9,
  // 10 and 11 March, of which the trading days are kept.
  for (sys_days d = start + days(1); d < *today_day; d += days(1)) {
    std::string text = day_text(d);
    if (!recorded.count(text) && _is_trading_day(year_month_day{d})) missing.push_back(text);
  }
  if (missing.empty()) return true;
  const auto history_down = [&] { return hosts && hosts->all_stalled(endpoints().yahoo_hosts); };
  if (history_down()) {
    say(SKIPPED);
    return false;
  }
  say("백필 시작: " + std::to_string(missing.size()) + "거래일 누락 (" + missing.front() + "~" +
      missing.back() + ")");

  const std::set<std::string> wanted(missing.begin(), missing.end());
  // day -> (code -> close), codes kept in the order they were first noted.
  std::map<std::string, std::vector<std::pair<std::string, double>>> closes;
  HistoryQuery q;
  q.interval = "1d";
  q.start = day_text(*today_day - days(185));
  q.end = day_text(*today_day + days(1));
  // With a dollar holding, the USD/KRW closes come along as one more history.
  const bool want_fx = any_priced_in_dollars(active);
  // The rate history, if wanted, takes the last slot, after the holdings. Sized up front, so each
  // task writes its own element and needs no lock.
  std::vector<History> histories(active.size() + (want_fx ? 1 : 0));
  _run_parallel(histories.size(), 10, [&](size_t i) {
    ScopedHostHealth scope(hosts);
    try {
      auto quiet = suppress_output();
      histories[i] = client->history(i < active.size() ? active[i].ticker() : std::string(FX_TICKER), q);
    } catch (const std::exception& e) {
      histories[i].error = e.what();
    } catch (...) {
      histories[i].error = "unknown error";
    }
  });
  // Asked again because the downloads themselves may have found the hosts stalled. Leaving before
  // the insert matters: a day written from partial data would count as recorded and not be filled
  // later.
  if (history_down()) {
    say(SKIPPED);
    return false;
  }
  for (size_t i = 0; i < active.size(); ++i) {
    const Position& p = active[i];
    const History& h = histories[i];
    if (!h.ok() || h.empty()) continue;
    for (const auto& bar : h.bars) {
      if (!wanted.count(bar.date)) continue;
      std::optional<double> close = bar.adj_close ? bar.adj_close : bar.close;
      if (!close || !std::isfinite(*close)) continue;
      auto& day = closes[bar.date];
      // Two positions with the same code share one entry, the later close replacing the earlier,
      // so a code gets one price row a day.
      auto it = std::find_if(day.begin(), day.end(), [&](const auto& e) { return e.first == p.code; });
      if (it != day.end())
        it->second = *close;
      else
        day.emplace_back(p.code, *close);
    }
  }

  // day -> USD/KRW close.
  std::map<std::string, double> fx_closes;
  // A rate that is missing, not finite or not positive is skipped, and that day falls back to
  // `usd_krw` below.
  if (want_fx && histories.back().ok())
    for (const auto& bar : histories.back().bars)
      if (wanted.count(bar.date) && bar.close && std::isfinite(*bar.close) && *bar.close > 0)
        fx_closes[bar.date] = *bar.close;

  std::vector<PriceRow> rows;
  for (const auto& d : missing) {
    auto it = closes.find(d);
    if (it == closes.end() || it->second.empty()) continue;
    const std::string ts = d + " 15:30:00";
    for (const auto& [code, close] : it->second) rows.push_back({ts, code, close, SOURCE_BACKFILL});
    double value = 0, cost = 0;
    std::optional<double> day_fx = usd_krw;
    if (auto f = fx_closes.find(d); f != fx_closes.end()) day_fx = f->second;
    for (const auto& p : active) {
      auto c = std::find_if(it->second.begin(), it->second.end(),
                            [&](const auto& e) { return e.first == p.code; });
      // A holding without a close that day is left out of both value and cost, so the percentage
      // compares the same holdings.
      if (c == it->second.end()) continue;
      double rate = 1.0;
      if (priced_in_dollars(p.market)) {
        if (!day_fx) continue;
        rate = *day_fx;
      }
      // Ten shares bought at 50000 and closing at 55000 add 550000 and 500000; two bought at 100
      // dollars and closing at 110, rate 1300, add 286000 and 260000. That gives 836000 against
      // 760000, or 10.0 percent. Using one rate for both sides keeps currency moves out of a
      // holding's gain.
      value += c->second * p.qty * rate;
      cost += p.buy_price * p.qty * rate;
    }
    if (value > 0) {
      rows.push_back({ts, SERIES_PORTFOLIO, value, SOURCE_BACKFILL});
      if (cost > 0) rows.push_back({ts, SERIES_PROFIT_PCT, (value - cost) / cost * 100.0, SOURCE_BACKFILL});
    }
  }
  if (rows.empty()) {
    say("백필: 삽입할 데이터 없음 (주말/공휴일만)");
    return true;
  }
  try {
    const int n = db.bulk_insert_price_history(rows);
    say("백필 완료: " + std::to_string(n) + "행 삽입");
  } catch (const std::exception& e) {
    say(std::string("백필 삽입 오류: ") + e.what());
  }
  return true;
}

void _run_parallel(size_t n, size_t max_threads, const std::function<void(size_t)>& fn) {
  if (n == 0) return;
  std::atomic<size_t> next{0};
  // Threads draw the next index from the shared counter until it reaches n, so each index runs
  // once and a slow one does not hold up the others.
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  // The caller is one of the pool: n = 3 with a limit of 10 gives 3, so two threads are started. A
  // limit of 0 still leaves the caller.
  const size_t pool = std::max<size_t>(1, std::min(max_threads, n));
  std::vector<std::thread> threads;
  threads.reserve(pool - 1);
  for (size_t t = 1; t < pool; ++t) threads.emplace_back(work);
  work();
  // `work` refers to locals of this function, so the threads must end before it returns.
  for (auto& th : threads) th.join();
}

}  // namespace qv

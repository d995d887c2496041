/*
 * Restarts the tracking of a holding's peak price in two steps: reset_peak clears the initialised
 * mark, and a detached thread then reads the daily highs and raises the stored peak. Both change
 * the state only through edit_state, which may run their lambdas on several documents, so these
 * capture plain values. A mutex-guarded count of running threads lets wait_peak_backfills wait for
 * them.
 */
#include "core/monitor/peak_reset.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/clock.h"
#include "core/market/market_data.h"
#include "core/monitor/state_edits.h"

namespace qv {

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
int g_running = 0;

// Today's local date moved by `days`, as YYYY-MM-DD.
std::string day_offset(int days) {
  // Goes through sys_days so that month and year ends carry: -30 from 2024-03-15 gives 2024-02-14.
  const LocalTime now = local_now();
  const std::chrono::sys_days d =
      std::chrono::sys_days{std::chrono::year{now.year} / static_cast<unsigned>(now.month) /
                            static_cast<unsigned>(now.day)} +
      std::chrono::days(days);
  const std::chrono::year_month_day ymd{d};
  LocalTime lt;
  lt.year = static_cast<int>(ymd.year());
  lt.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  lt.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  return format_date(lt);
}

}  // namespace

bool reset_peak(const Position& p, const Config& cfg) {
  const std::string ticker = p.ticker();
  const std::string code = p.code;
  try {
    return edit_state(
        [ticker, code](MonitorState& st) {
          HoldingState* e = st.find_holding(ticker);
          if (!e) e = st.find_holding(code);
          // With only a bare-code entry the mark is just removed; an entry under the ticker ends
          // up with an explicit false.
          if (e) e->erase(keys::peak_init_done);
          if (HoldingState* t = st.find_holding(ticker)) t->set(keys::peak_init_done, false);
        },
        &cfg);
  } catch (...) {
    return false;
  }
}

void _peak_backfill(const Position& p, const Config& cfg) {
  try {
    auto client = market_data();
    if (!client) return;
    const std::string ticker = p.ticker();
    HistoryQuery q;
    q.interval = "1d";
    q.start = p.buy_date.empty() ? day_offset(-30) : p.buy_date;
    q.end = day_offset(1);
    History h;
    {
      auto quiet = suppress_output();
      h = client->history(ticker, q);
    }
    if (!h.ok()) return;
    // Stays empty when no bar carries a high; the stored peak is then left alone, yet the entry is
    // still marked done.
    std::optional<double> high;
    for (const auto& bar : h.bars)
      if (bar.high) high = high ? std::max(*high, *bar.high) : *bar.high;

    const std::string code = p.code;
    const double buy = p.buy_price;
    edit_state(
        [ticker, code, high, buy](MonitorState& st) {
          HoldingState& e = st.holding(ticker);
          // Highs of 71000 and 73500 lift a stored 72000 to 73500, while a stored 75000 stays.
          if (high) e.set(keys::peak_price, std::max(*high, e.get_or(keys::peak_price, 0.0)));
          e.set(keys::peak_init_done, true);
          const double peak = e.get_or(keys::peak_price, buy);
          // For a US holding the bare code is the ticker, so this is the entry itself.
          if (HoldingState* bare = st.find_holding(code)) {
            bare->set(keys::peak_price, peak);
            bare->set(keys::peak_init_done, true);
          }
        },
        &cfg);
  } catch (...) {
  }
}

void start_peak_backfill(const Position& p, Config cfg) {
  {
    // Counted before the thread exists, so a wait called right after this already sees it.
    std::lock_guard lk(g_mu);
    ++g_running;
  }
  std::thread([p, cfg = std::move(cfg)] {
    _peak_backfill(p, cfg);
    std::lock_guard lk(g_mu);
    --g_running;
    g_cv.notify_all();
  }).detach();
}

bool wait_peak_backfills(std::chrono::milliseconds timeout) {
  std::unique_lock lk(g_mu);
  return g_cv.wait_for(lk, timeout, [] { return g_running == 0; });
}

}  // namespace qv

// Phases 5c and 8b: stock splits that rescale a holding's stored figures, and quotes that stopped moving;
// and the fetch tasks' guard against prices that jumped beyond the daily limit.
#include <algorithm>
#include <cmath>

#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/monitor/cycle_phases.h"
#include "core/rules/dashboard_card.h"
#include "core/rules/fx.h"
#include "core/storage/db.h"

namespace qv::cycle {

namespace {

// This text is what splits_applied stores and has_tag compares, so it must print the same in every
// run. With another number of decimals, a split already applied would look new and the holding
// would be scaled a second time. It must hold no comma, because commas part the tags in the list.
std::string split_tag(const Split& sp) {
  return sp.date + ":" + format_fixed(sp.numerator, 6) + ":" + format_fixed(sp.denominator, 6);
}

// Compares whole items, so a tag that is only the beginning of a longer one does not match. For
// "a,b" pos goes 0, 2, 4 and stops past the size of 3; an empty list holds one empty item and
// matches no real tag.
bool has_tag(const std::string& list, const std::string& tag) {
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    if (list.compare(pos, end - pos, tag) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// "1 → 5", "2 → 3".
std::string ratio_text(const Split& sp) {
  // Within 1e-9 of a whole number counts as whole; 1.5 prints with four decimals as 1.5000.
  auto n = [](double v) { return std::fabs(v - std::round(v)) < 1e-9 ? fmt_whole(v) : format_fixed(v, 4); };
  return n(sp.denominator) + " → " + n(sp.numerator);
}

// Scales every stored per-share figure of the holding by 1 / ratio and its quantity by ratio. Returns the
// notice's "what changed" lines.
std::vector<std::string> apply_split(Cycle& c, Position& p, const std::string& ticker, double ratio) {
  std::vector<std::string> lines;
  const double old_buy = p.buy_price, old_qty = p.qty;
  // With ratio 5, 10 shares at 50,000 become 50 at 10,000, so the cost stays 500,000.
  p.buy_price /= ratio;
  p.qty *= ratio;
  // A target of zero or below is not a price and stays as it is.
  if (p.target_price > 0) p.target_price /= ratio;
  lines.push_back(t("label_buy_price") + ": " + price_text(p.market, old_buy) + " → " +
                  price_text(p.market, p.buy_price));
  lines.push_back(t("split_label_qty") + ": " +
                  format_fixed(old_qty, old_qty == std::trunc(old_qty) ? 0 : 4, false, true) + " → " +
                  format_fixed(p.qty, p.qty == std::trunc(p.qty) ? 0 : 4, false, true));
  c.state->with([&](MonitorState& st) {
    HoldingState& e = st.take_holding(ticker, p.code);
    if (auto peak = e.get(keys::peak_price); peak && *peak > 0) {
      e.set(keys::peak_price, *peak / ratio);
      lines.push_back(t("label_peak_price") + ": " + price_text(p.market, *peak) + " → " +
                      price_text(p.market, *peak / ratio));
    }
    // Rescaled without a line in the notice. An old last_price would matter in the next cycle:
    // _check_jump takes it as reference when the answer has no previous close.
    for (auto key : {keys::last_alerted_peak_price, keys::intra_anchor_price, keys::last_price, keys::atr})
      if (auto v = e.get(key)) e.set(key, *v / ratio);
  });
  try {
    _db::run([&](DB& db) {
      // The goal is found under its own key from goal_ticker, not under the ticker that the state
      // uses.
      const std::string goal_key = goal_ticker(p.code, p.market);
      if (auto g = db.get_goal(goal_key); g && g->goal_price > 0) {
        db.set_goal(goal_key, g->goal_price / ratio, g->goal_memo, g->goal_active);
        lines.push_back(t("split_label_goal") + ": " + price_text(p.market, g->goal_price) + " → " +
                        price_text(p.market, g->goal_price / ratio));
      }
    });
  } catch (...) {
    // Without the database there is no goal to keep in step.
  }
  return lines;
}

}  // namespace

namespace {

// Korean shares move at most 30 % a day: more than 50 % from the reference is a faulty answer or a split.
constexpr double JUMP_LIMIT = 0.5;
// Measured from the first price: for 16,000 a second answer of 15,500 is 3.1 % off and agrees,
// 15,000 is 6.25 % off and does not.
constexpr double AGREE_WITHIN = 0.05;

// Works in both directions and excludes the limit itself: from 10,000, a price of 15,000 or 5,000
// passes, 15,001 or 4,999 has jumped. The reference must not be zero; _check_jump hands in only
// values that _is_price accepted.
bool jumped(double price, double reference) { return std::fabs(price / reference - 1) > JUMP_LIMIT; }

// A split in the answer whose ratio, undone, brings the price back within the limit.
bool split_explains(const PriceDetail& d, double reference) {
  // Reference 50,000, answer 10,000, ratio 5: the fall is 80 %, but 10,000 * 5 is 50,000 again, so
  // the split explains it. Each split is tried alone; ratios are not multiplied together.
  for (const Split& sp : d.splits)
    if (sp.ratio() > 0 && !jumped(d.price * sp.ratio(), reference)) return true;
  return false;
}

}  // namespace

// False without a second price. When true, handle_result uses the first price like any other.
bool PriceJump::stands() const { return second && std::fabs(*second / price - 1) <= AGREE_WITHIN; }

// For other markets phase_fetch leaves jump_guard off, and _check_jump returns before it compares
// anything.
bool _jump_guarded_market(const std::string& market) {
  return market == "KS" || market == "KQ" || market == "ET";
}

// Runs on the fetch threads, so it works from the copies in the task and never reads the monitor
// state. A result means only that the price jumped, even if the second source confirmed it; the
// caller must still ask stands().
std::optional<PriceJump> _check_jump(const FetchTask& task, const PriceDetail& d, const Deps& deps) {
  if (!task.jump_guard) return std::nullopt;
  PriceJump j;
  if (d.prev_close && _is_price(*d.prev_close)) {
    j.reference = *d.prev_close;
    j.reference_is_prev_close = true;
  } else if (task.last_price && _is_price(*task.last_price)) {
    j.reference = *task.last_price;
  } else {
    // With neither a previous close nor a stored price there is nothing to compare, and the price
    // passes.
    return std::nullopt;
  }
  // A split excuses the jump only while the split guard is on, since phase_splits rescales nothing
  // when it is off.
  if (!jumped(d.price, j.reference) || (task.split_guard && split_explains(d, j.reference)))
    return std::nullopt;
  j.price = d.price;
  // An exception caught here keeps the fetch a success with an unconfirmed jump. If it reached
  // _fetch_one, it would count as a failed look-up.
  try {
    PriceResult second = deps.get_price_after ? deps.get_price_after(task.ticker, d.source)
                                              : PriceResult{std::nullopt, "no second source"};
    if (second.ok() && _is_price(second.detail->price)) {
      j.second = second.detail->price;
      j.second_source = second.detail->source;
    } else {
      j.second_error = second.error.empty() ? "unknown" : second.error;
    }
  } catch (const std::exception& e) {
    j.second_error = e.what();
  }
  return j;
}

std::string _suspect_price_line(const Position& p, const PriceDetail& d, const PriceJump& j) {
  const std::string second =
      j.second ? t("price_jump_disagrees",
                   {{"source", j.second_source}, {"price", price_text(p.market, *j.second)}})
               : t("price_jump_unconfirmed", {{"error", _cut_chars(j.second_error, 80)}});
  // The change is measured from the reference: 16,000 against 10,000 gives 60.0 %.
  return t(
      "price_jump_suspect",
      {{"label", _holding_label(p)},
       {"source", d.source},
       {"price", price_text(p.market, d.price)},
       {"change", format_fixed((d.price / j.reference - 1) * 100, 1, true) + "%"},
       {"reference", price_text(p.market, j.reference)},
       {"reference_kind", t(j.reference_is_prev_close ? "price_jump_ref_prev_close" : "price_jump_ref_last")},
       {"second", second}});
}

// Needs the splits that handle_result collected during the fetch, and changes the entries of
// c.active in place.
void phase_splits(Cycle& c) {
  if (c.splits.empty() || !cfg_bool(c.cfg, "split_guard_enabled", true)) return;
  for (auto& p : c.active) {
    const std::string ticker = p.ticker();
    auto found = c.splits.find(ticker);
    if (found == c.splits.end()) continue;
    // p is a reference, so a second split starts from the figures the first one left: ratios 2 and
    // 5 multiply the quantity by 10.
    for (const Split& sp : found->second) {
      const std::string tag = split_tag(sp);
      // Dates are compared as text, which gives their true order only while both are written year
      // first with leading zeros. The first ten characters of last_price_at are its date.
      const auto [applied, seen_before] = c.state->read([&](const MonitorState& st) {
        const HoldingState* e = st.peek_holding(ticker, p.code);
        const std::string list = e ? e->get_or(keys::splits_applied, "") : std::string();
        const std::string at = e ? e->get_or(keys::last_price_at, "") : std::string();
        return std::pair(has_tag(list, tag), !at.empty() && at.substr(0, 10) < sp.date);
      });
      if (applied) continue;
      // Only figures from before the split are stale: a buy before it, or (without a buy date) a price the
      // monitor stored before it.
      const bool stale = !p.buy_date.empty() ? p.buy_date < sp.date : seen_before;
      // A buy on the day of the split counts as after it. With neither a buy date nor a stored
      // price time, the holding is left alone. No tag is written here, so the split is judged
      // again when it is next reported.
      if (!stale) continue;

      std::vector<std::string> lines = apply_split(c, p, ticker, sp.ratio());
      try {
        add_or_update(p, &c.cfg);
      } catch (...) {
        c.log(t("split_save_failed", {{"name", p.name}}));
      }
      // c.active holds copies made by phase_holdings; without this c.holdings would keep the
      // figures from before the split.
      for (auto& h : c.holdings)
        if (h.code == p.code && h.market == p.market) h = p;
      c.state->with([&](MonitorState& st) {
        HoldingState& e = st.take_holding(ticker, p.code);
        const std::string list = e.get_or(keys::splits_applied, "");
        e.set(keys::splits_applied, list.empty() ? tag : list + "," + tag);
      });
      c.split_adjusted.insert(ticker);

      std::string message = t("split_notice_header") + "\n" + t("label_stock") + ": " + p.name + " (" +
                            p.code + ")\n" + t("split_label_ratio") + ": " + ratio_text(sp) + " (" + sp.date +
                            ")";
      for (const auto& l : lines) message += "\n" + l;
      message += "\n" + t("split_notice_footer");
      c.log(t("split_applied_log", {{"name", p.name}, {"ratio", ratio_text(sp)}}));
      Json data = Json::object();
      data["name"] = p.name;
      data["code"] = p.code;
      data["ratio"] = sp.ratio();
      data["date"] = sp.date;
      c.deliver(message, "split", data, t("evt_split"), p.code, p.name, LEVEL_SUMMARY);
    }
  }
}

// Needs the statuses to be built already, since it walks them and sets stale_quote. A quote is
// frozen when its time has repeated for the set number of cycles and at least 30 minutes have
// passed since it was first seen. With 3 cycles, the first sight stores 0 and the fourth look
// reaches 3; one-minute cycles must still wait for the 30 minutes.
void phase_stale_quotes(Cycle& c) {
  if (!c.market_open) return;
  const bool notify = cfg_bool(c.cfg, "stale_quote_alert_enabled", true);
  const long long cycles = std::max<long long>(1, cfg_int(c.cfg, "stale_quote_cycles", 3));
  constexpr long long MIN_FROZEN_SEC = 30 * 60;
  for (auto& s : c.statuses) {
    auto q = c.quote.find(s.ticker);
    if (q == c.quote.end() || !q->second.quote_time) {
      // A price without a quote time (Naver) never counts: the watch starts again.
      c.state->with([&](MonitorState& st) {
        HoldingState& e = st.take_holding(s.ticker, s.code);
        e.erase(keys::quote_time);
        e.erase(keys::quote_same_cycles);
        e.erase(keys::quote_seen_at);
      });
      continue;
    }
    const std::int64_t qt = *q->second.quote_time;
    bool frozen = false;
    std::optional<std::string> last_notice;
    c.state->with([&](MonitorState& st) {
      HoldingState& e = st.take_holding(s.ticker, s.code);
      const auto seen = e.get(keys::quote_seen_at);
      // A new quote time restarts the watch, and so does a missing first-seen time, without which
      // no duration can be worked out.
      if (e.get(keys::quote_time) != qt || !seen) {
        e.set(keys::quote_time, qt);
        e.set(keys::quote_same_cycles, 0);
        e.set(keys::quote_seen_at, c.nows);
        // Leaves only the lambda: frozen stays false, so the status is still written below.
        return;
      }
      const std::int64_t same = e.get_or(keys::quote_same_cycles, 0) + 1;
      e.set(keys::quote_same_cycles, same);
      const auto since = _seconds_since(*seen, c.now);
      // If no duration can be had from the stored time, the quote does not count as frozen.
      frozen = same >= cycles && since && *since >= MIN_FROZEN_SEC;
      last_notice = e.get(keys::last_stale_alert_date);
    });
    // Set before the notice is considered, so the status shows a frozen quote even with the alert
    // off or already given today.
    s.stale_quote = frozen;
    if (!frozen || !notify || last_notice == c.today) continue;

    const std::string when = format_timestamp(to_local(SysTime(std::chrono::seconds(qt))));
    const std::string source = s.price_source.value_or("?");
    const std::string message =
        t("stale_quote_notice",
          {{"name", s.name}, {"code", s.code}, {"source", source}, {"time", when}, {"now", c.nows}});
    Json data = Json::object();
    data["name"] = s.name;
    data["code"] = s.code;
    data["source"] = source;
    data["quote_time"] = when;
    if (c.alerts_sendable)
      c.deliver(message, "stale_quote", data, t("evt_stale_quote"), s.code, s.name, LEVEL_SUMMARY);
    // Recorded even when not sendable, so the notice stays once a day.
    c.state->with([&](MonitorState& st) {
      st.take_holding(s.ticker, s.code).set(keys::last_stale_alert_date, c.today);
    });
  }
}

}  // namespace qv::cycle

/*
 * Turns priced holdings and stored target weights into suggested trades, display texts, chart
 * geometry and the target map written back on save. Targets leave the configuration through
 * read_rebalance_targets, rebalance_rows joins them to holdings through lookup_target, and the
 * table cells, status line and bars are derived from those rows. Saving runs the other way: typed
 * percents are parsed, divided by 100 and merged over the stored map. A target of 0 means "no
 * target", so a stored 0 and an absent key read alike. No state is kept between calls.
 */
#include "core/rules/rebalance.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/text.h"
#include "core/rules/engine.h"
#include "core/rules/fx.h"

namespace qv {

RebalanceTargets read_rebalance_targets(const Json& stored) {
  RebalanceTargets out;
  if (!stored.is_object()) return out;
  for (auto it = stored.begin(); it != stored.end(); ++it) {
    // A stored true or false is passed over before as_number sees it, so it can't count as a
    // weight.
    if (it.value().is_boolean()) continue;
    const auto v = as_number(it.value());
    if (!v || !std::isfinite(*v) || *v == 0.0) continue;
    out[it.key()] = *v;
  }
  return out;
}

std::string rebalance_key(const std::string& ticker, const std::string& code) {
  return ticker.empty() ? code : ticker;
}

std::string rebalance_key(const PositionStatus& s) { return rebalance_key(s.ticker, s.code); }

double lookup_target(const RebalanceTargets& targets, const std::string& ticker, const std::string& code) {
  for (const std::string& k : {ticker, code, code + ".KS", code + ".KQ"}) {
    if (k.empty()) continue;
    auto it = targets.find(k);
    // A zero entry doesn't end the search: a 0 under the ticker still lets a target under the code
    // apply.
    if (it != targets.end() && it->second != 0.0) return it->second;
  }
  return 0.0;
}

std::optional<double> read_typed_number(std::string_view text) {
  auto v = parse_number(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<double> read_threshold_text(std::string_view text) {
  auto v = read_typed_number(text);
  // A typed 0 is accepted. Because rebalance_rows compares strictly, a threshold of 0 leaves no
  // row that can be judged kOk.
  if (!v || *v < 0) return std::nullopt;
  return *v / 100.0;
}

double working_threshold(std::string_view text) {
  return read_threshold_text(text).value_or(REBALANCE_DEFAULT_THRESHOLD);
}

std::optional<long long> read_cooldown_text(std::string_view text) {
  const std::string s = trim(text);
  std::string_view sv = s;
  // from_chars takes a minus sign but no plus, so one leading plus is dropped here.
  if (!sv.empty() && sv[0] == '+') sv.remove_prefix(1);
  long long v = 0;
  auto res = std::from_chars(sv.data(), sv.data() + sv.size(), v);
  // Comparing res.ptr with the end refuses texts that only begin with a number, such as "12.5"; a
  // value too large for long long is refused through res.ec.
  if (sv.empty() || res.ec != std::errc() || res.ptr != sv.data() + sv.size() || v < 0) return std::nullopt;
  return v;
}

std::string threshold_text(double fraction) { return format_fixed(fraction * 100.0, 1); }
std::string cooldown_text(long long minutes) { return std::to_string(minutes); }

const char* RebalanceRow::tag() const {
  switch (judgement) {
    case RebalanceJudgement::kSell:
      return "SELL";
    case RebalanceJudgement::kBuy:
      return "BUY";
    default:
      return "OK";
  }
}

std::vector<RebalanceRow> rebalance_rows(const std::vector<PositionStatus>& details, double total_current,
                                         const RebalanceTargets& targets, double threshold) {
  std::vector<RebalanceRow> rows;
  rows.reserve(details.size());
  for (const auto& s : details) {
    RebalanceRow r;
    r.key = rebalance_key(s);
    r.name = s.name;
    r.code = s.code;
    // Converted to won first, so that it can be divided by total_current, which has to be in won
    // too.
    const double value = won_value(s, s.current_value);
    r.current = total_current != 0.0 ? value / total_current : 0.0;
    r.target = lookup_target(targets, s.ticker, s.code);
    r.diff = r.current - r.target;
    // Without a rate a dollar holding's weight is unknown: no order is suggested for it.
    if (r.target == 0.0 || s.fx_missing) {
      // qty and amount keep their 0 here, and tag() reports such a row as "OK".
      r.judgement = RebalanceJudgement::kNoTarget;
    } else if (std::fabs(r.diff) < threshold) {
      r.judgement = RebalanceJudgement::kOk;
    } else {
      // With a total of 1,000,000, a target of 0.3 and a value of 400,000, diff is 0.1 and amount
      // is -100,000. At 30,000 a share that is -3.33, so qty becomes -3: truncation keeps the
      // trade from overshooting the target.
      const double amount = total_current * r.target - value;
      r.amount = std::trunc(amount);
      const double price = s.current_price * s.fx_rate;
      r.qty = price > 0 ? static_cast<long long>(std::trunc(amount / price)) : 0;
      r.judgement = r.diff > 0 ? RebalanceJudgement::kSell : RebalanceJudgement::kBuy;
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

std::string judgement_text(RebalanceJudgement j) {
  switch (j) {
    case RebalanceJudgement::kNoTarget:
      return "목표 없음";
    case RebalanceJudgement::kOk:
      return "✅ 적정";
    case RebalanceJudgement::kSell:
      return "🔴 매도 과다";
    case RebalanceJudgement::kBuy:
      return "🟢 매수 부족";
  }
  return {};
}

std::string weight_text(double fraction) { return format_fixed(fraction * 100.0, 1) + "%"; }

std::array<std::string, 8> rebalance_cells(const RebalanceRow& r) {
  // Only the plus has to be added, since to_string writes the minus itself; 0 gets no sign.
  const std::string qty = (r.qty > 0 ? "+" : "") + std::to_string(r.qty) + "주";
  return {r.name,
          r.code,
          weight_text(r.current),
          weight_text(r.target),
          format_fixed(r.diff * 100.0, 1, true) + "%p",
          judgement_text(r.judgement),
          qty,
          format_fixed(r.amount, 0, r.amount > 0, true)};
}

std::string rebalance_status_text(const std::vector<RebalanceRow>& rows, double threshold) {
  if (rows.empty()) return "종목을 등록하면 리밸런싱 분석이 표시됩니다.";
  const std::string t = format_fixed(threshold * 100.0, 1);
  // Rows to trade are looked for first, so one deviating holding decides the line even when the
  // others have no target.
  if (std::any_of(rows.begin(), rows.end(), [](const RebalanceRow& r) { return r.needs_rebalance(); }))
    return "⚠️  리밸런싱 필요 — 임계값 " + t + "%p 이상 이탈 종목이 있습니다.";
  if (std::none_of(rows.begin(), rows.end(), [](const RebalanceRow& r) { return r.target != 0.0; }))
    return "ℹ️  목표 비중을 설정하시면 리밸런싱 분석이 표시됩니다.";
  return "✅  모든 종목이 목표 비중 범위 내에 있습니다. (임계값 " + t + "%p)";
}

double target_sum(const std::vector<std::string>& texts) {
  double sum = 0;
  for (const auto& t : texts)
    if (auto v = read_typed_number(t)) sum += *v;
  return sum;
}

TargetSumLevel target_sum_level(double sum_pct) {
  const double off = std::fabs(sum_pct - 100.0);
  // Typed sums such as 100.3 carry binary noise; compare with a little slack at the edges.
  constexpr double eps = 1e-9;
  if (off <= 0.5 + eps) return TargetSumLevel::kOk;
  if (off <= 5.0 + eps) return TargetSumLevel::kNear;
  return TargetSumLevel::kOff;
}

Json merge_rebalance_targets(const Json& stored, const std::vector<TargetEdit>& rows,
                             std::vector<std::string>* rejected) {
  Json out = stored.is_object() ? stored : Json::object();
  // Read before the loop changes anything, so unedited rows get their target as stored and not as
  // left by an earlier row.
  const RebalanceTargets before = read_rebalance_targets(out);
  for (const auto& r : rows) {
    const std::string key = rebalance_key(r.ticker, r.code);
    std::optional<double> v;
    if (!r.edited) {
      const double kept = lookup_target(before, r.ticker, r.code);
      // Without a stored target there is nothing to move, and an untouched row must not create a 0
      // entry.
      if (kept == 0.0) continue;
      v = kept;
    } else {
      // An emptied field becomes an explicit 0, which read_rebalance_targets later drops; "30"
      // becomes 0.3 after the division.
      v = trim(r.text).empty() ? std::optional<double>(0.0) : read_typed_number(r.text);
      if (!v || *v < 0) {
        if (rejected) rejected->push_back(key);
        continue;
      }
      *v /= 100.0;
    }
    // Old keys go before the new one is written, because the new key may itself be one of them. If
    // they stayed, a target cleared to 0 under the ticker would come back through lookup_target's
    // fallback to the code.
    if (!r.code.empty())
      for (const std::string& k : {r.code, r.code + ".KS", r.code + ".KQ"}) out.erase(k);
    out[key] = *v;
  }
  return out;
}

std::vector<PieSlice> pie_slices(const std::vector<PositionStatus>& details) {
  double sum = 0;
  for (const auto& s : details) sum += won_value(s, s.current_value);
  std::vector<PieSlice> out;
  // Written as a negation so that a NaN sum also gives an empty pie; every share below divides by
  // it.
  if (!(sum > 0)) return out;
  double angle = 0;
  for (const auto& s : details) {
    const double value = won_value(s, s.current_value);
    if (!(value > 0)) continue;
    PieSlice p;
    p.name = s.name.empty() ? s.code : s.name;
    p.share = value / sum;
    p.start_deg = angle;
    const double span = p.share * 360.0;
    // An arc of exactly 360° would end where it starts, so a whole circle is kept just short of
    // closing.
    p.span_deg = span >= 360.0 ? 359.9 : span;
    p.drawn = span >= 0.5;
    if (p.share >= 0.06) p.label = format_fixed(p.share * 100.0, 0) + "%";
    // Counts the slices kept so far, so skipped holdings use up no colour; the eleventh slice
    // starts again at 0.
    p.colour = static_cast<int>(out.size()) % PIE_COLOUR_COUNT;
    // Advances by the true span even when the slice isn't drawn, which keeps later slices at their
    // proper angles.
    angle += span;
    out.push_back(std::move(p));
  }
  return out;
}

WeightBars weight_bars(const std::vector<RebalanceRow>& rows, int width, int height, double threshold) {
  WeightBars out;
  out.width = std::max(width, 260);
  out.height = std::max(height, 120);
  out.full_len = out.width - 116;
  const std::size_t n = std::min<std::size_t>(rows.size(), WEIGHT_BARS_MAX);
  // Returns before the division by n; the drawing size is already set for the caller.
  if (n == 0) return out;
  // At 260 × 120 with 4 rows, row_h is 88 / 4 = 22, bar_h is 8 (8.36 cut), the first pair is
  // centred at y = 23 and the next at 45.
  out.row_h = (out.height - 32) / static_cast<int>(n);
  out.bar_h = std::max(6, static_cast<int>(out.row_h * 0.38));
  auto len = [&](double w) {
    // Weights are held within 0 to 0.6 before scaling, so no bar leaves its track: with full_len
    // 144, a weight of 0.3 gives 72 px.
    return static_cast<int>(std::min(std::max(w, 0.0), WEIGHT_BARS_FULL) / WEIGHT_BARS_FULL * out.full_len);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const RebalanceRow& r = rows[i];
    WeightBar b;
    b.name = r.name;
    b.current = r.current;
    b.target = r.target;
    b.within = std::fabs(r.current - r.target) < threshold;
    b.y = 12 + static_cast<int>(i) * out.row_h + out.row_h / 2;
    b.current_len = len(r.current);
    b.target_len = r.target > 0 ? len(r.target) : 0;
    out.bars.push_back(std::move(b));
  }
  return out;
}

}  // namespace qv

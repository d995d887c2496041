// Cost of the rules and notification steps of one monitoring cycle: statuses, risk, predicates,
// message texts, and one alert delivered to a loopback chat service.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/alerts/alert_messages.h"
#include "core/storage/config.h"
#include "core/rules/engine.h"
#include "core/rules/risk.h"
#include "core/rules/triggers.h"
#include "core/alerts/webhook.h"
#include "fakes/chat_fake.h"

namespace {

// Builds n distinct holdings from the index alone, so every run works on the same data. For i = 3
// that is code 100003 on KQ, quantity 13, bought at 50300.
std::vector<qv::Position> holdings(int n) {
  std::vector<qv::Position> out;
  for (int i = 0; i < n; ++i) {
    qv::Position p;
    p.code = std::to_string(100000 + i);
    p.name = "종목" + std::to_string(i);
    p.market = i % 2 ? "KQ" : "KS";
    p.qty = 10 + i;
    p.buy_price = 50000 + 100 * i;
    p.trailing_pct = 0.1;
    p.stop_loss_pct = 0.08;
    out.push_back(p);
  }
  return out;
}

// The holdings are built before the timed loop, while the status vector is allocated afresh inside
// it, as part of the cost. One MonitorState serves all iterations and is not reset between them.
void BM_StatusesRiskAndPredicates(benchmark::State& st) {
  const qv::Config cfg = qv::default_config();
  const auto list = holdings(static_cast<int>(st.range(0)));
  qv::MonitorState state;
  for (auto _ : st) {
    std::vector<qv::PositionStatus> statuses;
    statuses.reserve(list.size());
    // Prices rise by 1 per index but buy prices by 100, so a long list mixes gains and losses. Up
    // to index 20 the price is above the buy price, and from index 66 on it is more than 8% below
    // it. With 10 holdings all are in profit.
    for (size_t i = 0; i < list.size(); ++i) statuses.push_back(qv::calc_status(list[i], 52000.0 + i, state, cfg));
    qv::RiskSummary risk = qv::calc_risk(statuses, cfg);
    int due = 0;
    // Adding the results instead of joining them with || makes all four predicates run for each
    // status.
    for (const auto& s : statuses)
      due += qv::should_trail_alert(s, state) + qv::should_near_trail(s, state, cfg) + qv::should_sl_alert(s, state) +
             qv::should_near_sl(s, state, cfg);
    benchmark::DoNotOptimize(risk.score + due);
  }
  st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_StatusesRiskAndPredicates)->Arg(10)->Arg(100);

void BM_SummaryTexts(benchmark::State& st) {
  const qv::Config cfg = qv::default_config();
  const auto list = holdings(static_cast<int>(st.range(0)));
  qv::MonitorState state;
  std::vector<qv::PositionStatus> statuses;
  // Statuses and risk are prepared outside the loop, so only the building of the two texts is
  // timed.
  for (const auto& p : list) statuses.push_back(qv::calc_status(p, 52000.0, state, cfg));
  qv::RiskSummary risk = qv::calc_risk(statuses, cfg);
  for (auto _ : st) {
    std::string a = qv::msg_hourly(statuses, 1000, 1.5, risk, "2025-01-02 10:30:00");
    std::string b = qv::msg_report(statuses, 1000, 1.5, risk, 2.0, "2025-01-02 16:00:00");
    benchmark::DoNotOptimize(a.size() + b.size());
  }
}
BENCHMARK(BM_SummaryTexts)->Arg(10)->Arg(100);

void BM_SendAllToLoopback(benchmark::State& st) {
  qv::test::ChatFake fake;
  qv::Config cfg = qv::default_config();
  cfg["webhooks"] = qv::Json::array({{{"type", "discord"}, {"url", fake.url("/d")}},
                                     {{"type", "slack"}, {"url", fake.url("/s")}}});
  const std::string msg(4000, 'x');
  for (auto _ : st) benchmark::DoNotOptimize(qv::send_all(cfg, msg));
}
BENCHMARK(BM_SendAllToLoopback)->Unit(benchmark::kMillisecond);

}  // namespace

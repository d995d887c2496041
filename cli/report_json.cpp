/*
 * Builds the JSON object that once and status print with --json. The caller loads the tally, last
 * cycle, holdings and alerts and passes them in; only the data directory and portfolio name are
 * fetched here. report_json fills the object key by key and leaves the tally and each holding to
 * two helpers. Nothing is printed or stored.
 */
#include "cli/report_json.h"

#include "core/monitor/cycle.h"
#include "core/storage/cycle_record.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"

namespace qv::cli {

namespace {

qv::Json tally_json(const qv::CycleTally& t) {
  // Made an object explicitly, so a tally without sources still gives {}.
  qv::Json sources = qv::Json::object();
  for (const auto& [source, n] : t.sources) sources[source] = n;
  return {{"holdings", t.holdings},      {"priced", t.priced},
          {"sources", sources},          {"failed_lookups", t.failed_lookups},
          {"delivered", t.delivered},    {"undelivered", t.undelivered},
          {"next_check_sec", t.next_sec}};
}

qv::Json holding_json(const qv::Position& p) {
  return {{"code", p.code},
          {"name", p.name},
          {"market", p.market},
          {"qty", p.qty},
          {"buy_price", p.buy_price},
          {"target_price", p.target_price},
          {"trailing_pct", p.trailing_pct},
          {"stop_loss_pct", p.stop_loss_pct},
          {"active", p.active},
          {"buy_date", p.buy_date}};
}

}  // namespace

qv::Json report_json(const std::string& command, const ExitInfo& exit, const qv::CycleTally* summary,
                     const std::optional<qv::LastCycle>& last, const std::vector<qv::Position>& holdings,
                     const std::vector<qv::AlertEvent>& history) {
  qv::Json out = {{"command", command}, {"exit_code", exit.code}, {"exit_reason", exit.reason}};
  if (!exit.error.empty()) out["error"] = exit.error;
  out["data_directory"] = qv::base_dir();
  out["portfolio"] = qv::current_portfolio();
  // status passes no tally, so the key is left out; last_cycle, by contrast, is present in each
  // report and null when there is no record.
  if (summary) out["summary"] = tally_json(*summary);
  out["last_cycle"] = last ? qv::Json{{"ts", last->ts},
                                      {"risk", last->risk},
                                      {"holdings", last->holdings},
                                      {"priced", last->priced},
                                      {"next_check_sec", last->next_sec}}
                           : qv::Json(nullptr);
  // An explicit array, so that a portfolio without holdings gives [] and scripts can loop over it
  // unchecked.
  qv::Json list = qv::Json::array();
  for (const auto& p : holdings) list.push_back(holding_json(p));
  out["holdings"] = list;
  qv::Json alerts = qv::Json::array();
  // The history lists the newest last.
  for (auto it = history.rbegin(); it != history.rend(); ++it)
    alerts.push_back(
        {{"ts", it->ts}, {"level", it->level}, {"type", it->type}, {"code", it->code}, {"name", it->name}});
  out["last_alerts"] = alerts;
  return out;
}

}  // namespace qv::cli

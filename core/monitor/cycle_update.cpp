/*
 * Converts a cycle's result to JSON for the last-cycle record and back. Writing has two forms: a
 * JSON tree, and text in which the statuses are written directly without building a tree for them.
 * Reading goes through small helpers that replace a missing or wrongly typed member with a
 * fallback, so a record with fewer fields still loads. The same key names stand in both writers
 * and in the reader, so a renamed or added field has to change in all of them. Loading then fills
 * gaps in the update from the record's own fields.
 */
#include "core/monitor/cycle_update.h"

#include "core/base/json_build.h"
#include "core/storage/cycle_record.h"

namespace qv {

namespace {

// The fallback covers a missing key as well as null, text and booleans; integers are accepted and
// converted.
double num(const Json& j, const char* key, double fallback = 0.0) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

// A missing key and a stored null both come back as no value, which matches the null StatusWriter
// puts for an empty optional.
std::optional<double> opt_num(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Missing and empty text look the same here; opt_str is for fields where the two must stay apart.
std::string str(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> opt_str(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only a JSON boolean counts: a stored 1 or "true" gives the fallback.
bool flag(const Json& j, const char* key, bool fallback = false) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Returns a reference, so the null for "not there" is static, and in the other case `j` must
// outlive the result. Callers can test the type of what they get without first asking whether it
// exists.
const Json& member(const Json& j, const char* key) {
  static const Json none;
  if (!j.is_object()) return none;
  auto it = j.find(key);
  return it == j.end() ? none : *it;
}

// StatusWriter spells out the same fields by hand. A field added here needs its line there and in
// status_from_json, or it is lost on one of the two ways.
Json status_to_json(const PositionStatus& s) {
  Json j = s.to_json();
  // The template form leaves these to the flags it implies; the record keeps them as they are.
  if (!s.price_source) j.erase("price_source");
  j["fx_rate"] = s.fx_rate;
  j["fx_missing"] = s.fx_missing;
  j["stale_quote"] = s.stale_quote;
  return j;
}

// Does not recompute anything: derived figures such as profit and distances are taken as stored.
// Fallbacks that are not zero or empty are chosen so that a missing field changes little, for
// example `active` is true.
PositionStatus status_from_json(const Json& j) {
  PositionStatus s;
  s.ticker = str(j, "ticker");
  s.code = str(j, "code");
  s.name = str(j, "name");
  s.market = str(j, "market");
  s.active = flag(j, "active", true);
  s.qty = static_cast<long long>(num(j, "qty"));
  s.buy_price = num(j, "buy_price");
  s.current_price = num(j, "current_price");
  s.current_value = num(j, "current_value");
  s.entry_value = num(j, "entry_value");
  s.peak_value = num(j, "peak_value");
  s.trailing_stop = opt_num(j, "trailing_stop");
  s.stop_loss_val = opt_num(j, "stop_loss_val");
  s.peak_price = num(j, "peak_price");
  s.trailing_stop_price = opt_num(j, "trailing_stop_price");
  s.stop_loss_price = opt_num(j, "stop_loss_price");
  s.profit = num(j, "profit");
  s.profit_pct = num(j, "profit_pct");
  s.peak_pp = num(j, "peak_pp");
  s.trailing_pct = num(j, "trailing_pct");
  s.eff_trailing = num(j, "eff_trailing");
  s.to_trailing = opt_num(j, "to_trailing");
  s.t_trig = flag(j, "t_trig");
  s.stop_loss_pct = num(j, "stop_loss_pct");
  s.to_sl = opt_num(j, "to_sl");
  s.sl_trig = flag(j, "sl_trig");
  // Assigned only when stored, so otherwise the default of the struct stays.
  if (auto st = opt_str(j, "status")) s.status = *st;
  s.buy_date = str(j, "buy_date");
  s.price_source = opt_str(j, "price_source");
  s.prev_close = opt_num(j, "prev_close");
  s.day_high = opt_num(j, "day_high");
  // A rate of 1 leaves value times rate unchanged; a fallback of 0 would wipe the holding out of
  // every weighted sum.
  s.fx_rate = num(j, "fx_rate", 1.0);
  s.fx_missing = flag(j, "fx_missing");
  s.stale_quote = flag(j, "stale_quote");
  return s;
}

// Anything but an object gives the default summary, which load_cycle_update relies on when a
// record has no update.
RiskSummary risk_from_json(const Json& j) {
  RiskSummary r;
  if (!j.is_object()) return r;
  if (auto level = opt_str(j, "level")) r.level = *level;
  r.score = static_cast<int>(num(j, "score"));
  r.trigger_cnt = static_cast<int>(num(j, "trigger_cnt"));
  r.near_cnt = static_cast<int>(num(j, "near_cnt"));
  r.safe_cnt = static_cast<int>(num(j, "safe_cnt"));
  r.risk_exposure = num(j, "risk_exposure");
  r.exposure_pct = num(j, "exposure_pct");
  r.total_value = num(j, "total_value");
  r.max_weight_pct = num(j, "max_weight_pct");
  r.max_weight_code = opt_str(j, "max_weight_code");
  r.max_weight_name = opt_str(j, "max_weight_name");
  return r;
}

PortfolioSummary summary_from_json(const Json& j) {
  PortfolioSummary p;
  if (!j.is_object()) return p;
  p.total_entry = num(j, "total_entry");
  p.total_current = num(j, "total_current");
  p.total_peak = num(j, "total_peak");
  p.total_profit = num(j, "total_profit");
  p.total_rate = num(j, "total_rate");
  p.market_open = flag(j, "market_open");
  p.last_update = str(j, "last_update");
  p.fx_missing = static_cast<int>(num(j, "fx_missing"));
  // Stays optional so that a rate never fetched is not mistaken for a rate of 0.
  p.usd_krw = opt_num(j, "usd_krw");
  p.usd_krw_date = str(j, "usd_krw_date");
  return p;
}

// The two price fields sit beside the holding's own keys, not in a nested object;
// unpriced_from_json reads them from the same level.
Json unpriced_to_json(const UnpricedHolding& u) {
  Json j = u.position.to_record();
  j["last_price"] = u.last_price;
  j["last_price_date"] = u.last_price_date;
  return j;
}

UnpricedHolding unpriced_from_json(const Json& j) {
  UnpricedHolding u;
  Position& p = u.position;
  p.code = str(j, "code");
  p.name = str(j, "name");
  p.market = str(j, "market");
  p.qty = num(j, "qty");
  p.buy_price = num(j, "buy_price");
  p.target_price = num(j, "target_price");
  // Passing the field as its own fallback keeps the default Position gives it, where num alone
  // would put 0.
  p.trailing_pct = num(j, "trailing_pct", p.trailing_pct);
  p.stop_loss_pct = num(j, "stop_loss_pct", p.stop_loss_pct);
  p.active = flag(j, "active", true);
  p.buy_date = str(j, "buy_date");
  u.last_price = num(j, "last_price");
  u.last_price_date = str(j, "last_price_date");
  return u;
}

// A status as status_to_json gives it, written straight to text. Each key is written with its quotes and
// punctuation as one piece of known length.
class StatusWriter {
 public:
  explicit StatusWriter(JsonWriter& w) : w_(w) {}

  // The first key brings the opening brace and each later one its own leading comma, so `ticker`
  // must stay first and be written unconditionally.
  void write(const PositionStatus& s) {
    JsonWriter::Batch batch(w_);
    text("{\"ticker\":", s.ticker);
    text(",\"code\":", s.code);
    text(",\"name\":", s.name);
    text(",\"market\":", s.market);
    flag(",\"active\":", s.active);
    // Goes through a Json value instead of number(), so the quantity is written according to the
    // type of its field.
    w_.raw(",\"qty\":");
    w_.value(Json(s.qty));
    number(",\"buy_price\":", s.buy_price);
    number(",\"current_price\":", s.current_price);
    number(",\"current_value\":", s.current_value);
    number(",\"entry_value\":", s.entry_value);
    number(",\"peak_value\":", s.peak_value);
    number(",\"trailing_stop\":", s.trailing_stop);
    number(",\"stop_loss_val\":", s.stop_loss_val);
    number(",\"peak_price\":", s.peak_price);
    number(",\"trailing_stop_price\":", s.trailing_stop_price);
    number(",\"stop_loss_price\":", s.stop_loss_price);
    number(",\"profit\":", s.profit);
    number(",\"profit_pct\":", s.profit_pct);
    number(",\"peak_pp\":", s.peak_pp);
    number(",\"trailing_pct\":", s.trailing_pct);
    number(",\"eff_trailing\":", s.eff_trailing);
    number(",\"to_trailing\":", s.to_trailing);
    flag(",\"t_trig\":", s.t_trig);
    number(",\"stop_loss_pct\":", s.stop_loss_pct);
    number(",\"to_sl\":", s.to_sl);
    flag(",\"sl_trig\":", s.sl_trig);
    text(",\"status\":", s.status);
    text(",\"buy_date\":", s.buy_date);
    // If any of the three is known, both prices are written, the unknown one as null, and the
    // source only when there is one. With just a day high, `prev_close` is null and `price_source`
    // absent; with none of them, all three keys are absent. The reader takes absent and null
    // alike.
    if (s.price_source || s.prev_close || s.day_high) {
      if (s.price_source) text(",\"price_source\":", *s.price_source);
      number(",\"prev_close\":", s.prev_close);
      number(",\"day_high\":", s.day_high);
    }
    number(",\"fx_rate\":", s.fx_rate);
    flag(",\"fx_missing\":", s.fx_missing);
    flag(",\"stale_quote\":", s.stale_quote);
    w_.raw("}");
  }

 private:
  void text(std::string_view key, const std::string& v) {
    w_.raw(key);
    w_.text(v);
  }
  void flag(std::string_view key, bool v) {
    w_.raw(key);
    w_.raw(v ? std::string_view("true") : std::string_view("false"));
  }
  void number(std::string_view key, double v) {
    w_.raw(key);
    w_.number(v);
  }
  // Keeps no value apart from 0: null is read back by opt_num as an empty optional.
  void number(std::string_view key, const std::optional<double>& v) {
    w_.raw(key);
    if (v)
      w_.number(*v);
    else
      w_.raw("null");
  }

  // Only a reference: the JsonWriter has to outlive this object.
  JsonWriter& w_;
};

}  // namespace

// Leaves out `last_priced_at`, which the tree form includes; load_cycle_update then takes it from
// the record itself. Text appended to `out` directly and text written through `w` end up in the
// same string, so the order of the statements is the order of the output.
std::string cycle_update_record_text(const CycleUpdate& u) {
  std::string out;
  // An estimate to save regrowth, not a limit: ten statuses reserve 10,024 bytes, and longer text
  // still fits.
  out.reserve(900 * u.statuses.size() + 1024);
  JsonWriter w(out, -1);
  out += "{\"statuses\":[";
  StatusWriter status(w);
  for (size_t i = 0; i < u.statuses.size(); ++i) {
    if (i > 0) out += ',';
    status.write(u.statuses[i]);
  }
  out += "],\"risk_summary\":";
  w.value(u.risk.to_json());
  out += ",\"totals\":";
  w.value(u.summary.to_json());
  out += ",\"unpriced\":[";
  for (size_t i = 0; i < u.unpriced.size(); ++i) {
    if (i > 0) out += ',';
    w.value(unpriced_to_json(u.unpriced[i]));
  }
  out += "]}";
  return out;
}

Json cycle_update_to_json(const CycleUpdate& u) {
  Json j = Json::object();
  // Room for every member first: an ordered object that grows copies its members (their keys are const),
  // the whole status list among them.
  j.get_ref<Json::object_t&>().reserve(5);
  Json statuses = Json::array();
  for (const auto& s : u.statuses) statuses.push_back(status_to_json(s));
  // Moved, since a plain assignment would copy the whole list.
  j["statuses"] = std::move(statuses);
  j["risk_summary"] = u.risk.to_json();
  j["totals"] = u.summary.to_json();
  Json unpriced = Json::array();
  for (const auto& h : u.unpriced) unpriced.push_back(unpriced_to_json(h));
  j["unpriced"] = std::move(unpriced);
  j["last_priced_at"] = u.last_priced_at;
  return j;
}

// Accepts any JSON value. A list that is missing or not an array stays empty, and elements that
// are not objects are skipped without dropping the rest.
CycleUpdate cycle_update_from_json(const Json& j) {
  CycleUpdate u;
  if (const Json& list = member(j, "statuses"); list.is_array())
    for (const auto& s : list)
      if (s.is_object()) u.statuses.push_back(status_from_json(s));
  u.risk = risk_from_json(member(j, "risk_summary"));
  u.summary = summary_from_json(member(j, "totals"));
  if (const Json& list = member(j, "unpriced"); list.is_array())
    for (const auto& h : list)
      if (h.is_object()) u.unpriced.push_back(unpriced_from_json(h));
  if (j.is_object()) u.last_priced_at = str(j, "last_priced_at");
  return u;
}

std::optional<CycleUpdate> load_cycle_update(const Config* cfg) {
  try {
    auto rec = load_last_cycle(cfg);
    if (!rec) return std::nullopt;
    CycleUpdate u = cycle_update_from_json(rec->update);
    // What the update itself holds comes first; the record's own fields fill in only where it is
    // empty.
    if (u.last_priced_at.empty()) u.last_priced_at = rec->last_priced_at;
    // A record of an older version has only the counts; its risk level is still worth showing.
    if (!rec->update.is_object() && !rec->risk.empty()) u.risk.level = rec->risk;
    if (u.summary.last_update.empty()) u.summary.last_update = rec->ts;
    return u;
  } catch (...) {
    // A record that cannot be read or converted gives the same answer as having no record.
    return std::nullopt;
  }
}

}  // namespace qv

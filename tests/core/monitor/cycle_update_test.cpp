/*
 * Checks the two written forms of a CycleUpdate: the key/value form, which must survive
 * cycle_update_to_json followed by cycle_update_from_json, and the record text, which must equal
 * the dump of four members of that form. One helper builds the filled update for both checks, and
 * the text check varies copies of it. Hand-made JSON of the wrong shape goes through the reader
 * alone, to pin down its defaults.
 */
#include "core/monitor/cycle_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qv {
namespace {

CycleUpdate full_update() {
  CycleUpdate u;
  PositionStatus s;
  s.ticker = "AAPL";
  s.code = "AAPL";
  s.name = "Apple";
  s.market = "US";
  s.qty = 3;
  s.buy_price = 150.5;
  s.current_price = 180.25;
  s.current_value = 540.75;
  s.trailing_stop = 500.0;
  s.stop_loss_price = 138.0;
  s.to_trailing = 3.2;
  s.status = "NEAR";
  s.t_trig = true;
  s.buy_date = "2024-01-02";
  s.price_source = "yahoo:chart";
  s.prev_close = 179.0;
  s.fx_rate = 1330.5;
  s.stale_quote = true;
  u.statuses.push_back(s);
  // Copied once s is complete, so the two statuses differ in just the three fields below and the
  // optional ones pass through both set and empty.
  PositionStatus missing_fx = s;
  missing_fx.fx_missing = true;
  missing_fx.price_source.reset();
  missing_fx.prev_close.reset();
  u.statuses.push_back(missing_fx);
  u.risk.level = "MEDIUM";
  u.risk.score = 42;
  u.risk.near_cnt = 1;
  u.risk.max_weight_code = "AAPL";
  u.summary.total_current = 719452.0;
  u.summary.market_open = true;
  u.summary.last_update = "2024-01-15 10:00:00";
  u.summary.usd_krw = 1330.5;
  u.summary.usd_krw_date = "2024-01-15";
  UnpricedHolding h;
  h.position.code = "005930";
  h.position.name = "삼성전자";
  h.position.market = "KS";
  h.position.qty = 10;
  h.position.buy_price = 70000;
  h.last_price = 71000;
  h.last_price_date = "2024-01-12";
  u.unpriced.push_back(h);
  u.last_priced_at = "2024-01-15 10:00:00";
  return u;
}

TEST(CycleUpdateTest, KeyValueFormRoundTrips) {
  const CycleUpdate u = full_update();
  const CycleUpdate back = cycle_update_from_json(cycle_update_to_json(u));
  ASSERT_EQ(back.statuses.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.statuses[i].to_json(), u.statuses[i].to_json());
    // Compared one by one as well: two to_json results would still match if that form left out one
    // of these fields.
    EXPECT_EQ(back.statuses[i].price_source, u.statuses[i].price_source);
    EXPECT_EQ(back.statuses[i].fx_rate, u.statuses[i].fx_rate);
    EXPECT_EQ(back.statuses[i].fx_missing, u.statuses[i].fx_missing);
    EXPECT_EQ(back.statuses[i].stale_quote, u.statuses[i].stale_quote);
  }
  EXPECT_EQ(back.risk.to_json(), u.risk.to_json());
  EXPECT_EQ(back.summary.to_json(), u.summary.to_json());
  ASSERT_EQ(back.unpriced.size(), 1u);
  EXPECT_EQ(back.unpriced[0].position, u.unpriced[0].position);
  EXPECT_EQ(back.unpriced[0].last_price, 71000.0);
  EXPECT_EQ(back.unpriced[0].last_price_date, "2024-01-12");
  EXPECT_EQ(back.last_priced_at, u.last_priced_at);
}

// A damaged or foreign record gives what it can, never an exception.
TEST(CycleUpdateTest, DamagedFormsGiveDefaults) {
  const Json cases[] = {
      nullptr,
      Json::array(),
      Json("text"),
      Json{{"statuses", "x"}, {"risk_summary", 3}, {"unpriced", {1, "y", nullptr}}, {"last_priced_at", 5}},
      Json{{"statuses", {{{"qty", "many"}, {"status", 1}, {"name", "ok"}}}}},
  };
  for (const Json& j : cases) {
    const CycleUpdate u = cycle_update_from_json(j);
    // The entries 1, "y" and null of the fourth case must be dropped, not turned into blank
    // holdings.
    EXPECT_TRUE(u.unpriced.empty()) << j.dump();
    EXPECT_EQ(u.risk.level, "LOW") << j.dump();
    EXPECT_EQ(u.last_priced_at, "") << j.dump();
  }
  // A wrong type costs one field, not the whole status: "many" gives qty 0 and the number 1 gives
  // SAFE, while the name is kept. The index ties these checks to the position of the last case.
  const CycleUpdate last = cycle_update_from_json(cases[4]);
  ASSERT_EQ(last.statuses.size(), 1u);
  EXPECT_EQ(last.statuses[0].name, "ok");
  EXPECT_EQ(last.statuses[0].qty, 0);
  EXPECT_EQ(last.statuses[0].status, "SAFE");
}

// The record's text is written straight from the update: byte for byte what writing the record's members of
// the key/value form gives, for every shape a status can take.
TEST(CycleUpdateTest, RecordTextIsTheKeyValueFormsText) {
  const CycleUpdate full = full_update();
  std::vector<CycleUpdate> cases = {CycleUpdate{}, full};
  // Each call changes a new copy of the full update, so the changes do not add up from case to
  // case.
  auto with_status = [&](auto change) {
    CycleUpdate u = full;
    change(u.statuses[0]);
    cases.push_back(u);
  };
  // The source group appears with any one of its three fields.
  with_status([](PositionStatus& s) {
    s.price_source.reset();
    s.day_high = 181.5;
  });
  with_status([](PositionStatus& s) { s.prev_close.reset(); });
  with_status([](PositionStatus& s) {
    s.price_source = "";
    s.prev_close.reset();
  });
  // Every optional number set, text that must be escaped or checked, numbers the writer leaves to the
  // library (fractions, huge, negative zero, not finite), a won holding with the default rate.
  with_status([](PositionStatus& s) {
    s.stop_loss_val = -12.5;
    s.trailing_stop_price = 1e17;
    // Negative zero equals zero as a number, so only a comparison of texts can notice a lost sign.
    s.to_sl = -0.0;
    // JSON has no infinity or NaN; the library dumps both as null, and the direct writer has to
    // match.
    s.day_high = std::numeric_limits<double>::infinity();
    s.profit_pct = std::nan("");
    s.name = "삼성전자 \"우\" \\ \t";
    s.status = "TRIGGER";
    s.sl_trig = true;
    s.active = false;
    s.qty = -7;
    s.fx_rate = 1.0;
    s.fx_missing = false;
  });
  // The byte 0xff cannot occur in UTF-8. The dump below replaces it with U+FFFD, where the
  // library's default handler would throw.
  with_status([](PositionStatus& s) { s.name = std::string("bad \xff byte"); });
  CycleUpdate many_unpriced = full;
  many_unpriced.unpriced.push_back(full.unpriced[0]);
  many_unpriced.unpriced[1].position.buy_date = "2023-05-06";
  cases.push_back(many_unpriced);

  for (const CycleUpdate& u : cases) {
    const Json tree = cycle_update_to_json(u);
    Json kept = Json::object();
    // The tree is const, so its operator[] cannot add a missing key: all four must be there.
    // last_priced_at is not copied, so the record text must not hold it either.
    for (const char* key : {"statuses", "risk_summary", "totals", "unpriced"}) kept[key] = tree[key];
    EXPECT_EQ(cycle_update_record_text(u), kept.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace qv

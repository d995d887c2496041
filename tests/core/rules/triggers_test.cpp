/*
 * Checks when the alert predicates fire for a trailing line and a stop loss. A test builds a
 * PositionStatus, fills a MonitorState with what earlier alerts would have stored, freezes the
 * clock where time matters, and asks the predicate. The predicates only read the state, so the
 * tests write the stored peak, times and last status themselves between calls.
 */
#include "core/rules/triggers.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/storage/config.h"

namespace qv {
namespace {

// Seconds default to zero, so only the tests that probe an edge by a single second pass them.
LocalTime at(int y, int mo, int d, int h, int mi, int s = 0) {
  LocalTime t;
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  return t;
}

// Sets no distance and no trigger flag. A test has to switch on the condition it checks, and the
// bare status serves as a position without a trailing line.
PositionStatus status_of(const std::string& ticker = "005930.KS") {
  PositionStatus s;
  s.ticker = ticker;
  s.code = "005930";
  s.market = "KS";
  s.peak_price = 60000;
  s.peak_value = 600000;
  return s;
}

PositionStatus near_trail(double distance) {
  PositionStatus s = status_of();
  s.to_trailing = distance;
  return s;
}

PositionStatus near_sl(double distance) {
  PositionStatus s = status_of();
  s.to_sl = distance;
  return s;
}

// The ticker wins while it is set. Without it the key is code and market joined by a dot, and with
// no market either it is the bare code.
TEST(StateKey, TickerElseCodeAndMarket) {
  PositionStatus s = status_of();
  EXPECT_EQ(_state_key(s), "005930.KS");
  s.ticker.clear();
  EXPECT_EQ(_state_key(s), "005930.KS");
  s.market = "KQ";
  EXPECT_EQ(_state_key(s), "005930.KQ");
  s.market.clear();
  EXPECT_EQ(_state_key(s), "005930");
}

// A trailing alert is tied to the peak it was sent for, not to time: the same peak of 60000 stays
// silent, and a peak of 61000 makes the alert due again.
TEST(ShouldTrailAlert, OncePerPeak) {
  MonitorState state;
  PositionStatus s = status_of();
  s.t_trig = false;
  EXPECT_FALSE(should_trail_alert(s, state));
  s.t_trig = true;
  EXPECT_TRUE(should_trail_alert(s, state));  // first trigger: no alerted peak yet

  state.holding("005930.KS").set(keys::last_alerted_peak_price, 60000.0);
  EXPECT_FALSE(should_trail_alert(s, state));  // still below the line, same peak
  s.peak_price = 61000;                        // a new high, then a fall through the new line
  EXPECT_TRUE(should_trail_alert(s, state));
}

// State stored under the bare code still counts for a position whose key is the ticker. The lookup
// must not rename or copy the entry, because a predicate may not change the state.
TEST(ShouldTrailAlert, ReadsTheCodeEntryWithoutMovingIt) {
  MonitorState state = MonitorState::from_json(Json::parse(R"({"005930": {"last_alerted_peak_price": 60000}})"));
  PositionStatus s = status_of();
  s.t_trig = true;
  EXPECT_FALSE(should_trail_alert(s, state));
  EXPECT_TRUE(state.contains("005930"));
  EXPECT_FALSE(state.contains("005930.KS"));

  // An empty ticker entry also falls back to the code's.
  state.holding("005930.KS");
  EXPECT_FALSE(should_trail_alert(s, state));
}

// The default band runs from just above 0 up to and including 2.0, so 2.0001 is already outside
// it.
TEST(ShouldNearTrail, BandEdges) {
  ScopedFakeTime clock(at(2025, 1, 2, 10, 0));
  MonitorState state;
  Config cfg = default_config();
  EXPECT_TRUE(should_near_trail(near_trail(2.0), state, cfg));  // the band includes its end
  EXPECT_TRUE(should_near_trail(near_trail(0.01), state, cfg));
  EXPECT_FALSE(should_near_trail(near_trail(0.0), state, cfg));  // on the line is a trigger
  EXPECT_FALSE(should_near_trail(near_trail(-1.0), state, cfg));
  EXPECT_FALSE(should_near_trail(near_trail(2.0001), state, cfg));
  EXPECT_FALSE(should_near_trail(status_of(), state, cfg));  // no line at all
}

// The default cooldown is 60 minutes and its end counts as elapsed: 59 min 59 s after 13:00:00 is
// refused, exactly 14:00:00 is due.
TEST(ShouldNearTrail, CooldownEdge) {
  ScopedFakeTime clock(at(2025, 1, 2, 13, 59, 59));
  MonitorState state;
  state.holding("005930.KS").set(keys::last_near_at, std::string("2025-01-02 13:00:00"));
  Config cfg = default_config();
  EXPECT_FALSE(should_near_trail(near_trail(1.5), state, cfg));
  clock.clock().set(from_local(at(2025, 1, 2, 14, 0, 0)));
  EXPECT_TRUE(should_near_trail(near_trail(1.5), state, cfg));
}

// The elapsed time has to include the date. From 23:45 to 00:30 is 45 minutes, while the clock
// times alone would give a negative span.
TEST(ShouldNearTrail, CooldownAcrossMidnight) {
  ScopedFakeTime clock(at(2025, 1, 3, 0, 30));
  MonitorState state;
  state.holding("005930.KS").set(keys::last_near_at, std::string("2025-01-02 23:45:00"));
  Config cfg = default_config();
  EXPECT_FALSE(should_near_trail(near_trail(1.5), state, cfg));  // 45 minutes
  clock.clock().set(from_local(at(2025, 1, 3, 0, 45)));
  EXPECT_TRUE(should_near_trail(near_trail(1.5), state, cfg));
}

TEST(ShouldNearTrail, TransitionOnly) {
  ScopedFakeTime clock(at(2025, 1, 2, 10, 0));
  Config cfg = default_config();
  cfg["near_alert_on_transition_only"] = true;
  // With no cooldown, only the change of status can hold an alert back.
  cfg["near_alert_cooldown_minutes"] = 0;
  MonitorState state;
  // Statuses over five market-open cycles, with last_status written after each as the cycle does.
  const char* statuses[] = {"SAFE", "NEAR", "NEAR", "SAFE", "NEAR"};
  std::vector<bool> due;
  for (const char* now : statuses) {
    PositionStatus s = std::string(now) == "NEAR" ? near_trail(1.0) : status_of();
    due.push_back(should_near_trail(s, state, cfg));
    state.holding("005930.KS").set(keys::last_status, std::string(now));
  }
  // An alert is due where NEAR follows something else, in the second and fifth cycle. The third is
  // NEAR after NEAR, and the SAFE cycles have no trailing distance.
  EXPECT_EQ(due, (std::vector<bool>{false, true, false, false, true}));
}

// The limit is the date, not 24 hours: Tuesday 09:05 is only 23 h 5 min after Monday's alert, yet
// it is due again.
TEST(ShouldSlAlert, OncePerCalendarDay) {
  ScopedFakeTime clock(at(2025, 1, 6, 10, 0));  // a Monday
  MonitorState state;
  PositionStatus s = status_of();
  s.sl_trig = true;
  EXPECT_TRUE(should_sl_alert(s, state));
  state.holding("005930.KS").set(keys::last_sl_at, std::string("2025-01-06 10:00:00"));
  clock.clock().set(from_local(at(2025, 1, 6, 10, 30)));
  EXPECT_FALSE(should_sl_alert(s, state));
  clock.clock().set(from_local(at(2025, 1, 7, 9, 5)));  // Tuesday, still below the line
  EXPECT_TRUE(should_sl_alert(s, state));
  s.sl_trig = false;
  EXPECT_FALSE(should_sl_alert(s, state));
}

TEST(ShouldNearSl, OwnBandAndCooldown) {
  ScopedFakeTime clock(at(2025, 1, 2, 12, 0));
  Config cfg = default_config();
  cfg["stoploss_near_distance_pct"] = 5.0;
  cfg["near_alert_distance_pct"] = 1.0;
  MonitorState state;
  EXPECT_TRUE(should_near_sl(near_sl(4.0), state, cfg));  // outside the status band, inside its own
  EXPECT_FALSE(should_near_sl(near_sl(5.5), state, cfg));
  EXPECT_FALSE(should_near_sl(near_sl(0.0), state, cfg));

  // One second past 09:00:00 puts noon just short of the cooldown. At 12:00:01 exactly 180 minutes
  // have passed, and that counts as elapsed.
  state.holding("005930.KS").set(keys::last_sl_near_at, std::string("2025-01-02 09:00:01"));
  EXPECT_FALSE(should_near_sl(near_sl(4.0), state, cfg));  // 179 min 59 s of 180
  clock.clock().set(from_local(at(2025, 1, 2, 12, 0, 1)));
  EXPECT_TRUE(should_near_sl(near_sl(4.0), state, cfg));

  // Distance and cooldown both still allow the alert here, so the stored NEAR status alone refuses
  // it.
  cfg["near_alert_on_transition_only"] = true;
  state.holding("005930.KS").set(keys::last_status, std::string("NEAR"));
  EXPECT_FALSE(should_near_sl(near_sl(4.0), state, cfg));
}

// A stored time that cannot be read raises an error instead of counting as never alerted or as
// still cooling down. The date must be joined to a time by a space, and a date alone is not
// enough.
TEST(Predicates, StoredTimeInAnotherFormThrows) {
  ScopedFakeTime clock(at(2025, 1, 2, 12, 0));
  Config cfg = default_config();
  for (const char* bad : {"2025/01/02 10:00:00", "2025-01-02T10:00:00", "yesterday", "2025-01-02"}) {
    MonitorState state;
    auto& h = state.holding("005930.KS");
    h.set(keys::last_near_at, std::string(bad));
    h.set(keys::last_sl_near_at, std::string(bad));
    h.set(keys::last_sl_at, std::string(bad));
    // Both distances lie inside their bands and the stop-loss flag is set, so no predicate can
    // answer false without needing the stored time.
    PositionStatus s = status_of();
    s.to_trailing = 1.0;
    s.to_sl = 1.0;
    s.sl_trig = true;
    EXPECT_THROW(should_near_trail(s, state, cfg), std::runtime_error) << bad;
    EXPECT_THROW(should_near_sl(s, state, cfg), std::runtime_error) << bad;
    EXPECT_THROW(should_sl_alert(s, state), std::runtime_error) << bad;
  }
  // A JSON number in place of the text is refused as well.
  MonitorState state = MonitorState::from_json(Json::parse(R"({"005930.KS": {"last_near_at": 1700000000}})"));
  EXPECT_THROW(should_near_trail(near_trail(1.0), state, cfg), std::runtime_error);
}

// Calling holding() on a missing key creates an entry, so a predicate that used it for a lookup
// would leave the state non-empty here.
TEST(Predicates, OnlyRead) {
  ScopedFakeTime clock(at(2025, 1, 2, 12, 0));
  MonitorState state;
  PositionStatus s = near_trail(1.0);
  s.t_trig = true;
  s.sl_trig = true;
  s.to_sl = 1.0;
  Config cfg = default_config();
  should_trail_alert(s, state);
  should_near_trail(s, state, cfg);
  should_sl_alert(s, state);
  should_near_sl(s, state, cfg);
  EXPECT_TRUE(state.empty());
}

}  // namespace
}  // namespace qv

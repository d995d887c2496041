// Phase 13: the per-holding alerts, their order, delivery, de-duplication and deactivation.
#include "core/alerts/webhook.h"
#include "core/base/text.h"
#include "core/monitor/cycle_fixture.h"
#include "support/write_fault_guard.h"

namespace qv::test {
namespace {

// Adds a one-holding setup and a reader for its stored entry to the shared cycle fixture. The
// tests set a price and a time, call run(), then compare what was attempted (sent_), what was
// delivered (alerts_) and what was stored.
class AlertsCycleTest : public CycleTest {
 protected:
  // One holding of 10 shares with a known peak, already initialised.
  void one_holding(double buy, double peak, double stop = 0.08, double trailing = 0.1) {
    // holding() takes the trailing distance before the stop distance, the reverse of this helper's
    // own parameters. Both are doubles, so swapping them would compile without complaint.
    holdings({holding("005930", "KS", 10, buy, trailing, stop)});
    MonitorState st;
    // A peak of 0 leaves the stored peak unset although initialisation is marked as done. The
    // tests that pass 0 expect no trailing alert.
    if (peak > 0) st.holding("005930.KS").set(keys::peak_price, peak);
    st.holding("005930.KS").set(keys::peak_init_done, true);
    save_state(st, nullptr);
  }
  // Reads the state afresh on each call and returns a reference into st_. The next call replaces
  // st_, so don't hold the reference across calls.
  const HoldingState& e() {
    st_ = state();
    const HoldingState* h = st_.find_holding("005930.KS");
    if (!h) {
      ADD_FAILURE() << "no entry";
      // The fatal ASSERT macros cannot be used in a function that returns a value, so a missing
      // entry records a failure and hands back an empty static one to keep the reference valid.
      static HoldingState none;
      return none;
    }
    return *h;
  }
  MonitorState st_;
};

TEST_F(AlertsCycleTest, MarketClosedTouchesNoEntry) {
  one_holding(10000, 10500);
  // At 9,000 the price is under the stop line of 9,200 and 10 % below the previous close, so only
  // the hour can explain the silence.
  prices_["005930.KS"] = price_ok(9000, 10000.0);
  at("2024-01-15 17:00:00");
  run();
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(e().has(keys::last_price));
  EXPECT_FALSE(e().has(keys::last_status));
  EXPECT_FALSE(e().has(keys::intra_anchor_price));
}

TEST_F(AlertsCycleTest, StopLossAndTrailingTriggerInOneCycle) {
  one_holding(10000, 10500);  // trailing line 9,450, stop line 9,200
  prices_["005930.KS"] = price_ok(9000, std::nullopt, std::nullopt, "yahoo_rest:query1");
  at("2024-01-15 10:00:00");
  run();
  EXPECT_EQ(sent_types(), (std::vector<std::string>{"stop_trigger", "trail_trigger"}));
  ASSERT_EQ(alerts_.size(), 2u);
  EXPECT_EQ(alerts_[0].type, "StopLossTrigger");
  EXPECT_EQ(alerts_[0].level, "TRIGGER");
  EXPECT_EQ(alerts_[1].type, "TrailStopTrigger");
  EXPECT_EQ(alerts_[1].code, "005930");
  auto list = load_positions();
  ASSERT_EQ(list.size(), 1u);
  // The delivered trigger has switched the holding off; tests that need it to stay active set
  // auto_disable_on_alert to false.
  EXPECT_FALSE(list[0].active);
  EXPECT_EQ(e().get(keys::last_sl_at), "2024-01-15 10:00:00");
  EXPECT_EQ(e().get(keys::last_alerted_peak_price), 10500.0);
  // This is the peak value of the whole holding, 10,500 × 10 shares, while the key checked above
  // it holds the price per share.
  EXPECT_EQ(e().get(keys::last_alerted_peak), 105000.0);
  EXPECT_EQ(e().get(keys::last_price), 9000.0);
  EXPECT_EQ(e().get(keys::last_price_at), "2024-01-15 10:00:00");
  EXPECT_EQ(e().get(keys::last_source), "yahoo_rest:query1");
  EXPECT_EQ(e().get(keys::last_status), "TRIGGER");
  // The alert data of a line alert carries the lines and the cycle's risk.
  EXPECT_EQ(sent_[1].data["trail_price"], Json(*updates_[0].statuses[0].trailing_stop_price));
  EXPECT_EQ(sent_[1].data["stop_price"], Json(9200.0));
  EXPECT_EQ(sent_[1].data["risk_level"], Json(updates_[0].risk.level));
}

TEST_F(AlertsCycleTest, TrailingTriggerIsNotRepeatedAtTheSamePeak) {
  // With the automatic switch-off left on, the second cycle would be quiet because the holding is
  // inactive. Turning it off leaves the unchanged peak as the reason.
  config({{"auto_disable_on_alert", false}});
  one_holding(10000, 12000);  // peak profit 20 %: distance 7 %, line 11,160
  prices_["005930.KS"] = price_ok(11000);
  at("2024-01-15 10:00:00");
  run();
  EXPECT_EQ(sent_types(), std::vector<std::string>{"trail_trigger"});
  EXPECT_TRUE(load_positions()[0].active);
  at("2024-01-15 10:30:00");
  run();
  // The records are not cleared between the cycles, so a list that still has one entry means the
  // second cycle added nothing.
  EXPECT_EQ(sent_types(), std::vector<std::string>{"trail_trigger"});
}

TEST_F(AlertsCycleTest, FailingWebhooksRetryTriggerAndTakeProfit) {
  // No channel accepts, so alerts are attempted and appear in sent_ but never reach alerts_.
  accept_ = 0;
  one_holding(10000, 16000);  // profit 45 %, peak profit 60 %: distance 5 %, line 15,200
  // A profit of 45 % passes the 20 and 35 levels but not 50, hence two take-profit alerts. The
  // price is also under the trailing line.
  prices_["005930.KS"] = price_ok(14500);
  at("2024-01-15 10:00:00");
  run();
  const std::vector<std::string> all{"take_profit", "take_profit", "trail_trigger"};
  EXPECT_EQ(sent_types(), all);
  EXPECT_TRUE(alerts_.empty());
  // Kept only as records of the failure, once each.
  auto undelivered = load_history(10);
  ASSERT_EQ(undelivered.size(), 3u);
  for (const auto& h : undelivered) EXPECT_TRUE(h.undelivered()) << h.type;
  // An undelivered trigger must leave the holding active and set no fired marks, otherwise the
  // next cycle would not try again.
  EXPECT_TRUE(load_positions()[0].active);
  EXPECT_FALSE(e().tp_fired_has("20"));
  EXPECT_FALSE(e().tp_fired_has("35"));
  EXPECT_FALSE(e().has(keys::last_alerted_peak_price));
  clear_records();
  at("2024-01-15 10:30:00");
  run();
  EXPECT_EQ(sent_types(), all);
  EXPECT_EQ(load_history(10).size(), 3u);  // the same failures again the same day: no new record
  // Delivered at last: recorded, and not sent again.
  accept_ = 1;
  clear_records();
  at("2024-01-15 11:00:00");
  run();
  EXPECT_EQ(sent_types(), all);
  EXPECT_EQ(e().tp_fired_at("20"), "2024-01-15 11:00:00");
  EXPECT_EQ(e().tp_fired_at("35"), "2024-01-15 11:00:00");
  auto history = load_history(10);
  // Three failure records plus three deliveries make six. The newest come first, so indexes 0 to 2
  // are the deliveries.
  ASSERT_EQ(history.size(), 6u);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(history[i].undelivered()) << history[i].type;
  clear_records();
  at("2024-01-15 11:30:00");
  run();
  EXPECT_TRUE(sent_.empty());
}

// The window notifies of what the cycle raised, so a user without a channel that accepts is told too.
TEST_F(AlertsCycleTest, RaisedAlertsReachTheOwnerWhetherDeliveredOrNot) {
  std::vector<std::pair<std::string, AlertEvent>> raised;
  cb_.on_raised = [&](const std::string& type, const AlertEvent& e) { raised.emplace_back(type, e); };
  for (int accept : {0, 1}) {
    SCOPED_TRACE(accept);
    raised.clear();
    clear_records();
    accept_ = accept;
    // Rebuilding the holding and its state, together with the later date below, keeps the first
    // round from suppressing alerts in the second.
    one_holding(10000, 10500);
    prices_["005930.KS"] = price_ok(9000);
    at(accept ? "2024-01-16 10:00:00" : "2024-01-15 10:00:00");
    run();
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].first, "stop_trigger");
    EXPECT_EQ(raised[1].first, "trail_trigger");
    EXPECT_EQ(raised[1].second.code, "005930");
    EXPECT_EQ(raised[1].second.level, "TRIGGER");
    EXPECT_EQ(raised[1].second.message, sent_[1].message);
    // Only delivery differs between the rounds: the callback gets both alerts each time, while
    // alerts_ stays empty when nothing accepts.
    EXPECT_EQ(alerts_.size(), accept ? 2u : 0u);
  }
}

TEST_F(AlertsCycleTest, ThreeTakeProfitLevelsInOrder) {
  one_holding(10000, 0);
  prices_["005930.KS"] = price_ok(15500);  // +55 %
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_types(), (std::vector<std::string>{"take_profit", "take_profit", "take_profit"}));
  // One cycle passes all three levels, and they must go out from lowest to highest. The suggested
  // sales add up to 100 %.
  const double levels[] = {20, 35, 50}, sells[] = {30, 30, 40};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sent_[i].data["profit_pct"], Json(levels[i]));
    EXPECT_EQ(sent_[i].data["suggest_sell_pct"], Json(sells[i]));
    EXPECT_EQ(alerts_[i].type, "TakeProfitSuggestion");
    EXPECT_EQ(alerts_[i].level, "SUMMARY");
  }
  const auto fired = e().tp_fired_all();
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[0].first, "20");
  EXPECT_EQ(fired[2].first, "50");
  clear_records();
  // The price is unchanged and still above every level, so the stored marks are what keep this
  // cycle quiet.
  at("2024-01-15 10:30:00");
  run();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AlertsCycleTest, TakeProfitLevelKeyIsTruncatedAndBadLevelsAreSkipped) {
  // The first entry has a profit that is not a number and the second is not an object. Both are
  // passed over without stopping the third, whose 20.5 is stored under the key "20".
  config({{"take_profit_levels", Json::array({Json{{"profit_pct", "abc"}, {"suggest_sell_pct", 10}}, Json(5),
                                              Json{{"profit_pct", 20.5}, {"suggest_sell_pct", 25}}})}});
  one_holding(10000, 0);
  prices_["005930.KS"] = price_ok(12100);  // +21 %
  at("2024-01-15 10:00:00");
  run();
  EXPECT_EQ(sent_types(), std::vector<std::string>{"take_profit"});
  EXPECT_TRUE(e().tp_fired_has("20"));
}

TEST_F(AlertsCycleTest, CrashAgainstPreviousCloseThenCooldown) {
  one_holding(10000, 0);
  // 9,450 is 5.5 % below the previous close but still above the stop line of 9,200, so the crash
  // alert comes alone.
  prices_["005930.KS"] = price_ok(9450, 10000.0);
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_types(), std::vector<std::string>{"crash"});
  EXPECT_EQ(sent_[0].data["prev_close"], Json(10000.0));
  EXPECT_NEAR(sent_[0].data["change_pct"].get<double>(), -5.5, 1e-9);
  EXPECT_EQ(alerts_[0].type, "CrashAlert");
  EXPECT_EQ(alerts_[0].level, "NEAR");
  EXPECT_EQ(e().get(keys::last_crash_at), "2024-01-15 10:00:00");
  clear_records();
  at("2024-01-15 10:30:00");
  run();
  EXPECT_TRUE(sent_.empty());
  at("2024-01-15 12:00:00");  // 120 minutes later, inclusive
  run();
  EXPECT_EQ(sent_types(), std::vector<std::string>{"crash"});
}

TEST_F(AlertsCycleTest, CrashAgainstIntradayAnchor) {
  one_holding(10000, 10000);
  MonitorState st = state();
  st.holding("005930.KS").set(keys::intra_anchor_price, 10000.0);
  st.holding("005930.KS").set(keys::intra_anchor_at, std::string("2024-01-15 10:00:00"));
  save_state(st, nullptr);
  // No previous close is given, so the drop can only be measured from the anchor: 9,690 against
  // 10,000 is -3.1 %.
  prices_["005930.KS"] = price_ok(9690);
  at("2024-01-15 10:10:00");
  run();
  ASSERT_EQ(sent_types(), std::vector<std::string>{"crash"});
  // In this case prev_close carries the anchor price, not a real previous close.
  EXPECT_EQ(sent_[0].data["prev_close"], Json(10000.0));
  EXPECT_NEAR(sent_[0].data["change_pct"].get<double>(), -3.1, 1e-9);
  EXPECT_EQ(e().get(keys::intra_anchor_price), 10000.0);  // younger than the window: kept
}

TEST_F(AlertsCycleTest, StaleAnchorIsRenewedAndDoesNotFire) {
  one_holding(10000, 10000);
  MonitorState st = state();
  st.holding("005930.KS").set(keys::intra_anchor_price, 10000.0);
  // Price and anchor match the test before; only the age differs, 30 minutes instead of 10. The
  // old anchor is replaced by the current price, so no drop is left to report.
  st.holding("005930.KS").set(keys::intra_anchor_at, std::string("2024-01-15 09:30:00"));
  save_state(st, nullptr);
  prices_["005930.KS"] = price_ok(9690);
  at("2024-01-15 10:00:00");
  run();
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(e().get(keys::intra_anchor_price), 9690.0);
  EXPECT_EQ(e().get(keys::intra_anchor_at), "2024-01-15 10:00:00");
}

TEST_F(AlertsCycleTest, GoalPriceOncePerDay) {
  // At 80,000 the profit is about 14 %, below the first take-profit level, and the price equals
  // the peak, so only the goal can raise an alert.
  one_holding(70000, 80000);
  {
    // The inner block destroys the DB object before the cycle starts.
    DB db;
    db.set_goal("005930.KS", 80000, "half", true);
  }
  // The price equals the goal exactly, so reaching it is enough; it need not be exceeded.
  prices_["005930.KS"] = price_ok(80000);
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_types(), std::vector<std::string>{"goal_reached"});
  EXPECT_EQ(sent_[0].data["goal_price"], Json(80000.0));
  EXPECT_EQ(sent_[0].data["goal_memo"], Json("half"));
  EXPECT_EQ(alerts_[0].type, "GoalReached");
  at("2024-01-15 14:00:00");
  run();
  EXPECT_EQ(sent_.size(), 1u);
  // The price has not moved. A new date alone makes the goal due again.
  at("2024-01-16 10:00:00");
  run();
  EXPECT_EQ(sent_types(), (std::vector<std::string>{"goal_reached", "goal_reached"}));
}

TEST_F(AlertsCycleTest, InactiveGoalIsQuiet) {
  one_holding(70000, 80000);
  {
    DB db;
    db.set_goal("005930.KS", 80000, "", false);
  }
  // The price is above the goal, so the inactive flag is what keeps this quiet.
  prices_["005930.KS"] = price_ok(81000);
  at("2024-01-15 10:00:00");
  run();
  EXPECT_TRUE(sent_.empty());
}

TEST_F(AlertsCycleTest, TrailingNearThenCooldown) {
  one_holding(50000, 60000);  // line 55,800
  // The price is about 1.25 % above the trailing line: close enough for a warning, but not a
  // trigger.
  prices_["005930.KS"] = price_ok(56500);
  at("2024-01-15 10:00:00");
  run();
  EXPECT_EQ(sent_types(), std::vector<std::string>{"trail_near"});
  EXPECT_EQ(alerts_[0].type, "TrailStopNear");
  EXPECT_EQ(e().get(keys::last_near_at), "2024-01-15 10:00:00");
  EXPECT_EQ(e().get(keys::last_status), "NEAR");
  at("2024-01-15 10:30:00");
  run();
  EXPECT_EQ(sent_.size(), 1u);
  // Thirty minutes after the warning was too soon, but a full sixty is enough for a second one.
  at("2024-01-15 11:00:00");
  run();
  EXPECT_EQ(sent_.size(), 2u);
}

// The channel presets of the two near alerts read the distance to the line as {near_pct:.2f}.
TEST_F(AlertsCycleTest, NearAlertsPassTheirDistanceAsNearPct) {
  struct Case {
    const char* type;
    double peak, stop, price;
    // A pointer to member lets each row name the status field its near_pct must equal.
    std::optional<double> PositionStatus::*distance;
  };
  for (const Case& k : {Case{"trail_near", 60000, 0.08, 56500, &PositionStatus::to_trailing},  // trail 55,800
                        Case{"stop_near", 50000, 0.05, 48000, &PositionStatus::to_sl}}) {      // stop 47,500
    SCOPED_TRACE(k.type);
    // The checks below read index 0 of the records as this round's result, so the previous round's
    // must be gone first.
    clear_records();
    one_holding(50000, k.peak, k.stop);
    prices_["005930.KS"] = price_ok(k.price);
    at("2024-01-15 10:00:00");
    run();
    ASSERT_EQ(sent_types(), std::vector<std::string>{k.type});
    const auto& distance = updates_[0].statuses[0].*k.distance;
    ASSERT_TRUE(distance.has_value());
    ASSERT_TRUE(sent_[0].data.contains("near_pct"));
    EXPECT_DOUBLE_EQ(sent_[0].data["near_pct"].get<double>(), *distance);
    EXPECT_EQ(_format_safe("여유 {near_pct:.2f}%", sent_[0].data), "여유 " + fmt_dec2(*distance) + "%");
  }
}

// Alerts other than the two near ones carry no near_pct.
TEST_F(AlertsCycleTest, TriggerCarriesNoNearPct) {
  one_holding(10000, 12000);
  prices_["005930.KS"] = price_ok(11000);
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_types(), std::vector<std::string>{"trail_trigger"});
  EXPECT_FALSE(sent_[0].data.contains("near_pct"));
}

TEST_F(AlertsCycleTest, TemplateShowsTrailLineAndRiskLevel) {
  config({{"message_templates_enabled", true},
          {"message_templates", {{"trail_trigger", "{name}: {trail_price} / {risk_level}"}}},
          {"auto_disable_on_alert", false}});
  one_holding(10000, 12000);
  prices_["005930.KS"] = price_ok(11000);
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_.size(), 1u);
  const auto& s = updates_[0].statuses[0];
  // The expected price goes through the same JSON-to-text conversion instead of a typed literal,
  // so the check does not depend on how the number is rounded.
  EXPECT_EQ(sent_[0].message,
            "Stock 005930: " + to_text(Json(*s.trailing_stop_price)) + " / " + updates_[0].risk.level);
  EXPECT_EQ(alerts_[0].message, sent_[0].message);
}

TEST_F(AlertsCycleTest, UnreadableStoredTimeEndsTheCycleBeforeTheSave) {
  one_holding(50000, 60000);
  MonitorState st = state();
  // This text cannot be read as a time. The price below lies in the near zone, so the cycle has to
  // consult it for the cooldown.
  st.holding("005930.KS").set(keys::last_near_at, std::string("yesterday"));
  save_state(st, nullptr);
  prices_["005930.KS"] = price_ok(56500);
  at("2024-01-15 10:00:00");
  EXPECT_ANY_THROW(run());
  // The missing last price shows that the failed cycle stored nothing for this holding, not even
  // values unrelated to the bad time.
  EXPECT_FALSE(e().has(keys::last_price));
}

// A full disk: every due alert still goes out, each store's failure is logged once per cycle with its
// reason, and the running process remembers what it sent, so the next cycle sends none of them again.
TEST_F(AlertsCycleTest, AFullDiskHoldsBackNoAlertAndRepeatsNone) {
  one_holding(10000, 10500);  // trailing line 9,450, stop line 9,200
  // The previous close adds a 10 % drop to the two crossed lines, which makes three alerts due at
  // once.
  prices_["005930.KS"] = price_ok(9000, 10000.0);
  const std::string history_failed = "[WARN] The alert history could not be written: ";
  const std::string state_failed = "[WARN] The monitoring state could not be written; ";
  auto lines = [&](const std::string& prefix) {
    std::vector<std::string> out;
    // The log is read under its mutex, so don't call this helper while already holding mu_.
    std::lock_guard lk(mu_);
    for (const auto& l : logs_)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  };
  {
    // The holding and state were written before this point. From here to the end of the block
    // writes fail, which covers two whole cycles.
    ScopedWriteFault full;
    at("2024-01-15 10:00:00");
    run();
    EXPECT_EQ(sent_types(), (std::vector<std::string>{"crash", "stop_trigger", "trail_trigger"}));
    EXPECT_EQ(alerts_.size(), 3u);
    const auto history = lines(history_failed);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_NE(history[0].find("No space left on device"), std::string::npos) << history[0];
    EXPECT_EQ(lines("[WARN] Switching the holding off after its alert could not be written: ").size(), 1u);
    const auto state = lines(state_failed);
    ASSERT_EQ(state.size(), 1u);
    EXPECT_NE(state[0].find("No space left on device"), std::string::npos) << state[0];

    clear_records();
    at("2024-01-15 10:30:00");
    run();
    // Switching the holding off failed as well, so this silence depends on the marks kept in
    // memory.
    EXPECT_TRUE(sent_.empty()) << sent_types().size();
    EXPECT_EQ(lines(state_failed).size(), 1u);
  }
  clear_records();
  // Writing works again, and this cycle must store the remembered marks. The times checked below
  // are therefore those of the first alerts, 10:00, not 10:40.
  at("2024-01-15 10:40:00");
  run();
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(lines(state_failed).empty());
  EXPECT_FALSE(state_unsaved());
  EXPECT_EQ(e().get(keys::last_crash_at), "2024-01-15 10:00:00");
  EXPECT_EQ(e().get(keys::last_sl_at), "2024-01-15 10:00:00");
}

// A state reset clears what the process remembered: the alerts are due again.
TEST_F(AlertsCycleTest, AStateResetClearsTheRememberedAlertsOfAFullDisk) {
  one_holding(10000, 10500);
  prices_["005930.KS"] = price_ok(9000, 10000.0);
  // The fault lasts for the whole test, so the marks of the sent alerts exist only in the process.
  ScopedWriteFault full;
  at("2024-01-15 10:00:00");
  run();
  ASSERT_EQ(sent_.size(), 3u);
  reset_state(nullptr);
  clear_records();
  // This is well inside the 120-minute crash cooldown, and the price is the same. Without the
  // reset the cycle would be silent, as in the test before.
  at("2024-01-15 10:30:00");
  run();
  EXPECT_FALSE(sent_.empty());
}

}  // namespace
}  // namespace qv::test

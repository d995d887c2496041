// A cycle hands its state document to the next one (see retire_state): whatever changed the stored state
// between or during cycles must be in what the next cycle works on and saves.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json_build.h"
#include "core/monitor/state_edits.h"
#include "core/storage/db.h"
#include "cycle_fixture.h"
#include "support/write_fault_guard.h"

namespace qv::test {
namespace {

class CycleStateHandoverTest : public CycleTest {
 protected:
  void SetUp() override {
    CycleTest::SetUp();
    at("2024-01-15 10:00:00");  // a Monday, market open
    holdings({holding("005930", "KS", 10, 1000)});
    prices_["005930.KS"] = price_ok(1100);
  }

  // The stored state as the database holds it, read without load_state (which would take the retired
  // document itself).
  MonitorState stored() {
    const auto text = DB::open_file(fs_path(portfolio_dir()) / "quorvane.db").get_state_text(STATE_ALL_KEY);
    if (!text) return {};
    return MonitorState::from_json(parse_json_linear(*text).value_or(Json::object()));
  }
  static std::optional<double> mark(const MonitorState& st) { return st.get(keys::_update_last_check_ts); }
  static void set_mark(MonitorState& st, double v) { st.set(keys::_update_last_check_ts, v); }
};

// Each case changes the state between the second and the third cycle (or during the third); the third
// cycle's save must keep that change. The second cycle takes the first one's document, the third the
// second's unless the change made it stale.
TEST_F(CycleStateHandoverTest, ChangesBetweenCyclesReachTheNextCycle) {
  struct Case {
    const char* name;
    std::function<void()> between;
    std::optional<double> expected_mark;
  };
  const Config cfg = load_config();
  const std::vector<Case> cases = {
      {"nothing", [] {}, 1.0},
      {"an edit from the window",
       [&] { EXPECT_TRUE(edit_state([](MonitorState& st) { set_mark(st, 2.0); }, &cfg)); }, 2.0},
      {"the window's peak reset",
       [&] {
         EXPECT_TRUE(edit_state(
             [](MonitorState& st) {
               st.holding("005930.KS").erase(keys::peak_init_done);
               set_mark(st, 3.0);
             },
             &cfg));
       },
       3.0},
      {"a state reset", [&] { EXPECT_TRUE(rewrite_state([&] { reset_state(&cfg); }, &cfg)); }, std::nullopt},
      {"another process",
       [&] {
         const pid_t pid = fork();
         if (pid == 0) {
           MonitorState st = stored();
           set_mark(st, 4.0);
           save_state(st);
           _exit(0);
         }
         int status = 1;
         waitpid(pid, &status, 0);
         EXPECT_EQ(status, 0);
       },
       4.0},
      {"a restore",
       [&] {
         EXPECT_TRUE(rewrite_state(
             [&] {
               MonitorState st;
               set_mark(st, 5.0);
               DB::open_file(fs_path(portfolio_dir()) / "quorvane.db")
                   .set_state_text(STATE_ALL_KEY, st.to_text(-1));
             },
             &cfg));
       },
       5.0},
      {"a save no store took",
       [&] {
         ScopedWriteFault full;
         at("2024-01-15 10:05:00");
         run();                                                          // its state stays in memory
         edit_state([](MonitorState& st) { set_mark(st, 6.0); }, &cfg);  // refused: nothing to save it to
       },
       1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_state();
    {
      MonitorState st;
      set_mark(st, 1.0);
      save_state(st);
    }
    at("2024-01-15 10:00:00");
    run();
    at("2024-01-15 10:01:00");
    run();
    c.between();
    at("2024-01-15 10:10:00");
    run();
    const MonitorState after = stored();
    EXPECT_EQ(mark(after), c.expected_mark);
    const HoldingState* e = after.find_holding("005930.KS");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get(keys::last_price_at), "2024-01-15 10:10:00");
    EXPECT_FALSE(state_unsaved());
  }
}

// An edit made while a cycle runs (its copy open) reaches that cycle's save and the next cycle.
TEST_F(CycleStateHandoverTest, AnEditDuringACycleReachesItsSaveAndTheNext) {
  const Config cfg = load_config();
  run();
  at("2024-01-15 10:01:00");
  run();
  bool edited = false;
  cycle::Deps d = deps();
  d.get_price_detail = [&](const std::string&) {
    if (!edited) edited = edit_state([](MonitorState& st) { set_mark(st, 7.0); }, &cfg);
    return price_ok(1200);
  };
  at("2024-01-15 10:02:00");
  run_cycle(cb_, d);
  EXPECT_TRUE(edited);
  EXPECT_EQ(mark(stored()), 7.0);
  at("2024-01-15 10:03:00");
  run();
  EXPECT_EQ(mark(stored()), 7.0);
  EXPECT_EQ(stored().find_holding("005930.KS")->get(keys::last_price), 1100.0);
}

// A switch to another portfolio between cycles: each portfolio's cycle works on its own state.
TEST_F(CycleStateHandoverTest, APortfolioSwitchBetweenCyclesKeepsEachPortfoliosState) {
  run();
  at("2024-01-15 10:01:00");
  run();
  set_current_portfolio("ISA");
  save_config(load_config());
  holdings({holding("000660", "KS", 5, 1000)});
  prices_["000660.KS"] = price_ok(900);
  at("2024-01-15 10:02:00");
  run();
  MonitorState isa = stored();
  EXPECT_EQ(isa.find_holding("005930.KS"), nullptr);
  ASSERT_NE(isa.find_holding("000660.KS"), nullptr);
  set_current_portfolio("default");
  at("2024-01-15 10:03:00");
  run();
  const MonitorState back = stored();
  EXPECT_EQ(back.find_holding("000660.KS"), nullptr);
  ASSERT_NE(back.find_holding("005930.KS"), nullptr);
  EXPECT_EQ(back.find_holding("005930.KS")->get(keys::last_price_at), "2024-01-15 10:03:00");
}

}  // namespace
}  // namespace qv::test

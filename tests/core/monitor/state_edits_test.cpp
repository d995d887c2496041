#include "core/monitor/state_edits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cycle_fixture.h"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// A price source that holds every look-up until the test lets it answer, so a cycle stays open between
// loading its copy of the state and saving it.
class SlowPrices {
 public:
  PriceResult get(double price) {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(lk, 30s, [&] { return released_; });
    return price_ok(price);
  }
  bool wait_for_caller() {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return waiting_ > 0; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

void store_peak(const std::string& ticker, double peak, bool done) {
  MonitorState st;
  HoldingState& e = st.holding(ticker);
  e.set(keys::peak_price, peak);
  e.set(keys::peak_init_done, done);
  save_state(st);
}

class StateEditsTest : public CycleTest {
 protected:
  void SetUp() override {
    CycleTest::SetUp();
    at("2024-01-15 10:00:00");  // a Monday, market open
    cfg_ = load_config();
  }
  Config cfg_;
};

TEST_F(StateEditsTest, EditReachesStorageAndEveryOpenCopy) {
  store_peak("005930.KS", 100, true);
  auto a = open_live_state(cfg_);
  auto b = open_live_state(cfg_);
  a->with([](MonitorState& st) { st.holding("000660.KS").set(keys::last_price, 7.0); });

  ASSERT_TRUE(
      edit_state([](MonitorState& st) { st.holding("005930.KS").erase(keys::peak_init_done); }, &cfg_));

  for (const auto& doc : {a, b}) {
    MonitorState st = doc->snapshot();
    EXPECT_FALSE(st.find_holding("005930.KS")->has(keys::peak_init_done));
    EXPECT_EQ(st.find_holding("005930.KS")->get(keys::peak_price), 100.0);
  }
  // The copy keeps what its cycle did meanwhile.
  EXPECT_EQ(a->snapshot().find_holding("000660.KS")->get(keys::last_price), 7.0);
  EXPECT_FALSE(state().find_holding("005930.KS")->has(keys::peak_init_done));

  // The copy's own save now writes the edit, not the value it loaded.
  save_live_state(*a, cfg_);
  EXPECT_FALSE(state().find_holding("005930.KS")->has(keys::peak_init_done));
  EXPECT_EQ(state().find_holding("000660.KS")->get(keys::last_price), 7.0);
}

TEST_F(StateEditsTest, CopiesAreForgottenWhenNoOneHoldsThem) {
  auto a = open_live_state(cfg_);
  {
    auto b = open_live_state(cfg_);
    EXPECT_EQ(open_state_count(), 2u);
  }
  EXPECT_EQ(open_state_count(), 1u);
  a.reset();
  EXPECT_EQ(open_state_count(), 0u);
  EXPECT_TRUE(edit_state([](MonitorState& st) { st.holding("X").set(keys::last_price, 1.0); }, &cfg_));
  EXPECT_EQ(state().find_holding("X")->get(keys::last_price), 1.0);
}

TEST_F(StateEditsTest, CopyOfAnotherPortfolioIsLeftAlone) {
  store_peak("005930.KS", 100, true);
  auto default_copy = open_live_state(cfg_);
  set_current_portfolio("second");
  EXPECT_EQ(open_state_count(), 0u);
  store_peak("005930.KS", 300, true);
  ASSERT_TRUE(edit_state([](MonitorState& st) { st.holding("005930.KS").set(keys::peak_price, 5.0); }));
  EXPECT_EQ(state().find_holding("005930.KS")->get(keys::peak_price), 5.0);
  EXPECT_EQ(default_copy->snapshot().find_holding("005930.KS")->get(keys::peak_price), 100.0);
  set_current_portfolio("default");
  EXPECT_EQ(state().find_holding("005930.KS")->get(keys::peak_price), 100.0);
}

TEST_F(StateEditsTest, RewriteGivesEveryOpenCopyTheStoredState) {
  store_peak("005930.KS", 100, true);
  auto copy = open_live_state(cfg_);
  ASSERT_TRUE(rewrite_state([&] { reset_state(&cfg_); }, &cfg_));
  EXPECT_TRUE(copy->snapshot().empty());
  EXPECT_TRUE(state().empty());

  // A write that fails half-way: the copies take what it left stored.
  EXPECT_FALSE(rewrite_state(
      [] {
        store_peak("000660.KS", 9, true);
        throw std::runtime_error("disk full");
      },
      &cfg_));
  EXPECT_EQ(copy->snapshot().find_holding("000660.KS")->get(keys::peak_price), 9.0);
}

// A cycle loads the state, waits on a slow price look-up while the window changes the state, then saves.
struct HeldCycleCase {
  const char* name;
  std::function<void(const Config&)> change;  // made while the cycle waits
  double expect_peak;                         // stored after the cycle
  bool expect_init_done;
  friend void PrintTo(const HeldCycleCase& c, std::ostream* os) { *os << c.name; }
};

class StateEditsHeldCycleTest : public StateEditsTest, public ::testing::WithParamInterface<HeldCycleCase> {};

TEST_P(StateEditsHeldCycleTest, ChangeMadeDuringACycleSurvivesItsSave) {
  const HeldCycleCase& tc = GetParam();
  holdings({holding("005930", "KS", 10, 50)});
  store_peak("005930.KS", 100, true);

  SlowPrices slow;
  cycle::Deps d = deps();
  d.get_price_detail = [&](const std::string&) { return slow.get(55); };
  std::thread cycle_thread([&] { run_cycle(cb_, d); });
  ASSERT_TRUE(slow.wait_for_caller());

  tc.change(cfg_);
  slow.release();
  cycle_thread.join();
  ASSERT_TRUE(_wait_peak_tasks(10s));

  const MonitorState stored = state();
  const HoldingState* e = stored.find_holding("005930.KS");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->get_or(keys::peak_price, 0.0), tc.expect_peak);
  EXPECT_EQ(e->get_or(keys::peak_init_done, false), tc.expect_init_done);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, StateEditsHeldCycleTest,
    ::testing::Values(
        // A peak reset: the cycle's price 55 is below the reset peak, and no history is at hand to mark it
        // done.
        HeldCycleCase{"peak_reset",
                      [](const Config& cfg) {
                        edit_state(
                            [](MonitorState& st) {
                              HoldingState& e = st.holding("005930.KS");
                              e.set(keys::peak_price, 60.0);
                              e.set(keys::peak_init_done, false);
                            },
                            &cfg);
                      },
                      60.0, false},
        // A state reset: the old peak of 100 is gone; the cycle starts the entry afresh from its price.
        HeldCycleCase{"state_reset",
                      [](const Config& cfg) { rewrite_state([&] { reset_state(&cfg); }, &cfg); }, 55.0,
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::test

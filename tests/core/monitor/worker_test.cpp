#include "core/monitor/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "support/test_support.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Collects log lines from the worker thread.
struct LogSink {
  std::mutex mu;
  std::vector<std::string> lines;
  Worker::LogCallback fn() {
    return [this](const std::string& s) {
      std::lock_guard lk(mu);
      lines.push_back(s);
    };
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lk(mu);
    return lines;
  }
  int count(const std::string& s) {
    std::lock_guard lk(mu);
    int n = 0;
    for (auto& l : lines) n += l == s;
    return n;
  }
};

LocalTime at(const char* ts) {
  LocalTime lt;
  EXPECT_TRUE(parse_timestamp(ts, lt));
  return lt;
}

// Real time is used only to bound how long a test may hang; the countdown runs on fake time.
bool eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 5000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { set_language("en"); }
  void TearDown() override { set_language("ko"); }
};

TEST_F(WorkerTest, NewWorkerIsStoppedWithZeroCountdown) {
  Worker w;
  EXPECT_EQ(w.next_sec(), 0);
  EXPECT_FALSE(w.running());
  EXPECT_TRUE(w.wait(0ms));
  w.stop();  // harmless before start
}

TEST_F(WorkerTest, CountdownWaitsOneSecondStepsAndEndsAtZero) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  Worker w;
  w._countdown(5);
  EXPECT_EQ(fake.clock().wait_count(), 5);
  EXPECT_EQ(fake.clock().waited(), 5s);
  EXPECT_EQ(w.next_sec(), 0);
  EXPECT_EQ(format_timestamp(local_now()), "2024-01-15 10:00:05");
}

TEST_F(WorkerTest, CountdownOfZeroDoesNotWait) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  Worker w;
  w._countdown(0);
  EXPECT_EQ(fake.clock().wait_count(), 0);
}

TEST_F(WorkerTest, StopDuringFirstCountdownEndsThreadAndLogsStartOnce) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  LogSink log;
  std::atomic<int> cycles{0};
  std::atomic<int> seen_next{-1};
  Worker w({}, {}, log.fn());
  w.set_cycle([&](const CycleCallbacks&) {
    ++cycles;
    return 1000000000;  // a countdown far longer than the test
  });
  w.start();
  ASSERT_TRUE(eventually([&] { return w.next_sec() > 0 && w.next_sec() < 1000000000; }));
  seen_next = w.next_sec();
  w.stop();
  ASSERT_TRUE(w.wait(5s));
  EXPECT_FALSE(w.running());
  EXPECT_EQ(w.next_sec(), 0);
  EXPECT_EQ(cycles.load(), 1);
  EXPECT_EQ(log.count("Monitoring started"), 1);
  EXPECT_GT(seen_next.load(), 0);
}

TEST_F(WorkerTest, NextSecIsZeroWhileCycleRunsAndFallsDuringCountdown) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  std::atomic<int> during_cycle{-1};
  std::atomic<bool> release{false};
  std::atomic<bool> in_cycle{false};
  Worker w;
  Worker* wp = &w;
  w.set_cycle([&](const CycleCallbacks&) {
    during_cycle = wp->next_sec();
    in_cycle = true;
    while (!release) std::this_thread::sleep_for(1ms);
    return 600;
  });
  w.start();
  ASSERT_TRUE(eventually([&] { return in_cycle.load(); }));
  EXPECT_EQ(w.next_sec(), 0);
  release = true;
  ASSERT_TRUE(eventually([&] { return w.next_sec() > 0; }));
  int a = w.next_sec();
  ASSERT_TRUE(eventually([&] { return w.next_sec() < a; }));
  EXPECT_LE(w.next_sec(), 600);
  w.stop();
  ASSERT_TRUE(w.wait(5s));
  EXPECT_EQ(during_cycle.load(), 0);
}

TEST_F(WorkerTest, FailingCycleLogsErrorAndWaits120Seconds) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  LogSink log;
  std::mutex mu;
  std::vector<std::string> starts;
  Worker w({}, {}, log.fn());
  w.set_cycle([&](const CycleCallbacks&) -> int {
    std::lock_guard lk(mu);
    starts.push_back(format_timestamp(local_now()));
    if (starts.size() == 1) throw std::runtime_error("bad time: 9시");
    return 1000000000;
  });
  w.start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return starts.size() == 2;
  }));
  w.stop();
  ASSERT_TRUE(w.wait(5s));
  std::lock_guard lk(mu);
  EXPECT_EQ(starts[0], "2024-01-15 10:00:00");
  EXPECT_EQ(starts[1], "2024-01-15 10:02:00");
  auto lines = log.snapshot();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Monitoring started");
  EXPECT_EQ(lines[1], "[ERROR] bad time: 9시");
}

TEST_F(WorkerTest, StopDuringCycleLetsItFinishAndStartsNoOther) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  std::atomic<bool> in_cycle{false};
  std::atomic<bool> release{false};
  std::atomic<int> cycles{0};
  std::atomic<bool> finished{false};
  Worker w;
  w.set_cycle([&](const CycleCallbacks&) {
    ++cycles;
    in_cycle = true;
    while (!release) std::this_thread::sleep_for(1ms);
    finished = true;  // stands for the cycle's sends and saves
    return 0;
  });
  w.start();
  ASSERT_TRUE(eventually([&] { return in_cycle.load(); }));
  w.stop();
  EXPECT_TRUE(w.running());
  release = true;
  ASSERT_TRUE(w.wait(5s));
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(cycles.load(), 1);
  EXPECT_EQ(w.next_sec(), 0);
}

TEST_F(WorkerTest, WorkerWithoutCallbacksRunsCycles) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  std::atomic<int> cycles{0};
  Worker w;
  w.set_cycle([&](const CycleCallbacks& cb) {
    cb.log("nobody listens");
    ++cycles;
    return 1;
  });
  w.start();
  ASSERT_TRUE(eventually([&] { return cycles.load() >= 3; }));
  w.stop();
  ASSERT_TRUE(w.wait(5s));
}

TEST_F(WorkerTest, RestartEndsOldThreadAndStartsNewOne) {
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  LogSink log;
  std::atomic<int> cycles{0};
  Worker w({}, {}, log.fn());
  w.set_cycle([&](const CycleCallbacks&) {
    ++cycles;
    return 1000000000;
  });
  w.start();
  ASSERT_TRUE(eventually([&] { return w.next_sec() > 0; }));
  w.restart();
  ASSERT_TRUE(eventually([&] { return cycles.load() == 2 && w.next_sec() > 0; }));
  EXPECT_EQ(log.count("Monitoring started"), 2);
  w.stop();
  ASSERT_TRUE(w.wait(5s));
}

TEST_F(WorkerTest, AbandonedWorkerThreadFinishesItsCycleSafely) {
  // Everything the thread touches is shared with it, as an owner's callbacks would be.
  struct Flags {
    std::atomic<bool> in_cycle{false}, release{false}, logged{false}, done{false};
  };
  auto f = std::make_shared<Flags>();
  {
    Worker w({}, {}, [f](const std::string& s) {
      if (s == "after") f->logged = true;
    });
    w.set_cycle([f](const CycleCallbacks& cb) {
      f->in_cycle = true;
      while (!f->release) std::this_thread::sleep_for(1ms);
      cb.log("after");
      f->done = true;
      return 0;
    });
    w.start();
    ASSERT_TRUE(eventually([&] { return f->in_cycle.load(); }));
  }  // destroyed mid-cycle: stops without waiting
  f->release = true;
  ASSERT_TRUE(eventually([&] { return f->done.load(); }));
  EXPECT_TRUE(f->logged.load());
}

// Cycles keep their database connection from one to the next; once monitoring stops, none stays open.
TEST_F(WorkerTest, StoppedMonitoringKeepsNoConnection) {
  test::TempDir dir;
  test::ScopedEnv base("QV_BASE", dir.str());
  test::ScopedEnv portfolio("QV_PORTFOLIO", std::nullopt);
  reload_paths();
  ScopedFakeTime fake(at("2024-01-15 10:00:00"));
  std::atomic<int> cycles{0};
  std::atomic<bool> kept_between{false};
  Worker w;
  w.set_cycle([&](const CycleCallbacks&) {
    if (cycles > 0) kept_between = _db::connection_kept();
    _db::ScopedSharedConnection shared(/*keep_open=*/true);
    _db::run([](DB& db) { db.add_price("2024-01-15 10:00:00", "005930", 1, "yahoo"); });
    ++cycles;
    return 1;
  });
  w.start();
  ASSERT_TRUE(eventually([&] { return cycles.load() >= 2; }));
  w.stop();
  ASSERT_TRUE(w.wait(5s));
  EXPECT_TRUE(kept_between.load());
  EXPECT_FALSE(_db::connection_kept());
  EXPECT_FALSE(std::filesystem::exists(fs_path(get_db_path() + "-wal")));
}

}  // namespace
}  // namespace qv

/*
 * Checks timestamp parsing and formatting, weekday numbers that run from 0 for Monday to 6 for
 * Sunday, and waits that a StopSignal can end. Sleeping under ScopedFakeTime moves the fake local
 * time, while the last test uses a real thread.
 */
#include "core/base/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

TEST(ClockTest, TimestampRoundTripAndRejects) {
  LocalTime lt;
  ASSERT_TRUE(parse_timestamp("2024-01-15 09:30:00", lt));
  EXPECT_EQ(format_timestamp(lt), "2024-01-15 09:30:00");
  EXPECT_EQ(format_date(lt), "2024-01-15");
  EXPECT_EQ(format_month(lt), "2024-01");
  EXPECT_EQ(lt.weekday, 0);  // a Monday
  for (const char* bad : {"2024-01-15T09:30:00", "2024-1-15 09:30:00", "2024-02-30 09:30:00",
                          "2024-01-15 24:00:00", "", "2024-01-15 09:30"}) {
    EXPECT_FALSE(parse_timestamp(bad, lt)) << bad;
  }
}

TEST(ClockTest, WeekdayOfKnownDates) {
  EXPECT_EQ(weekday_of(2024, 2, 29), 3);   // Thursday
  EXPECT_EQ(weekday_of(2026, 12, 20), 6);  // Sunday
  EXPECT_EQ(weekday_of(2000, 1, 1), 5);    // Saturday
}

TEST(ClockTest, FakeTimeAdvancesOnWaitAndStopsEarly) {
  LocalTime start;
  ASSERT_TRUE(parse_timestamp("2024-01-15 09:30:00", start));
  ScopedFakeTime fake(start);
  sleep_seconds(1.5);
  // 09:30:00 plus 1.5 s shows as 09:30:01 because the fraction is dropped, while waited() keeps
  // all 1500 ms.
  EXPECT_EQ(format_timestamp(local_now()), "2024-01-15 09:30:01");
  EXPECT_EQ(fake.clock().waited(), std::chrono::milliseconds(1500));
  StopSignal stop;
  stop.set();
  EXPECT_TRUE(wait_for(std::chrono::seconds(10), &stop));
  // Still 1, from the sleep: a wait whose signal is already set is not counted.
  EXPECT_EQ(fake.clock().wait_count(), 1);
}

TEST(ClockTest, StopSignalWakesWaiterFromAnotherThread) {
  StopSignal stop;
  std::thread t([&] { stop.set(); });
  EXPECT_TRUE(stop.wait_for(std::chrono::seconds(5)));
  t.join();
  stop.clear();
  EXPECT_FALSE(stop.is_set());
}

}  // namespace
}  // namespace qv

/*
 * Stores bars for two symbols in a temporary SQLite file and reads one back: a second store
 * replaces the bar of the same symbol and day, and the list runs by day whatever the insertion
 * order.
 */
#include "core/storage/daily_bars.h"

#include <gtest/gtest.h>

#include "core/storage/sqlite.h"
#include "support/test_support.h"

namespace {

TEST(DailyBarsTest, StoresReplacesAndListsInDayOrder) {
  qv::test::TempDir dir;
  qv::sql::Connection conn((dir.path() / "bars.db").string());
  qv::store_daily_bars(conn, "005930.KS",
                       {{"2024-01-03", 1, 2, 0.5, 1.5},
                        {"2024-01-02", std::nullopt, std::nullopt, std::nullopt, 1},
                        {"2024-01-04", 1, 1, 1, std::nullopt}});  // no close: not stored
  qv::store_daily_bars(conn, "005930.KS", {{"2024-01-03", 2, 3, 1.5, 2.5}});
  qv::store_daily_bars(conn, "AAPL", {{"2024-01-03", 9, 9, 9, 9}});
  const auto rows = qv::list_daily_bars(conn, "005930.KS");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (qv::DailyBar{"2024-01-02", std::nullopt, std::nullopt, std::nullopt, 1}));
  EXPECT_EQ(rows[1], (qv::DailyBar{"2024-01-03", 2, 3, 1.5, 2.5}));
  // The start day is inclusive: of 01-02 and 01-03, just 01-03 is left.
  EXPECT_EQ(qv::list_daily_bars(conn, "005930.KS", "2024-01-03").size(), 1u);
}

}  // namespace

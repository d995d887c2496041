/*
 * Checks how the first day of price history is chosen: the buy date if it is a real day, otherwise
 * the first stored day, otherwise one year back, with the result held between ten years ago and
 * today.
 */
#include "core/rules/stop_history.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(StopHistoryTest, StartsAtTheBuyDateAtMostTenYearsBack) {
  struct Case {
    const char* buy_date;
    const char* first_stored;
    const char* expect;
  };
  for (const Case& c : std::vector<Case>{
           {"2020-03-02", "", "2020-03-02"},
           {"2001-05-05", "2010-01-04", "2014-12-28"},  // ten years before today
           {"2030-01-01", "", "2024-12-28"},            // a buy date in the future starts today
           {"", "2023-06-01", "2023-06-01"},
           {"", "2001-06-01", "2014-12-28"},
           {"", "", "2023-12-28"},  // one year back
           {"not a day", "", "2023-12-28"},
       }) {
    EXPECT_EQ(qv::stop_history_start(c.buy_date, c.first_stored, "2024-12-28"), c.expect)
        << c.buy_date << " / " << c.first_stored;
  }
  // 2023 has no 29 February, so one year back lands on the 28th.
  EXPECT_EQ(qv::stop_history_start("", "", "2024-02-29"), "2023-02-28");
}

}  // namespace

/*
 * Runs a table of price bars through _is_sound_bar and compares each verdict with the expected
 * one. A row holds a bar, whether moves are limited and an optional previous close, so one loop
 * covers missing, non-positive and non-number prices, prices outside the bar's own range, and
 * oversized moves.
 */
#include "core/market/bar_check.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qv {
namespace {

Bar bar(std::optional<double> open, std::optional<double> high, std::optional<double> low,
        std::optional<double> close) {
  Bar b;
  b.open = open;
  b.high = high;
  b.low = low;
  b.close = close;
  return b;
}

TEST(BarCheck, OnlyBarsThatCanBeTrueAreSound) {
  // NaN compares false with every number, so a test such as open > high alone would let it pass;
  // that is why it gets its own rows.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Bar b;
    bool limited;
    std::optional<double> prev_close;
    bool sound;
  };
  // Rows aimed at one faulty price pass limited = false, so the move limit cannot be what rejects
  // them. A high of 160 is only about 3 % above its close of 155 but 60 % above a previous close
  // of 100, so that bar fails until the previous close is NaN.
  for (const Case& c : std::vector<Case>{
           {"an ordinary day", bar(100, 105, 98, 103), true, 101, true},
           {"only high and close", bar(std::nullopt, 105, std::nullopt, 103), true, std::nullopt, true},
           {"a high a rounding hair below the close", bar(100, 102.9999999, 98, 103), true, 101, true},
           {"a limit-up day", bar(100, 130, 100, 130), true, 100, true},
           {"no high", bar(100, std::nullopt, 98, 103), false, std::nullopt, false},
           {"no close", bar(100, 105, 98, std::nullopt), false, std::nullopt, false},
           {"high 0", bar(100, 0, 98, 103), false, std::nullopt, false},
           {"negative close", bar(100, 105, 98, -103), false, std::nullopt, false},
           {"open not a number", bar(nan, 105, 98, 103), false, std::nullopt, false},
           {"low 0", bar(100, 105, 0, 103), false, std::nullopt, false},
           {"close above the high", bar(100, 105, 98, 110), false, std::nullopt, false},
           {"open above the high", bar(110, 105, 98, 103), false, std::nullopt, false},
           {"low above the close", bar(104, 105, 104, 103), false, std::nullopt, false},
           {"low above the open", bar(100, 105, 101, 103), false, std::nullopt, false},
           {"limited: high 60 % above the close", bar(100, 160, 98, 100), true, 100, false},
           {"limited: high 60 % above the previous close", bar(150, 160, 150, 155), true, 100, false},
           {"limited: an unusable previous close is no reference", bar(150, 160, 150, 155), true, nan, true},
           {"unlimited: high 60 % above the close", bar(100, 160, 98, 100), false, 100, true},
       }) {
    EXPECT_EQ(_is_sound_bar(c.b, c.limited, c.prev_close), c.sound) << c.what;
  }
}

}  // namespace
}  // namespace qv

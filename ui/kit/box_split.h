#pragma once

#include <QLayout>
#include <span>
#include <vector>

namespace qv {

// One entry of a column that is laid out by hand as a box layout would: its preferred and its
// largest size. A hidden entry has both 0.
struct BoxSpan {
  int hint = 0;
  int max = QLAYOUTSIZE_MAX;
};

// Shares `space` among `spans` the way a Qt box layout without stretch factors does, so that a
// painted column grows exactly like the widget column it replaces: every entry gets an equal
// share, one under its hint gets its hint, one over its maximum its maximum, and the rest is
// shared again. With less room than the hints, every entry gets its hint.
std::vector<int> split_space(std::span<const BoxSpan> spans, int space);

}  // namespace qv

/*
 * Divides a length into whole pixels by repeated equal sharing. Each round shares what is left
 * among the open entries, then fixes those under their hint or over their maximum, whichever side
 * is further off in total. Fixed entries leave the sharing, and the rounds end when both sides
 * balance.
 */
#include "ui/kit/box_split.h"

#include <cstdint>

namespace qv {

namespace {

// Shares are counted in 1/256 pixels and rounded as Qt rounds them.
using Fixed = std::int64_t;
int round_fixed(Fixed v) {
  return (v % 256 < 128) ? static_cast<int>(v / 256) : static_cast<int>(1 + v / 256);
}

}  // namespace

std::vector<int> split_space(std::span<const BoxSpan> spans, int space) {
  std::vector<int> size(spans.size());
  int hints = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) hints += size[i] = spans[i].hint;
  if (space <= hints || spans.empty()) return size;
  std::vector<bool> done(spans.size(), false);
  int n = static_cast<int>(spans.size());
  int left = space;
  int surplus = 0, deficit = 0;
  do {
    surplus = deficit = 0;
    const Fixed share = static_cast<Fixed>(left) * 256 / n;
    Fixed acc = 0;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      if (done[i]) continue;
      // Three open entries in 10 pixels get a share of 853 each: 853 gives 3, the remainder makes
      // 938 and gives 4, then 767 gives 3, so the sum is exactly 10.
      acc += share;
      const int w = round_fixed(acc);
      size[i] = w;
      acc -= static_cast<Fixed>(w) * 256;  // the rounding goes on to the next entry
      if (w < spans[i].hint)
        deficit += spans[i].hint - w;
      else if (w > spans[i].max)
        surplus += w - spans[i].max;
    }
    if (deficit > 0 && surplus <= deficit)
      for (std::size_t i = 0; i < spans.size(); ++i)
        if (!done[i] && size[i] < spans[i].hint) {
          size[i] = spans[i].hint;
          done[i] = true;
          left -= spans[i].hint;
          --n;
        }
    if (surplus > 0 && surplus >= deficit)
      for (std::size_t i = 0; i < spans.size(); ++i)
        if (!done[i] && size[i] > spans[i].max) {
          size[i] = spans[i].max;
          done[i] = true;
          left -= spans[i].max;
          --n;
        }
  } while (n > 0 && surplus != deficit);
  return size;
}

}  // namespace qv

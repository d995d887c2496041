#pragma once

#include <QRect>
#include <QSize>
#include <array>

#include "ui/pages/dashboard/card_text.h"

namespace qv {

// Where everything of a holding card goes at one size: each visible text's rectangle and the
// rectangle it is clipped to, the grounds painted under them and the buttons.
struct CardGeometry {
  QSize size{-1, -1};
  std::array<QRect, card::count> rects{};
  std::array<QRect, card::count> clips{};
  QRect body, strip, strip_line, line, goal_row;
  std::array<QRect, card::BUTTONS> buttons{};
};

// Lays a card out at `size` (a height below its height for the width grows it as a box layout
// would) and returns the height it needs for the width. With `out` null only that height is
// computed. `buttons` are the buttons' preferred sizes.
int lay_out_card(const CardTexts& texts, const std::array<QSize, card::BUTTONS>& buttons, QSize size,
                 CardGeometry* out);

}  // namespace qv

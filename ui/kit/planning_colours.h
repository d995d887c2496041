#pragma once

#include <array>
#include <string_view>

#include "ui/kit/theme.h"

// Series colours of the planning tools: the weight pie and the trade journal's actions.
namespace qv {

// The pie's slices take these by position, cycled.
inline constexpr std::array<Colour, 10> PIE_COLOURS = {
    Colour{"#4B9EF5"}, Colour{"#4CAF93"}, Colour{"#E05C5C"}, Colour{"#F5A623"}, Colour{"#B47CF5"},
    Colour{"#5CE0E0"}, Colour{"#E0A05C"}, Colour{"#9CB44B"}, Colour{"#C45CE0"}, Colour{"#5C84E0"}};

// The journal's actions 매수, 매도, 관찰, 기타, in that order.
inline constexpr std::array<Colour, 4> JOURNAL_ACTION_COLOURS = {Colour{"#4CAF93"}, Colour{"#E05C5C"},
                                                                 Colour{"#7B8AB8"}, Colour{"#8B8B9E"}};
// The text on a chosen action button.
inline constexpr Colour ON_ACTION{"#FFFFFF"};
// The text on the green save buttons.
inline constexpr Colour ON_GREEN{"#000000"};

// An action's colour; `fallback` for an action that is none of the four.
inline Colour journal_action_colour(std::string_view action, Colour fallback = C.muted) {
  constexpr std::array<std::string_view, 4> names = {"매수", "매도", "관찰", "기타"};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == action) return JOURNAL_ACTION_COLOURS[i];
  return fallback;
}

}  // namespace qv

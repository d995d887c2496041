#pragma once

class QWidget;

namespace qv {

// The theme's focus ring: a two-line frame (light outside, dark inside, so that it shows on dark
// grounds and on bright buttons alike) drawn over the control that has the keyboard focus. It
// appears when the focus moves by keyboard (Tab, Backtab, a shortcut) and not after a click, as a
// browser's :focus-visible. Installed once by setup_styles().
void install_focus_ring();
// The control the ring is drawn on now, or null when none shows.
QWidget* focus_ring_target();

}  // namespace qv

#pragma once

class QAccessibleInterface;

namespace qv {

class HoldingCard;

// Lets the accessibility tree show a holding card's painted texts as its children (role static
// text, the shown text as the name), followed by its buttons. Installed once, by the first card.
void install_card_accessibility();

// The interface of one part of `card` (a card::Part), or null when the tree has none for it.
QAccessibleInterface* card_part_interface(HoldingCard* card, int part);

}  // namespace qv

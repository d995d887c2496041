/*
 * A button that draws its own background and text and works out its own size. The size is measured
 * again only when the text or font differs from the last measurement; the padding is fixed at
 * construction.
 */
#include "ui/kit/flat_button.h"

#include <QFontMetrics>
#include <QPainter>

namespace qv {

FlatButton::FlatButton(const QString& text, QWidget* parent, const Look& look)
    : QPushButton(text, parent), look_(look) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // Kept as properties, as on the kit's other buttons, so that callers and tests can read the look.
  setProperty("qvBg", look.bg);
  setProperty("qvFg", look.fg);
  setProperty("qvActiveBg", look.pressed_bg);
}

QSize FlatButton::sizeHint() const {
  if (!measured_.isValid() || measured_text_ != text() || measured_font_ != font()) {
    measured_text_ = text();
    measured_font_ = font();
    // Uses the same mnemonic flag as the painting, so an ampersand marking a shortcut is not
    // counted in the width.
    measured_ =
        QFontMetrics(font()).size(Qt::TextShowMnemonic, text()) +
        QSize(look_.padding.left() + look_.padding.right(), look_.padding.top() + look_.padding.bottom());
  }
  return measured_;
}

void FlatButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), isDown() ? look_.pressed_bg : look_.bg);
  p.setPen(look_.fg);
  p.drawText(rect().marginsRemoved(look_.padding), Qt::AlignCenter | Qt::TextShowMnemonic, text());
}

}  // namespace qv

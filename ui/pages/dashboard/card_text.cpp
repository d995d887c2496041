/*
 * Measures one painted text with its font, alignment and margins and keeps the results until
 * set_text changes the text; nothing else clears them, so font, margins and wrapping have to be
 * set before the first measurement.
 */
#include "ui/pages/dashboard/card_text.h"

#include <QFontMetrics>

namespace qv {

namespace {

// Measured as a label measures its plain text: without the centring flags, which only round.
int measure_flags(Qt::Alignment a) { return static_cast<int>(a & ~(Qt::AlignVCenter | Qt::AlignHCenter)); }

}  // namespace

void CardText::set_text(const QString& t) {
  // Setting the same text again keeps the measurements.
  if (t == text) return;
  text = t;
  size_ = QSize(-1, -1);
  wrapped_width_ = -1;
}

QSize CardText::size() const {
  if (size_.width() < 0) {
    const QFontMetrics fm(*font);
    const int extra = margins.left() + margins.right();
    // The 2000 px box is wide enough for ordinary texts to stay on one line.
    const QRect br = fm.boundingRect(0, 0, 2000 - extra, 2000, measure_flags(align), text);
    size_ = br.size() + QSize(extra, margins.top() + margins.bottom());
  }
  return size_;
}

int CardText::height_for(int width) const {
  const QSize one = size();
  if (!wrap || one.width() <= width) return one.height();
  // One wrapped height is remembered, for the last width asked.
  if (width != wrapped_width_) {
    const QFontMetrics fm(*font);
    const int extra = margins.left() + margins.right();
    const QRect br =
        fm.boundingRect(0, 0, width - extra, 2000, measure_flags(align) | Qt::TextWordWrap, text);
    wrapped_height_ = br.height() + margins.top() + margins.bottom();
    wrapped_width_ = width;
  }
  return wrapped_height_;
}

}  // namespace qv

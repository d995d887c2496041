/*
 * Places items in lines and reports the height they need. arrange() turns the items into plain
 * boxes, flow_boxes() positions them, and only setGeometry() moves the real items;
 * heightForWidth() just measures. The measured height is kept for one width until invalidate()
 * drops it.
 */
#include "ui/kit/flow_layout.h"

#include <QWidget>
#include <algorithm>
#include <vector>

namespace qv {

FlowLayout::FlowLayout(QWidget* parent, int hspacing, int vspacing)
    : QLayout(parent), hspacing_(hspacing), vspacing_(vspacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* it = takeAt(0)) delete it;
}

void FlowLayout::addItem(QLayoutItem* item) {
  items_.append(item);
  // Both lists share their indexes, so they have to grow and shrink together.
  right_.append(false);
}

void FlowLayout::add_right(QWidget* w) {
  // addWidget() ends in addItem(), which appends false; the last entry is therefore this widget's
  // and can be switched.
  addWidget(w);
  right_.last() = true;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  right_.removeAt(index);
  return items_.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const {
  // Asked many times per layout pass with the same width; the answer only changes on invalidate.
  if (width != hfw_width_) {
    hfw_height_ = arrange(QRect(0, 0, width, 0), false);
    hfw_width_ = width;
  }
  return hfw_height_;
}

void FlowLayout::invalidate() {
  hfw_width_ = -1;
  QLayout::invalidate();
}

QSize FlowLayout::minimumSize() const {
  QSize s;
  for (const QLayoutItem* it : items_)
    if (!it->isEmpty()) s = s.expandedTo(it->minimumSize());
  const QMargins m = contentsMargins();
  return s + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  // One line of everything: what the row would like when there is room.
  int w = 0, h = 0, n = 0;
  for (const QLayoutItem* it : items_) {
    if (it->isEmpty()) continue;
    const QSize s = it->sizeHint();
    w += s.width() + (n++ ? hspacing_ : 0);
    h = std::max(h, s.height());
  }
  const QMargins m = contentsMargins();
  return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  arrange(rect, true);
}

int flow_boxes(const QRect& area, std::span<FlowBox> boxes, int hspacing, int vspacing) {
  int x = area.x(), y = area.y(), line_h = 0;
  bool line_empty = true;
  for (FlowBox& b : boxes) {
    if (b.empty) continue;
    const QSize s = b.size;
    const int gap = line_empty ? 0 : hspacing;
    // QRect::right() is x + width - 1, hence the + 1. In a width of 100 with a gap of 14, boxes of
    // 60 and 30 need 104, so the second wraps. The first box of a line never wraps, however wide.
    if (!line_empty && x + gap + s.width() > area.right() + 1) {
      x = area.x();
      y += line_h + vspacing;
      line_h = 0;
      line_empty = true;
    }
    int left = line_empty ? x : x + hspacing;
    // Moves the box to the right edge, but never back over its neighbour. Whatever follows it
    // normally wraps, as the line is then full.
    if (b.right) left = std::max(left, area.right() + 1 - s.width());
    b.at = QRect(QPoint(left, y), s);
    x = left + s.width();
    line_h = std::max(line_h, s.height());
    line_empty = false;
  }
  return y + line_h;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  std::vector<FlowBox> boxes(static_cast<std::size_t>(items_.size()));
  for (qsizetype i = 0; i < items_.size(); ++i) {
    QLayoutItem* it = items_[i];
    FlowBox& b = boxes[static_cast<std::size_t>(i)];
    b.right = right_[i];
    b.empty = it->isEmpty();
    if (b.empty) continue;
    QSize s = it->sizeHint();
    if (it->hasHeightForWidth()) {
      s.setWidth(std::min(s.width(), area.width()));
      s.setHeight(it->heightForWidth(s.width()));
    }
    // Narrows an item to the area, but not below its own minimum width, so it may stick out of a
    // very narrow row.
    s.setWidth(std::min(s.width(), std::max(area.width(), it->minimumSize().width())));
    b.size = s;
  }
  const int bottom = flow_boxes(area, boxes, hspacing_, vspacing_);
  if (apply)
    for (qsizetype i = 0; i < items_.size(); ++i)
      if (!boxes[static_cast<std::size_t>(i)].empty)
        items_[i]->setGeometry(boxes[static_cast<std::size_t>(i)].at);
  return bottom - rect.y() + contentsMargins().bottom();
}

}  // namespace qv

#pragma once

#include <QLayout>
#include <QList>
#include <span>

namespace qv {

// One box of a flowed row: its size, whether it sits at the right end of its line, and where it
// went (`at`, set by flow_boxes). Empty boxes take no room.
struct FlowBox {
  QSize size;
  bool right = false;
  bool empty = false;
  QRect at;
};

// Places `boxes` left to right in `area`, wrapping to a new line when the width runs out; returns the
// bottom of the last line.
int flow_boxes(const QRect& area, std::span<FlowBox> boxes, int hspacing, int vspacing);

// Lays items out left to right and wraps to a new line when the width runs out, so that rows of
// captions and buttons stay whole at any font scale and window width. A widget whose "qvFlowRight" property
// is true sits at the right end of its line.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int hspacing = 14, int vspacing = 4);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  // Adds a widget that sits at the right end of its line.
  void add_right(QWidget* w);
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  void invalidate() override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  int arrange(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  QList<bool> right_;
  mutable int hfw_width_ = -1;
  mutable int hfw_height_ = 0;
  int hspacing_;
  int vspacing_;
};

}  // namespace qv

#include "ui/pages/charts/chart_paint.h"

#include <QFontMetrics>
#include <QPainter>

namespace qv {

void Mailbox::post(std::function<void()> job) {
  std::lock_guard lk(mu_);
  if (!target_) return;
  QMetaObject::invokeMethod(target_, std::move(job), Qt::QueuedConnection);
}

void Mailbox::close() {
  std::lock_guard lk(mu_);
  target_ = nullptr;
}

QPainterPath smooth_path(const std::vector<QPointF>& pts) {
  QPainterPath path;
  if (pts.empty()) return path;
  path.moveTo(pts[0]);
  if (pts.size() < 3) {
    for (std::size_t i = 1; i < pts.size(); ++i) path.lineTo(pts[i]);
    return path;
  }
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) path.quadTo(pts[i], (pts[i] + pts[i + 1]) / 2);
  path.lineTo(pts.back());
  return path;
}

QPainterPath smooth_polygon(const std::vector<QPointF>& pts) {
  QPainterPath path = smooth_path(pts);
  path.closeSubpath();
  return path;
}

int text_width(const QFont& f, const QString& text) { return QFontMetrics(f).horizontalAdvance(text); }

void draw_text(QPainter& p, const QString& text, double x, double y, const QFont& f, const QColor& c,
               Anchor a) {
  const QFontMetricsF fm(f);
  const double w = fm.horizontalAdvance(text);
  double left = x;
  if (a == Anchor::right) left = x - w;
  if (a == Anchor::centre) left = x - w / 2;
  p.setFont(f);
  p.setPen(c);
  p.drawText(QPointF(left, y + (fm.ascent() - fm.descent()) / 2), text);
}

}  // namespace qv

/*
 * Holds the helpers the charts use to post jobs to a widget and to place lines and text. A mailbox
 * queues a job on its target's thread under the same lock that closes it, so the two never
 * overlap. The path and label functions are pure: they work on the given coordinates and return
 * new values in input order.
 */
#include "ui/pages/charts/chart_paint.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <numeric>

namespace qv {

void Mailbox::post(std::function<void()> job) {
  std::lock_guard lk(mu_);
  // The lock is held until the job is queued, so the target cannot be cleared between this test
  // and the call.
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
  // Each curve ends halfway to the next point, so neighbouring curves meet there without a corner;
  // the last half segment is straight.
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) path.quadTo(pts[i], (pts[i] + pts[i + 1]) / 2);
  path.lineTo(pts.back());
  return path;
}

QPainterPath smooth_polygon(const std::vector<QPointF>& pts) {
  QPainterPath path = smooth_path(pts);
  path.closeSubpath();
  return path;
}

std::vector<double> spread_labels(const std::vector<double>& ys, double gap, double lo, double hi) {
  std::vector<std::size_t> order(ys.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ys[a] < ys[b]; });
  std::vector<double> out = ys;
  // Push down from the top, then back up from the bottom edge.
  for (std::size_t k = 0; k < order.size(); ++k) {
    double y = std::max(out[order[k]], lo);
    if (k > 0) y = std::max(y, out[order[k - 1]] + gap);
    out[order[k]] = y;
  }
  // With gap 10, lo 5 and hi 18, centres 10 and 12 become 10 and 20 going down, then 8 and 18
  // coming back up.
  for (std::size_t k = order.size(); k-- > 0;) {
    double y = std::min(out[order[k]], hi);
    if (k + 1 < order.size()) y = std::min(y, out[order[k + 1]] - gap);
    out[order[k]] = y;
  }
  return out;
}

std::vector<bool> fitting_ticks(const std::vector<double>& xs, const std::vector<double>& ws, double pad) {
  const std::size_t n = xs.size();
  std::vector<bool> keep(n, false);
  if (n == 0) return keep;
  keep[0] = true;
  keep[n - 1] = true;
  double right = xs[0] + ws[0] / 2;
  const double last_left = xs[n - 1] - ws[n - 1] / 2;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double l = xs[i] - ws[i] / 2, r = xs[i] + ws[i] / 2;
    if (l >= right + pad && r + pad <= last_left) {
      keep[i] = true;
      right = r;
    }
  }
  // Two labels on one spot (a single bar) show once.
  if (n > 1 && last_left < xs[0] + ws[0] / 2 + pad) keep[n - 1] = false;
  return keep;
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
  // The drawing position is the baseline: with ascent 9 and descent 3 it lies 3 px below y.
  p.drawText(QPointF(left, y + (fm.ascent() - fm.descent()) / 2), text);
}

}  // namespace qv

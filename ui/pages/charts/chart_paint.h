#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QPainter;

// Pieces shared by the three charts: handing background results to a widget, smoothed lines, and
// text anchored the way the charts place it.
namespace qv {

// Hands jobs from any thread to one object on the UI thread, in posting order. Jobs posted after
// `close` (called by the object's destructor) are dropped, and so are jobs still queued when the
// object goes.
class Mailbox {
 public:
  explicit Mailbox(QObject* target) : target_(target) {}
  void post(std::function<void()> job);
  void close();

 private:
  std::mutex mu_;
  QObject* target_;
};

// A line through the points with its corners rounded (the midpoints of the segments lie on it, the
// points pull it like the control points of a quadratic spline).
QPainterPath smooth_path(const std::vector<QPointF>& pts);
// The same, closed, for filled polygons.
QPainterPath smooth_polygon(const std::vector<QPointF>& pts);

// A 1 px horizontal line at y drawn on one row of pixels instead of blurred over two.
inline double crisp(double y) { return static_cast<double>(static_cast<long long>(y)) + 0.5; }

// Moves label centres (y values, any order) apart so that no two are closer than `gap`, keeping
// each as near its line as possible and all within [lo, hi]. Returns the new centres in input order.
std::vector<double> spread_labels(const std::vector<double>& ys, double gap, double lo, double hi);
// Which of the tick labels (centres xs, widths ws, left to right) can be drawn without overlapping:
// the first and the last always, the others when they keep `pad` pixels from their neighbours.
std::vector<bool> fitting_ticks(const std::vector<double>& xs, const std::vector<double>& ws, double pad);

enum class Anchor { left, right, centre };
// Draws one line of text with its vertical centre at y, its left end, right end or centre at x.
void draw_text(QPainter& p, const QString& text, double x, double y, const QFont& f, const QColor& c,
               Anchor a);
// The width a text needs in a font.
int text_width(const QFont& f, const QString& text);

}  // namespace qv

#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "core/storage/db.h"

class QChart;
class QChartView;
class QCategoryAxis;
class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QPushButton;

namespace qv {

class HistoryChartView;

// The collapsible panel of the portfolio's daily return (left axis) and total value (right axis)
// over a chosen period, with its six statistics. While collapsed it never reads the database.
class PortfolioHistoryChart : public QFrame {
  Q_OBJECT
 public:
  struct Series {
    std::vector<DayValue> returns;  // percent
    std::vector<DayValue> values;   // won
  };
  // Reads both series for a number of days; the default reads the active portfolio's database
  // (an empty result on any failure).
  using Loader = std::function<Series(int days)>;
  static Series load_from_db(int days);

  explicit PortfolioHistoryChart(QWidget* parent, bool start_expanded = true, Loader loader = {});

  // Called at every dashboard refresh: reloads and redraws while expanded, nothing otherwise.
  void update();
  using QFrame::update;

  // The plot's height in pixels (320 by default; the dashboard lowers it in a short window).
  void set_plot_height(int px);
  int plot_height() const;

  void toggle();
  bool expanded() const { return expanded_; }
  // A period tab pressed (index into PERIODS).
  void choose_period(int index);
  int period_index() const { return period_; }

  // What the panel shows, for tests and accessibility.
  QString title_text() const;
  QString info_text() const;
  QStringList stat_texts() const;
  QStringList x_labels() const;
  QStringList left_labels() const;
  QStringList right_labels() const;
  bool zero_line_shown() const { return zero_line_; }
  int moving_average_points() const { return ma_points_; }
  bool value_series_shown() const { return value_shown_; }
  const std::vector<int>& shaded_slots() const { return shaded_; }
  bool no_data_shown() const;
  QString last_label_text() const;
  int loads() const { return loads_; }
  // Null until the panel first loads its data (it opens, or a period is chosen).
  QChart* chart() const { return chart_; }

 private:
  void build_plot();
  void load_and_draw();
  void draw();
  void clear_plot();
  void layout_plot();
  void place_overlays();
  void restyle_tabs();
  void apply_state();

  Loader loader_;
  bool expanded_ = false;
  int period_ = 1;  // "1개월"
  int loads_ = 0;
  int plot_height_ = 0;  // the plot's fixed height, kept until the plot exists
  Series data_;

  QFrame* header_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* hint_ = nullptr;
  QWidget* tabs_box_ = nullptr;
  std::vector<QPushButton*> tabs_;
  QWidget* body_ = nullptr;
  QChart* chart_ = nullptr;
  HistoryChartView* view_ = nullptr;
  QCategoryAxis* ax_x_ = nullptr;
  QCategoryAxis* ax_l_ = nullptr;
  QCategoryAxis* ax_r_ = nullptr;
  QLineSeries* return_line_ = nullptr;
  QGraphicsSimpleTextItem* last_label_ = nullptr;
  QGraphicsSimpleTextItem* no_data_ = nullptr;
  QLabel* info_ = nullptr;
  std::array<QLabel*, 6> stats_{};

  bool zero_line_ = false;
  bool value_shown_ = false;
  int ma_points_ = 0;
  std::vector<int> shaded_;
};

}  // namespace qv

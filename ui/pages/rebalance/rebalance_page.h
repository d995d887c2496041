#pragma once

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/rebalance.h"
#include "ui/shell/page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace qv {

// The pie of current weights.
class WeightPie : public QWidget {
  Q_OBJECT
 public:
  explicit WeightPie(QWidget* parent);
  // `waiting`: no data has arrived yet, so the pie says so instead of staying blank.
  void set_slices(std::vector<PieSlice> slices, bool waiting);
  const std::vector<PieSlice>& slices() const { return slices_; }
  QSize minimumSizeHint() const override { return {180, 140}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<PieSlice> slices_;
  bool waiting_ = true;
};

// Paired bars of current against target weight.
class WeightBarsChart : public QWidget {
  Q_OBJECT
 public:
  explicit WeightBarsChart(QWidget* parent);
  void set_rows(std::vector<RebalanceRow> rows, double threshold);
  // The geometry for the widget's current size.
  WeightBars layout_now() const;
  QSize minimumSizeHint() const override { return {260, 120}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<RebalanceRow> rows_;
  double threshold_ = REBALANCE_DEFAULT_THRESHOLD;
};

// The suggestion table's rows.
class RebalanceModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void set_rows(std::vector<RebalanceRow> rows);
  const std::vector<RebalanceRow>& rows() const { return rows_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 private:
  std::vector<RebalanceRow> rows_;
  std::vector<std::array<std::string, 8>> cells_;
};

// The page under the key `rebalance`: target weights, the rebalance alert settings and a plan
// against the prices of the last monitoring cycle.
class RebalancePage : public Page {
  Q_OBJECT
 public:
  RebalancePage(QWidget* parent, App* app);
  ~RebalancePage() override;

  // `unpriced`: the active holdings the cycle could not price; `last_priced_at`: when a cycle last priced
  // anything. With none priced the page shows the failure, never the empty portfolio's guide.
  void refresh(const std::vector<PositionStatus>& details, const PortfolioSummary& portfolio,
               const std::vector<UnpricedHolding>& unpriced = {}, const std::string& last_priced_at = {});
  // Reads the alert settings and targets afresh; fields the user is editing keep their text.
  void load_settings();
  // False when nothing was saved (the document could not be written).
  bool save_settings();
  QString unsaved_edits() const override;
  bool save_edits() override { return save_settings(); }
  void test_alert();

  // For tests and the screenshot script.
  QLineEdit* target_entry(const std::string& key) const;
  std::vector<std::string> row_keys() const;
  QLabel* sum_label() const { return sum_; }
  WeightPie* pie() const { return pie_; }
  WeightBarsChart* bars() const { return bars_; }
  RebalanceModel* model() const { return model_; }
  bool sending() const { return sending_; }

 protected:
  void showEvent(QShowEvent* ev) override;
  // Edits typed for the previous portfolio are dropped with it; the page waits for the new one's
  // first cycle.
  void reload_for_portfolio() override;

 private:
  struct TargetRow {
    std::string key, ticker, code;
    QWidget* line = nullptr;
    QLabel* name = nullptr;
    QLabel* weight = nullptr;
    QLineEdit* entry = nullptr;
    bool edited = false;
  };
  class Relay;

  void build();
  void rebuild_rows();
  void clear_rows();
  void update_sum();
  void update_views();
  bool all_failed() const { return refreshed_ && details_.empty() && unpriced_ > 0; }
  RebalanceTargets working_targets() const;
  double total() const;
  void on_test_done(int channels, const QString& error);
  void tick_sending();

  std::vector<PositionStatus> details_;
  PortfolioSummary portfolio_;
  bool refreshed_ = false;
  std::size_t unpriced_ = 0;  // active holdings the last cycle could not price
  RebalanceTargets stored_;
  std::vector<TargetRow> rows_;
  std::map<std::string, QString> pending_;  // typed, unsaved targets of holdings not shown now
  bool thr_edited_ = false, cd_edited_ = false, enabled_edited_ = false;
  bool sending_ = false;
  QElapsedTimer send_clock_;
  std::shared_ptr<Relay> relay_;

  QPushButton* save_btn_ = nullptr;
  QPushButton* test_btn_ = nullptr;
  QLineEdit* thr_ = nullptr;
  QLineEdit* cd_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QWidget* rows_inner_ = nullptr;
  QVBoxLayout* rows_layout_ = nullptr;
  QLabel* rows_waiting_ = nullptr;
  QWidget* rows_header_ = nullptr;
  QLabel* sum_ = nullptr;
  QLabel* banner_ = nullptr;
  QStackedWidget* right_stack_ = nullptr;
  QLabel* failed_title_ = nullptr;
  WeightPie* pie_ = nullptr;
  WeightBarsChart* bars_ = nullptr;
  RebalanceModel* model_ = nullptr;
  QSortFilterProxyModel* proxy_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* status_ = nullptr;
  QTimer* send_tick_ = nullptr;
};

}  // namespace qv

#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <array>
#include <string>
#include <vector>

#include "core/alerts/alert_history_view.h"
#include "core/storage/state.h"
#include "ui/shell/page.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace qv {

class BarTrack;

// A tool tip that shows `text` literally, markup characters included.
QString plain_tooltip(const QString& text);

// Every entry of the history, newest first; one row per entry.
class AlertHistoryModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kTs, kType, kName, kCode, kSummary, kColumns };
  // The entry index of a row, for views and proxies.
  static constexpr int EntryRole = Qt::UserRole + 1;
  // The cell's text as UTF-8, whose byte order is code-point order.
  static constexpr int SortRole = Qt::UserRole + 2;

  using QAbstractTableModel::QAbstractTableModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void reset(std::vector<AlertEvent> entries);
  void add_front(const AlertEvent& e);
  const std::vector<AlertEvent>& entries() const { return all_; }
  const AlertEvent& entry(int row) const { return all_.at(static_cast<size_t>(row)); }

 private:
  struct Cells {
    std::array<std::string, kColumns> text;
  };
  static Cells cells_of(const AlertEvent& e);
  std::vector<AlertEvent> all_;
  std::vector<Cells> cells_;
};

// The type filter and the search over the model; sorting by a column's text.
class AlertFilterProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void set_filter(const std::string& type, const std::string& search);
  const std::string& type_filter() const { return type_; }
  const std::string& search() const { return search_; }

 protected:
  bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  std::string type_ = std::string(FILTER_ALL);
  std::string search_;  // normalised
};

// The page under the key `alerts`: the alert history of the active portfolio with its statistics.
class AlertsPage : public Page {
  Q_OBJECT
 public:
  AlertsPage(QWidget* parent, App* app);

  // A delivered alert of the running worker: shown at once when it passes the filter and search,
  // and counted in every statistic.
  void add_entry(const AlertEvent& entry);

  // The header buttons' actions.
  void load();
  void export_csv();
  void clear_history();
  // A filter button ("전체" or a type) and the search text.
  void set_type_filter(const QString& type);
  void set_search(const QString& text);

  AlertHistoryModel* model() const { return model_; }
  AlertFilterProxy* proxy() const { return proxy_; }
  QTableView* table() const { return table_; }
  // The order the table shows (column -1: the history's, newest first).
  HistorySort sort_order() const { return sort_; }
  // The entries the table shows, in history order (not the view's sort order).
  std::vector<AlertEvent> shown_entries() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* ev) override;

 private:
  struct BarRow {
    QWidget* row = nullptr;
    QLabel* label = nullptr;
    BarTrack* track = nullptr;
    QLabel* count = nullptr;
  };
  struct DayCell {
    BarTrack* track = nullptr;
    QLabel* count = nullptr;
    QLabel* name = nullptr;
  };
  void reload_for_portfolio() override { load(); }
  void build();
  QWidget* build_left(QWidget* parent);
  QWidget* build_right(QWidget* parent);
  void apply();
  void statistics();
  void show_detail();
  // The detail box's height for its text as laid out at its present width.
  void fit_detail();
  void sort_by(int column);
  // 내용 fills the table's width, down to its readable minimum.
  void fit_summary_column();
  void style_filters();
  void update_empty_note();

  AlertHistoryModel* model_ = nullptr;
  AlertFilterProxy* proxy_ = nullptr;
  HistorySort sort_;
  int summary_min_ = 200;
  QTableView* table_ = nullptr;
  QPlainTextEdit* detail_ = nullptr;
  QLineEdit* search_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* empty_ = nullptr;
  QLabel* total_ = nullptr;
  QLabel* urgent_ = nullptr;
  QLabel* today_ = nullptr;
  QLabel* range_ = nullptr;
  std::vector<QPushButton*> filters_;
  std::vector<BarRow> type_rows_, holding_rows_;
  std::array<DayCell, 7> days_{};
};

}  // namespace qv

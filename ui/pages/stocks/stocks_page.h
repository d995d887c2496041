#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <array>
#include <optional>
#include <vector>

#include "core/rules/holdings_table.h"
#include "core/storage/positions.h"
#include "ui/pages/stocks/stock_dialog.h"
#include "ui/shell/page.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeView;

namespace qv {

// The holdings of the active portfolio as table rows.
class HoldingsModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void set_rows(std::vector<HoldingRow> rows);
  const HoldingRow& row_at(int row) const { return rows_.at(static_cast<size_t>(row)); }
  bool sorts_by_value(int column) const { return by_value_.at(static_cast<size_t>(column)); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<HoldingRow> rows_;
  std::array<bool, HOLDING_COLUMN_COUNT> by_value_{};
};

// Sorts a column by value when all its cells are numbers, else by text.
class HoldingsProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

 protected:
  bool lessThan(const QModelIndex& a, const QModelIndex& b) const override;
};

// The page under the key `stocks`: every holding of the portfolio, and the one place that adds, edits,
// deletes, deactivates and activates them. Each change restarts the worker.
class StocksPage : public Page {
  Q_OBJECT
 public:
  StocksPage(QWidget* parent, App* app);

  void reload();
  void add();
  void edit();
  void remove();
  void set_active(bool active);

  // The holding of the first selected row, found again in storage; none → an information box when no row
  // is selected, nothing when the holding is gone.
  std::optional<Position> selected_holding();
  // Selects the row of the holding stored under this code and market (tests, keeping the selection).
  bool select(const std::string& code, const std::string& market);

  QTreeView* table() const { return table_; }
  HoldingsModel* model() const { return model_; }
  HoldingsProxy* proxy() const { return proxy_; }
  // The editor while it is open.
  StockDialog* editor() const { return editor_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Another portfolio: its rows, and no selection that Edit or Delete could take for a holding of the
  // same code there.
  void reload_for_portfolio() override;
  void _open_editor(std::optional<Position> existing);
  void _editor_done(StockDialog* dlg, int code);
  void _fit_columns();

  QStackedWidget* stack_ = nullptr;
  QTreeView* table_ = nullptr;
  HoldingsModel* model_ = nullptr;
  HoldingsProxy* proxy_ = nullptr;
  QWidget* empty_ = nullptr;
  QPointer<StockDialog> editor_;
};

}  // namespace qv

/*
 * Serves a stop sweep to a table view, one row per swept distance and five columns. set_rows
 * replaces the rows and their currency together, and data then answers each role from the stored
 * row. Shown text comes from sim_row_cells, while SORT_ROLE returns the bare value, so a sorting
 * proxy that asks for this role orders by number and not by formatted text.
 */
#include "ui/pages/charts/stop_sweep_model.h"

#include <QFont>

#include "core/rules/stop_sim_text.h"
#include "ui/kit/theme.h"

namespace qv {

namespace {
constexpr int COLUMNS = 5;
}

void StopSweepModel::set_rows(std::vector<StopSweepRow> rows, Currency currency) {
  // The reset brackets both assignments, so a view cannot read new rows with the old currency.
  beginResetModel();
  rows_ = std::move(rows);
  currency_ = currency;
  endResetModel();
}

int StopSweepModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StopSweepModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMNS; }

QVariant StopSweepModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const StopSweepRow& row = rows_[static_cast<std::size_t>(index.row())];
  const int col = index.column();
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
    QString text = QString::fromStdString(sim_row_cells(row, currency_).at(static_cast<std::size_t>(col)));
    if (col == 0) {
      // The marks are text too, so that a screen reader hears them.
      if (row.best) text = QStringLiteral("★ ") + text;
      // Put in front of the star, so a row that is both best and current starts with "● ★ ".
      if (row.current) text = QStringLiteral("● ") + text;
    }
    return text;
  }
  if (role == SORT_ROLE) {
    const StopSimResult& r = row.result;
    switch (col) {
      case 0:
        return row.trailing_pct;
      case 1:
        // Without an exit the text "9999" sorts behind a date that starts with a year such as
        // 2024.
        return r.exit_date ? QString::fromStdString(*r.exit_date) : QStringLiteral("9999");
      case 2:
        // A missing price sorts as -1, below every price of zero or more.
        return r.exit_price ? *r.exit_price : -1.0;
      case 3:
        return r.outcome_pct();
      default:
        return r.hold_return_pct;
    }
  }
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(col == 0 ? (Qt::AlignLeft | Qt::AlignVCenter)
                                        : (Qt::AlignRight | Qt::AlignVCenter));
  if (role == Qt::ForegroundRole && (col == 3 || col == 4)) {
    const double v = col == 3 ? row.result.outcome_pct() : row.result.hold_return_pct;
    // Zero counts as a gain and is green.
    return (v >= 0 ? C.green : C.red).q();
  }
  if (role == Qt::FontRole && (row.best || row.current)) {
    QFont f = text_font(9, true);
    return f;
  }
  if (role == Qt::BackgroundRole && row.current) return C.blue_bg.q();
  return {};
}

QVariant StopSweepModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= COLUMNS) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
    return QString::fromStdString(sim_headings().at(static_cast<std::size_t>(section)));
  return {};
}

}  // namespace qv

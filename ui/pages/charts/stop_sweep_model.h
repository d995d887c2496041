#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "core/base/text.h"
#include "core/rules/stop_sim.h"

namespace qv {

// The rows of a stop sweep: distance, exit day, exit price, return at exit, return when held. The best
// row and the current setting's are marked in the first column; numbers sort by value (SORT_ROLE).
class StopSweepModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static constexpr int SORT_ROLE = Qt::UserRole + 1;
  using QAbstractTableModel::QAbstractTableModel;

  void set_rows(std::vector<StopSweepRow> rows, Currency currency);
  const std::vector<StopSweepRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<StopSweepRow> rows_;
  Currency currency_ = Currency::krw;
};

}  // namespace qv

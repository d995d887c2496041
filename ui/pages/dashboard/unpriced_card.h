#pragma once

#include <QFrame>

#include "core/monitor/cycle_update.h"

class QLabel;

namespace qv {

// The card of an active holding the last cycle could not price: its name and code, the last price
// stored for it and that price's day, under the status "가격 조회 실패".
class UnpricedCard : public QFrame {
  Q_OBJECT
 public:
  explicit UnpricedCard(QWidget* parent);
  void bind(const UnpricedHolding& u);
  const UnpricedHolding& holding() const { return u_; }
  // A named part (object names below), for tests.
  QLabel* part(const QString& name) const;

 private:
  UnpricedHolding u_;
  QLabel* name_ = nullptr;
  QLabel* code_ = nullptr;
  QLabel* price_ = nullptr;
  QLabel* date_ = nullptr;
};

}  // namespace qv

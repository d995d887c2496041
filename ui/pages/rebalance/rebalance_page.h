#pragma once

#include <vector>

#include "ui/shell/page.h"

namespace qv {

struct PositionStatus;
struct PortfolioSummary;

// The page under the key `rebalance`.
class RebalancePage : public Page {
  Q_OBJECT
 public:
  RebalancePage(QWidget* parent, App* app);
  void refresh(const std::vector<PositionStatus>& details, const PortfolioSummary& portfolio);
};

}  // namespace qv

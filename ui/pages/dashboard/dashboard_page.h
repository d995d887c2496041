#pragma once

#include <vector>

#include "ui/shell/page.h"

namespace qv {

struct PositionStatus;
struct RiskSummary;
struct PortfolioSummary;

// The page under the key `dashboard`.
class DashboardPage : public Page {
  Q_OBJECT
 public:
  DashboardPage(QWidget* parent, App* app);
  // Redrawn after every monitoring update.
  void refresh(const std::vector<PositionStatus>& details, const RiskSummary& risk,
               const PortfolioSummary& portfolio);
};

}  // namespace qv

#include "ui/pages/dashboard/dashboard_page.h"

#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"

namespace qv {

DashboardPage::DashboardPage(QWidget* parent, App* app) : Page(parent, app, QString()) {
  setObjectName("page_dashboard");
}

void DashboardPage::refresh(const std::vector<PositionStatus>&, const RiskSummary&, const PortfolioSummary&) {
}
}  // namespace qv

/*
 * An empty dashboard page: the constructor sets its object name, and refresh() accepts the figures
 * without showing any.
 */
#include "ui/dashboard_page.h"

#include "core/engine.h"
#include "core/portfolio_summary.h"
#include "core/risk.h"

namespace qv {

DashboardPage::DashboardPage(QWidget* parent, App* app) : Page(parent, app, QString()) {
  setObjectName("page_dashboard");
}

void DashboardPage::refresh(const std::vector<PositionStatus>&, const RiskSummary&, const PortfolioSummary&) {
}
}  // namespace qv

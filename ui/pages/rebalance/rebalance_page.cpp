#include "ui/pages/rebalance/rebalance_page.h"

#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"

namespace qv {

RebalancePage::RebalancePage(QWidget* parent, App* app)
    : Page(parent, app, QStringLiteral("⚖️  리밸런싱 관리")) {
  setObjectName("page_rebalance");
}

void RebalancePage::refresh(const std::vector<PositionStatus>&, const PortfolioSummary&) {}
}  // namespace qv

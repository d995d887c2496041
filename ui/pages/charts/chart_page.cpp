#include "ui/pages/charts/chart_page.h"

#include "core/rules/engine.h"

namespace qv {

ChartPage::ChartPage(QWidget* parent, App* app) : Page(parent, app, QStringLiteral("📊  차트")) {
  setObjectName("page_chart");
}

void ChartPage::load(const PositionStatus&) {}

void ChartPage::_refresh_combo() { ++combo_refreshes_; }
}  // namespace qv

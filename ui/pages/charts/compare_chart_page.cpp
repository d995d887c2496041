#include "ui/pages/charts/compare_chart_page.h"

namespace qv {

CompareChartPage::CompareChartPage(QWidget* parent, App* app)
    : Page(parent, app, QStringLiteral("📈  차트 비교")) {
  setObjectName("page_compare");
}

}  // namespace qv

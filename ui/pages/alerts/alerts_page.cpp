#include "ui/pages/alerts/alerts_page.h"

#include "core/storage/state.h"

namespace qv {

AlertsPage::AlertsPage(QWidget* parent, App* app)
    : Page(parent, app, QStringLiteral("🔔  알림 히스토리 & 통계")) {
  setObjectName("page_alerts");
}

void AlertsPage::add_entry(const AlertEvent&) {}
}  // namespace qv

#include "ui/pages/settings/settings_page.h"

namespace qv {

SettingsPage::SettingsPage(QWidget* parent, App* app) : Page(parent, app, QStringLiteral("⚙️  설정")) {
  setObjectName("page_settings");
}

}  // namespace qv

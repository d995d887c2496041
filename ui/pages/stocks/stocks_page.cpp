#include "ui/pages/stocks/stocks_page.h"

namespace qv {

StocksPage::StocksPage(QWidget* parent, App* app) : Page(parent, app, QStringLiteral("📋  종목 관리")) {
  setObjectName("page_stocks");
}

}  // namespace qv

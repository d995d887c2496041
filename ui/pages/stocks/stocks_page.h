#pragma once

#include "ui/shell/page.h"

namespace qv {

// The page under the key `stocks`.
class StocksPage : public Page {
  Q_OBJECT
 public:
  StocksPage(QWidget* parent, App* app);
};

}  // namespace qv

#pragma once

#include "ui/shell/page.h"

namespace qv {

// The page under the key `settings`.
class SettingsPage : public Page {
  Q_OBJECT
 public:
  SettingsPage(QWidget* parent, App* app);
};

}  // namespace qv

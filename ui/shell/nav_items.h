#pragma once

#include <QString>
#include <array>
#include <string_view>

namespace qv {

// The eight pages, in the order of the window's registry and of both navigation bars.
struct NavItem {
  std::string_view key;
  const char* icon;
  const char* string_key;  // label in the current language
};

inline constexpr std::array<NavItem, 8> NAV_ITEMS{{
    {"dashboard", "🏠", "nav_dashboard"},
    {"stocks", "📋", "nav_stocks"},
    {"chart", "📊", "nav_chart"},
    {"compare", "📈", "nav_compare"},
    {"rebalance", "⚖️", "nav_rebalance"},
    {"alerts", "🔔", "nav_alerts"},
    {"settings", "⚙️", "nav_settings"},
    {"about", "ℹ️", "nav_about"},
}};

// The label of an item, looked up once when a bar is built.
QString nav_label(const NavItem& item);

}  // namespace qv

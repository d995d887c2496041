#pragma once

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/storage/config.h"

// The working state of the editor of the configuration's own message templates.
namespace qv {

// The nine template keys in display order.
inline constexpr std::array<std::string_view, 9> TEMPLATE_KEYS = {
    "trail_trigger", "trail_near",  "stop_trigger", "stop_near", "hourly",
    "daily",         "after_close", "price_fail",   "crash"};

class MessageTemplateEditor {
 public:
  // The configuration's `message_templates` when it is a non-empty map, else a copy of the nine
  // default texts; the switch from `message_templates_enabled` (false when absent).
  explicit MessageTemplateEditor(const Config& cfg);

  // The text of a key; empty when the working map lacks it.
  std::string text(std::string_view key) const;
  // The user changed the text of a key (stored as it stands, not trimmed).
  void edit(std::string_view key, const std::string& text);
  // Back to the key's default text (empty when the defaults have none); returns it.
  std::string reset(std::string_view key);

  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }

  // The working map: the keys it started with plus every key typed into or reset.
  const Json& working_map() const { return map_; }
  // Writes the switch and the working map into `cfg`.
  void apply(Config& cfg) const;

 private:
  Json map_ = Json::object();
  bool enabled_ = false;
};

// The default text of a template key (empty when the defaults have none).
std::string default_template_text(std::string_view key);

}  // namespace qv

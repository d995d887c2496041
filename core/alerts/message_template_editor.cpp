/*
 * Holds a private copy of the message templates while the user edits them. The constructor fills
 * the copy from the configuration or the defaults, `edit` and `reset` change that copy alone, and
 * `apply` writes it back.
 */
#include "core/alerts/message_template_editor.h"

namespace qv {

std::string default_template_text(std::string_view key) {
  const Json& defaults = cfg_object(default_config(), "message_templates");
  auto it = defaults.find(std::string(key));
  return it != defaults.end() && it->is_string() ? it->get<std::string>() : std::string();
}

MessageTemplateEditor::MessageTemplateEditor(const Config& cfg) {
  auto it = cfg.find("message_templates");
  if (it != cfg.end() && it->is_object() && !it->empty()) {
    // Taken whole: a key the stored map lacks is not filled from the defaults, and `text` returns
    // empty for it.
    map_ = *it;
  } else {
    for (std::string_view key : TEMPLATE_KEYS) map_[std::string(key)] = default_template_text(key);
  }
  auto on = cfg.find("message_templates_enabled");
  // Only a real boolean counts, so a stored 1 or "true" reads as off.
  enabled_ = on != cfg.end() && on->is_boolean() && on->get<bool>();
}

std::string MessageTemplateEditor::text(std::string_view key) const {
  auto it = map_.find(std::string(key));
  return it != map_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void MessageTemplateEditor::edit(std::string_view key, const std::string& text) {
  map_[std::string(key)] = text;
}

std::string MessageTemplateEditor::reset(std::string_view key) {
  std::string d = default_template_text(key);
  map_[std::string(key)] = d;
  return d;
}

void MessageTemplateEditor::apply(Config& cfg) const {
  cfg["message_templates_enabled"] = enabled_;
  cfg["message_templates"] = map_;
}

}  // namespace qv

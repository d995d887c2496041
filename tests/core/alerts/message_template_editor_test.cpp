/*
 * Tests the editor's working copy of the message templates and of their on/off switch. An editor
 * reads both from a configuration, edits and resets touch only its own copy, and apply writes the
 * result into whichever configuration it is given. Nothing reaches a configuration before apply is
 * called.
 */
#include "core/alerts/message_template_editor.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Replaces whole top-level entries and does not merge them, so a message_templates map with one
// template drops the default ones.
Config with(const Json& changes) {
  Config cfg = default_config();
  for (auto it = changes.begin(); it != changes.end(); ++it) cfg[it.key()] = it.value();
  return cfg;
}

TEST(MessageTemplateEditor, NoOrEmptyMapStartsFromTheNineDefaults) {
  // A missing entry, an empty map and a value of the wrong type all lead to the defaults.
  for (const Json& stored : {Json(nullptr), Json::object(), Json("not a map")}) {
    Config cfg = default_config();
    if (stored.is_null())
      cfg.erase("message_templates");
    else
      cfg["message_templates"] = stored;
    MessageTemplateEditor ed(cfg);
    ASSERT_EQ(ed.working_map().size(), 9u) << stored.dump();
    for (auto key : TEMPLATE_KEYS) EXPECT_EQ(ed.text(key), default_template_text(key));
    Config out = cfg;
    ed.apply(out);
    EXPECT_EQ(out["message_templates"], default_config()["message_templates"]);
  }
  EXPECT_NE(default_template_text("hourly").find("Hourly"), std::string::npos);
  EXPECT_EQ(default_template_text("nonexistent"), "");
}

TEST(MessageTemplateEditor, OnlyWhatWasStoredTypedOrReset) {
  MessageTemplateEditor ed(with({{"message_templates", {{"crash", "{name} 급락"}}}}));
  EXPECT_EQ(ed.text("crash"), "{name} 급락");
  for (auto key : TEMPLATE_KEYS) {
    if (key == "crash") continue;
    EXPECT_EQ(ed.text(key), "") << key;
  }
  ed.edit("trail_near", "  가까움 {name}\n");  // not trimmed
  EXPECT_EQ(ed.reset("hourly"), default_template_text("hourly"));
  // The target starts with all nine defaults, yet only three templates remain, so apply replaces
  // the map instead of merging into it.
  Config out = default_config();
  ed.apply(out);
  EXPECT_EQ(out["message_templates"], (Json{{"crash", "{name} 급락"},
                                            {"trail_near", "  가까움 {name}\n"},
                                            {"hourly", default_template_text("hourly")}}));
}

TEST(MessageTemplateEditor, Switch) {
  EXPECT_FALSE(MessageTemplateEditor(default_config()).enabled());
  Config off = default_config();
  off.erase("message_templates_enabled");
  EXPECT_FALSE(MessageTemplateEditor(off).enabled());
  MessageTemplateEditor ed(with({{"message_templates_enabled", true}}));
  EXPECT_TRUE(ed.enabled());
  ed.set_enabled(false);
  Config out = default_config();
  // Starts from true, so that false can only come from apply.
  out["message_templates_enabled"] = true;
  ed.apply(out);
  EXPECT_EQ(out["message_templates_enabled"], false);
}

}  // namespace
}  // namespace qv

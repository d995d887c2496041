/*
 * Checks the model behind a webhook editing dialog, without the dialog. WebhookEditor is built
 * from a WebhookEntry or empty, holds a message and a payload per situation, and edits go to the
 * situation selected at that moment, so select_situation has to precede the edit meant for it.
 * result builds the entry to store, and test_send builds the request that run_test_send delivers.
 * The central rule is that texts merely shown, such as presets and default payloads, are not
 * stored. The tables of situations, variables and guides are checked first; the last test sends to
 * a local ChatFake.
 */
#include "core/alerts/webhook_editor.h"

#include <gtest/gtest.h>

#include "core/base/i18n.h"
#include "core/base/text.h"
#include "fakes/chat_fake.h"

namespace qv {
namespace {

// j must be a JSON object: from_json returns an empty optional for an array, and the result is
// dereferenced here without a check.
WebhookEntry entry(const Json& j) { return *WebhookEntry::from_json(j); }

TEST(WebhookEditorTables, EightSituationsWithThreePresetsEach) {
  const auto& all = webhook_situations();
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].key, "default");
  EXPECT_EQ(all[0].label, "기본/대치 (default)");
  EXPECT_EQ(situation_label("crash"), "급락 경보 (crash)");
  // A key without a label comes back as it is, so a caller has something to show.
  EXPECT_EQ(situation_label("goal_reached"), "goal_reached");
  for (const auto& s : all)
    for (auto p : s.presets) EXPECT_FALSE(p.empty()) << s.key;
}

TEST(WebhookEditorTables, VariablesEntriesAndHint) {
  // With false the list holds the situation's own variables in their table order; with true it
  // holds the variables of all situations, sorted.
  EXPECT_EQ(situation_variables("trail_near", false),
            (std::vector<std::string>{"name", "code", "current_price", "trail_price", "near_pct"}));
  const auto all = situation_variables("trail_near", true);
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  EXPECT_EQ(all.size(), 19u);  // every sampled field is offered somewhere
  EXPECT_EQ(variable_entry("name"), "{name}  (예: 삼성전자)");
  // Without a sample value the entry is just the placeholder, with no example in brackets.
  EXPECT_EQ(variable_entry("unknown"), "{unknown}");
  EXPECT_EQ(variable_hint({"name", "near_pct"}), "사용 가능한 변수: {name}=삼성전자  /  {near_pct}=1.85");
  EXPECT_EQ(variable_hint({}), "사용 가능한 변수가 없습니다.");
}

TEST(WebhookEditorTables, GuidePerTypeAndUnknown) {
  EXPECT_EQ(webhook_guide("discord").title, "📌  Discord 웹훅 설정 방법");
  EXPECT_NE(webhook_guide("telegram").body.find("chat_id={CHAT_ID}"), std::string::npos);
  const WebhookGuide none = webhook_guide("matrix");
  // An unknown type is no error: the title is empty and the body carries a fallback sentence.
  EXPECT_EQ(none.title, "");
  EXPECT_EQ(none.body, "설정 방법을 알 수 없습니다.");
}

TEST(WebhookEditorTables, NewerChannelsGuidesFollowTheLanguage) {
  for (const char* type : {"ntfy", "email"}) {
    SCOPED_TRACE(type);
    set_language("ko");
    // The Korean guide is kept in its own object before the language changes, so both versions can
    // be compared afterwards.
    const WebhookGuide ko = webhook_guide(type);
    set_language("en");
    const WebhookGuide en = webhook_guide(type);
    // Korean has to be back before the checks after the loop, which expect Korean texts, as do
    // other tests here.
    set_language("ko");
    EXPECT_FALSE(ko.title.empty());
    EXPECT_FALSE(en.body.empty());
    EXPECT_NE(ko.title, en.title);
    EXPECT_NE(ko.body, en.body);
  }
  EXPECT_EQ(webhook_guide("ntfy").title, "📌  ntfy 푸시 알림 설정 방법");
  EXPECT_NE(webhook_guide("email").body.find("smtps://"), std::string::npos);
  EXPECT_EQ(url_field_label("email"), "SMTP 서버 URL *");
  EXPECT_EQ(url_field_label("ntfy"), "ntfy 주제 URL *");
  EXPECT_EQ(url_field_label("slack"), "웹훅 URL *");
}

// email_field_problem returns one problem at a time, or nothing when the fields may be saved. The
// address of the server is judged first, then sender, recipients and login.
TEST(WebhookEditorEmail, FieldProblemsBeforeSaving) {
  struct Case {
    std::string url;
    MailFields m;
    std::optional<std::string> problem;
  };
  // A complete set of fields, so that in the cases using it only the URL can be at fault.
  const MailFields ok{"me@x.com", "pw", "me@x.com", "a@x.com, b@y.com"};
  const std::string bad_url = "이메일 채널의 URL은 smtps://서버:465 또는 smtp://서버:587 형식이어야 합니다.";
  const std::vector<Case> cases = {
      {"smtps://smtp.x.com:465", ok, std::nullopt},
      {"SMTP://smtp.x.com:587", ok, std::nullopt},
      {"smtp://127.0.0.1:2525", {"", "", "me@x.com", "a@x.com"}, std::nullopt},
      {"https://smtp.x.com", ok, bad_url},
      {"smtp://", ok, bad_url},
      {"smtp://:25", ok, bad_url},
      {"smtps://smtp.x.com", {"me", "pw", "", "a@x.com"}, "보내는 주소를 입력하세요."},
      {"smtps://smtp.x.com", {"me", "pw", "me", "a@x.com"}, "보내는 주소가 올바른 메일 주소가 아닙니다: me"},
      {"smtps://smtp.x.com", {"me", "pw", "me@x.com", " , "}, "받는 주소를 입력하세요."},
      {"smtps://smtp.x.com",
       {"me", "pw", "me@x.com", "a@x.com, bob"},
       "받는 주소가 올바른 메일 주소가 아닙니다: bob"},
      {"smtps://smtp.x.com", {"me", "", "me@x.com", "a@x.com"}, "SMTP 계정의 비밀번호를 입력하세요."},
      {"smtps://smtp.x.com", {" ", "pw", "me@x.com", "a@x.com"}, "비밀번호를 쓰려면 SMTP 계정도 입력하세요."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(email_field_problem(c.url, c.m), c.problem) << c.url << " " << c.m.from;
}

TEST(WebhookEditorEmail, MailFieldsAndPayloadsAreSavedOnlyForTheTypesThatUseThem) {
  WebhookEditor ed(entry({{"type", "email"},
                          {"url", "smtps://smtp.x.com:465"},
                          {"smtp_user", "me"},
                          {"smtp_password", " pw "},
                          {"mail_from", "me@x.com"},
                          {"mail_to", "a@x.com"},
                          {"custom_payloads", {{"default", "{\"text\": \"** {{MSG}}\"}"}}}}));
  EXPECT_TRUE(ed.is_email());
  EXPECT_FALSE(ed.uses_payload());
  // The password keeps its outer spaces, unlike URLs and messages, because they may belong to it.
  EXPECT_EQ(ed.mail(), (MailFields{"me", " pw ", "me@x.com", "a@x.com"}));
  // A payload nobody can see is neither checked nor saved.
  ed.edit_payload("{ broken");
  EXPECT_TRUE(ed.check_for_save().parse_errors.empty());
  WebhookEntry r = ed.result("", "smtps://smtp.x.com:465", true);
  EXPECT_EQ(r.smtp_password, " pw ");
  EXPECT_EQ(r.mail_to, "a@x.com");
  // Both the payload loaded from the entry and the broken one typed above are left out, since
  // email does not use payloads.
  EXPECT_TRUE(r.custom_payloads.empty());
  EXPECT_TRUE(r.custom_payload.empty());
  // An empty name is replaced by the label of the type.
  EXPECT_EQ(r.name, "📧 이메일 (Email)");
  const WebhookEditor::TestSend t = ed.test_send("trail_trigger", "smtps://smtp.x.com:465");
  EXPECT_EQ(t.mail, ed.mail());
  EXPECT_EQ(t.situation, "trail_trigger");
  // The mail fields travel with the test send instead of a payload.
  EXPECT_TRUE(t.payload.empty());

  // Switched to another type the secrets stay behind; back on email they return.
  ed.set_type("slack");
  EXPECT_TRUE(ed.uses_payload());
  r = ed.result("", "https://hooks.slack.com/x", true);
  EXPECT_TRUE(r.smtp_user.empty());
  EXPECT_TRUE(r.smtp_password.empty());
  // Empty mail fields are left out of the JSON altogether, not written as empty strings.
  EXPECT_FALSE(r.to_json().contains("mail_from"));
  EXPECT_TRUE(ed.test_send("default", "https://hooks.slack.com/x").mail.user.empty());
  ed.set_type("ntfy");
  // The text has now passed through email, slack and ntfy. set_type replaces a payload only if it
  // is a default one, so this one survives although it is not valid JSON.
  EXPECT_EQ(ed.payload_box(), "{ broken") << "a payload the user wrote is kept while hidden";
  EXPECT_TRUE(ed.result("", "https://ntfy.sh/t", true).custom_payloads.empty());
  ed.set_type("discord");
  EXPECT_EQ(ed.payload_box(), "{ broken");

  // The counterpart with nothing typed: the synology default gives way to an empty box for ntfy,
  // then to the discord default.
  WebhookEditor fresh;
  fresh.set_type("ntfy");
  EXPECT_EQ(fresh.payload_box(), "");
  fresh.set_type("discord");
  EXPECT_EQ(fresh.payload_box(), webhook_default_payload("discord"));
}

TEST(WebhookEditorJson, CheckStatus) {
  struct Case {
    std::string text;
    JsonCheck::Kind kind;
    std::string status;
  };
  // Blank text is its own kind and not an error, since it means that no payload is set. Valid JSON
  // without {{MSG}} is still accepted, but flagged, because the message would have no place in it.
  const std::vector<Case> cases = {
      {"", JsonCheck::Kind::empty, ""},
      {"  \n", JsonCheck::Kind::empty, ""},
      {"{\"text\": \"{{MSG}}\"}", JsonCheck::Kind::ok, "JSON: OK"},
      {"{\"text\": 1}", JsonCheck::Kind::ok_no_marker, "JSON: OK (⚠ {{MSG}} 없음)"},
  };
  for (const auto& c : cases) {
    JsonCheck r = check_payload_json(c.text);
    EXPECT_EQ(r.kind, c.kind) << c.text;
    EXPECT_EQ(r.text, c.status) << c.text;
  }
  JsonCheck bad = check_payload_json("{\"text\": ");
  EXPECT_EQ(bad.kind, JsonCheck::Kind::error);
  // rfind with position 0 tests for a prefix, as the parser's own wording after it is not fixed
  // here.
  EXPECT_EQ(bad.text.rfind("JSON 오류: ", 0), 0u);
  // The parser's text is cut to 80 characters after the prefix. The count is in characters,
  // because the Korean prefix takes more bytes than that.
  EXPECT_LE(utf8_length(bad.text), utf8_length("JSON 오류: ") + 80);
}

TEST(WebhookEditorJson, PrettyKeepsOrderAndKorean) {
  EXPECT_EQ(pretty_json("{\"z\":1,\"a\":\"한글 {{MSG}}\"}"), "{\n  \"z\": 1,\n  \"a\": \"한글 {{MSG}}\"\n}");
  std::string err;
  EXPECT_FALSE(pretty_json("{", &err));
  EXPECT_FALSE(err.empty());
}

// Adding and saving at once: nothing the user did not write is stored.
TEST(WebhookEditor, AddAndSaveAtOnceStoresNoTemplateAndNoPayload) {
  WebhookEditor ed;
  EXPECT_EQ(ed.type(), "synology");
  EXPECT_EQ(ed.situation(), "default");
  // The box shows the built-in preset although nothing was typed.
  EXPECT_EQ(ed.message_box(), "{name} 현재가 {current_price} / 수익률 {profit_pct:+.2f}% (수량 {qty})");
  EXPECT_EQ(ed.payload_box(), webhook_default_payload("synology"));
  // Leaving a situation and coming back must not turn the displayed preset into a text of the
  // user; otherwise message_templates below would hold "default".
  ed.select_situation("trail_trigger");
  ed.select_situation("default");
  const WebhookEntry r = ed.result("", " http://x/hook ", true);
  EXPECT_EQ(r.name, "🔵 Synology Chat");
  EXPECT_EQ(r.url, "http://x/hook");
  EXPECT_TRUE(r.message_templates.empty());
  EXPECT_TRUE(r.custom_payloads.empty());
  EXPECT_TRUE(r.custom_payload.empty());
  EXPECT_TRUE(r.template_library.empty());
  const Json j = r.to_json();
  EXPECT_FALSE(j.contains("message_templates"));
  EXPECT_FALSE(j.contains("custom_payloads"));
}

TEST(WebhookEditor, TypedAndLoadedMessagesAreStoredTrimmed) {
  WebhookEditor ed;
  ed.edit_message("  {name} 도착 \n");
  ed.select_situation("crash");
  EXPECT_EQ(ed.message_box(), "🚨 급락 경보\n{name} {current_price}\n변동 {change_pct:+.2f}%");
  // Loading a preset counts as a choice, so its text is stored for crash even though it is a
  // built-in one. Looking at trail_near below stores nothing.
  ASSERT_TRUE(ed.load_preset("간단"));
  ed.select_situation("trail_near");  // only looked at
  ed.select_situation("default");
  // The trimmed text is what comes back: "  {name} 도착 \n" has lost its spaces and line feed.
  EXPECT_EQ(ed.message_box(), "{name} 도착");
  const WebhookEntry r = ed.result("내 채널", "http://x", false);
  EXPECT_EQ(r.message_templates,
            (Json{{"default", "{name} 도착"}, {"crash", "급락: {name} {change_pct:+.2f}%"}}));
  EXPECT_FALSE(r.enabled);
  EXPECT_EQ(r.name, "내 채널");
}

TEST(WebhookEditor, ClearedMessageIsNotStoredAndShowsThePresetAgain) {
  WebhookEntry e =
      entry({{"type", "slack"}, {"url", "http://x"}, {"message_templates", {{"default", "mine"}}}});
  WebhookEditor ed(e);
  EXPECT_EQ(ed.message_box(), "mine");
  // Blank text acts as a removal: the stored "mine" disappears from the result instead of being
  // saved as an empty message.
  ed.edit_message("  ");
  EXPECT_TRUE(ed.result("", "http://x", true).message_templates.empty());
  // The preset is filled in when the situation is selected again, hence the way through crash.
  ed.select_situation("crash");
  ed.select_situation("default");
  EXPECT_EQ(ed.message_box(), std::string(webhook_situations()[0].presets[0]));
}

TEST(WebhookEditor, EditingKeepsCustomPayloadsAndMigratesTheOldSinglePayload) {
  const std::string mine = "{\"msg\": \"{{MSG}}\", \"bot\": \"qv\"}";
  {
    WebhookEditor ed(
        entry({{"type", "custom"}, {"url", "http://x"}, {"custom_payloads", {{"default", mine}}}}));
    EXPECT_EQ(ed.payload_box(), mine);
    const WebhookEntry r = ed.result("", "http://x", true);
    EXPECT_EQ(r.custom_payloads, (Json{{"default", mine}}));
    // The default payload is written to the old single field as well as to the map, so both hold
    // the same text.
    EXPECT_EQ(r.custom_payload, mine);
  }
  {
    // Here just the old single field is set. It is shown as the payload of default, and saving
    // adds it to the map.
    WebhookEditor ed(entry({{"type", "custom"}, {"url", "http://x"}, {"custom_payload", mine}}));
    EXPECT_EQ(ed.payload_box(), mine);
    const WebhookEntry r = ed.result("", "http://x", true);
    EXPECT_EQ(r.custom_payloads, (Json{{"default", mine}}));
    EXPECT_EQ(r.custom_payload, mine);
  }
}

TEST(WebhookEditor, TypeChangeReplacesOnlyDefaultPayloads) {
  WebhookEditor ed;
  ed.set_type("discord");
  EXPECT_EQ(ed.payload_box(), webhook_default_payload("discord"));
  // A default payload is not stored, so the channel goes on using whatever default its type has.
  EXPECT_TRUE(ed.result("", "http://x", true).custom_payloads.empty());

  // From here on the payload is the user's own, and a change of type leaves it alone.
  ed.edit_payload("{\"content\": \"** {{MSG}} **\"}");
  ed.set_type("slack");
  EXPECT_EQ(ed.payload_box(), "{\"content\": \"** {{MSG}} **\"}");
  EXPECT_EQ(ed.result("", "http://x", true).custom_payloads["default"], "{\"content\": \"** {{MSG}} **\"}");

  // A default payload typed for another situation follows the type as well.
  WebhookEditor other;
  other.select_situation("crash");
  // The added line feed checks that outer white space does not make a default payload count as the
  // user's own.
  other.edit_payload(std::string(webhook_default_payload("synology")) + "\n");
  other.select_situation("default");
  // The type changes while default is selected, so set_type has to update situations that are not
  // on display too.
  other.set_type("discord");
  other.select_situation("crash");
  EXPECT_EQ(other.payload_box(), webhook_default_payload("discord"));
  EXPECT_TRUE(other.result("", "http://x", true).custom_payloads.empty());
}

// A type without a table entry borrows the payload of custom, but "matrix" itself is kept on
// saving and also serves as the name, as there is no label for it.
TEST(WebhookEditor, UnknownTypeIsKeptAndTreatedAsCustom) {
  WebhookEditor ed(entry({{"type", "matrix"}, {"url", "http://x"}}));
  EXPECT_FALSE(ed.type_known());
  EXPECT_EQ(ed.payload_box(), webhook_default_payload("custom"));
  const WebhookEntry r = ed.result("", "http://x", true);
  EXPECT_EQ(r.type, "matrix");
  EXPECT_EQ(r.name, "matrix");
}

TEST(WebhookEditor, SaveChecksParseErrorsAndMissingMarkers) {
  WebhookEditor ed;
  ed.edit_payload("{\"text\": 1}");
  ed.select_situation("crash");
  ed.edit_payload("{broken");
  // The broken payload is still just in the box, under crash, and the other one belongs to
  // default. The check has to cover the box and the situations left earlier.
  auto c = ed.check_for_save();
  ASSERT_EQ(c.parse_errors.size(), 1u);
  EXPECT_EQ(c.parse_errors[0].first, "crash");
  // "{broken" has no marker either, yet crash is listed under parse errors alone, so a situation
  // is not reported twice.
  EXPECT_EQ(c.missing_marker, std::vector<std::string>{"default"});
  EXPECT_EQ(WebhookEditor::parse_error_text(c).rfind(
                "Custom JSON Payload가 올바른 JSON 형식이 아닙니다.\n\n- crash: ", 0),
            0u);
  // This text ends in a question, since a missing marker does not forbid saving.
  EXPECT_EQ(WebhookEditor::missing_marker_text(c),
            "아래 상황의 Custom JSON Payload에 {{MSG}}가 없습니다.\n"
            "이 경우 메시지 본문 템플릿이 전송에 반영되지 않을 수 있습니다.\n\n"
            "- 기본/대치 (default)\n\n그래도 저장할까요?");
}

TEST(WebhookEditor, PresetLibrary) {
  WebhookEditor ed(
      entry({{"type", "slack"},
             {"url", "http://x"},
             {"template_library", {{"default", {{"기본", "내 기본 {name}"}, {"짧게", "{name}"}}}}}}));
  // The user's 기본 takes the built-in's place, and an empty box shows it.
  EXPECT_EQ(ed.preset_names(), (std::vector<std::string>{"기본", "간단", "상세", "짧게"}));
  EXPECT_EQ(ed.message_box(), "내 기본 {name}");
  EXPECT_EQ(ed.preset_text("기본"), "내 기본 {name}");
  EXPECT_TRUE(ed.is_user_preset("짧게"));
  EXPECT_FALSE(ed.is_user_preset("간단"));

  // Saving what the box shows keeps it as a preset without storing it as the channel's message.
  ASSERT_TRUE(ed.save_preset("새것"));
  EXPECT_EQ(ed.preset_text("새것"), "내 기본 {name}");
  EXPECT_TRUE(ed.result("", "http://x", true).message_templates.empty());
}

TEST(WebhookEditor, PresetSaveRenameDelete) {
  WebhookEditor ed;
  ed.edit_message("   ");
  // A blank box and a blank name are both refused, so no empty or nameless preset can arise.
  EXPECT_FALSE(ed.save_preset("빈 것"));
  ed.edit_message("{name} A");
  EXPECT_FALSE(ed.save_preset("  "));
  // The name is trimmed, so later calls must use "내 문구" without the spaces.
  ASSERT_TRUE(ed.save_preset("  내 문구 "));
  EXPECT_EQ(ed.preset_names().back(), "내 문구");
  ASSERT_TRUE(ed.rename_preset("내 문구", "다른 문구"));
  EXPECT_EQ(ed.preset_text("다른 문구"), "{name} A");
  EXPECT_FALSE(ed.preset_text("내 문구"));
  ed.select_situation("crash");
  EXPECT_EQ(ed.preset_names().size(), 3u);  // presets belong to their situation
  ed.select_situation("default");
  ASSERT_TRUE(ed.delete_preset("다른 문구"));
  // A built-in preset cannot be deleted.
  EXPECT_FALSE(ed.delete_preset("기본"));
  // Removing the last preset leaves an empty library, not an empty entry for default.
  EXPECT_TRUE(ed.result("", "http://x", true).template_library.empty());
}

TEST(WebhookEditor, TestSendFillsSamplesOrSendsTheTemplateItself) {
  WebhookEditor ed;
  // 상세 of default formats the text sample profit as a number, so the template goes as it is.
  ASSERT_TRUE(ed.load_preset("상세"));
  auto t = ed.test_send("default", " http://x ");
  EXPECT_EQ(t.url, "http://x");
  // presets[2] is 상세, expected with its placeholders unfilled.
  EXPECT_EQ(t.message, std::string(webhook_situations()[0].presets[2]));
  EXPECT_TRUE(t.payload.empty());  // the type's default payload: the type's own sender

  // Nothing stored for trail_near: its 기본 filled, near_pct a number.
  t = ed.test_send("trail_near", "http://x");
  EXPECT_EQ(t.message,
            "⚠️ 트레일 근접\n삼성전자 현재 82,500\n트레일 87,300까지 1.85% 남음");
  t = ed.test_send("take_profit", "http://x");
  EXPECT_EQ(t.message, "✅ 익절 제안\n삼성전자 수익률 +3.12%\n30% 매도 제안");

  // The payload is typed for default and then used for crash, which has none of its own.
  ed.edit_payload("{\"text\": \"[QV] {{MSG}}\"}");
  EXPECT_EQ(ed.test_send("crash", "http://x").payload, "{\"text\": \"[QV] {{MSG}}\"}");
}

TEST(WebhookEditor, ResultLines) {
  EXPECT_EQ(test_result_text(true, "", "crash"), "✅ 전송 성공! [급락 경보 (crash)]");
  // A failure is cut to 60 characters and does not name the situation, while a success does.
  EXPECT_EQ(test_result_text(false, std::string(70, 'e'), "crash"), "❌ " + std::string(60, 'e'));
}

TEST(WebhookEditor, RunTestSendReachesTheChat) {
  test::ChatFake chat;
  WebhookEditor ed;
  ed.set_type("slack");
  // No payload was edited, so slack's own sender delivers the text.
  auto [ok, msg] = run_test_send(ed.test_send("stop_near", chat.url("/slack")));
  EXPECT_TRUE(ok) << msg;
  ASSERT_EQ(chat.requests_to("/slack").size(), 1u);
  EXPECT_EQ(Json::parse(chat.requests_to("/slack")[0].body)["text"],
            "⚠️ 손절 근접\n삼성전자 현재 82,500\n손절선 76,000까지 1.85% 남음");

  test::ChatReply refuse;
  refuse.status = 500;
  chat.reply("/bad", refuse);
  // An edited payload takes the payload route, which puts its own prefix in front of the error
  // from the 500 answer.
  ed.edit_payload("{\"text\": \"{{MSG}}\", \"x\": 1}");
  auto [ok2, msg2] = run_test_send(ed.test_send("default", chat.url("/bad")));
  EXPECT_FALSE(ok2);
  EXPECT_EQ(msg2.rfind("페이로드 파싱/전송 오류: ", 0), 0u) << msg2;
}

}  // namespace
}  // namespace qv

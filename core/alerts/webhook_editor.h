#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/alerts/webhook.h"
#include "core/base/json.h"

// What the channel editor computes, without widgets: the situations with their variables and
// presets, the sample values, the setup guides, the JSON checks and the editor's working state.
namespace qv {

// One situation a channel can have its own message and payload for.
struct Situation {
  std::string_view key;
  std::string_view label;
  std::vector<std::string_view> variables;
  std::array<std::string_view, 3> presets;  // the texts of 기본, 간단 and 상세
};

// The eight situations in display order.
const std::vector<Situation>& webhook_situations();
const Situation* find_situation(std::string_view key);
// The label of a situation; the key itself when unknown.
std::string situation_label(std::string_view key);
// 기본, 간단, 상세.
inline constexpr std::array<std::string_view, 3> BUILTIN_PRESET_NAMES = {"기본", "간단", "상세"};
bool is_builtin_preset_name(std::string_view name);

// The sample value shown beside a variable (all text); empty when the variable has none.
std::string_view sample_value(std::string_view field);
// The sample values as the test send fills templates with them: text, except profit_pct, near_pct,
// change_pct and suggest_sell_pct, which are numbers.
Json test_sample_data();

// The variables of a situation, or with `all` the union of every situation's, in alphabetical order.
std::vector<std::string> situation_variables(std::string_view situation, bool all);
// "{name}  (예: 삼성전자)", or "{name}" without a sample.
std::string variable_entry(std::string_view field);
// "사용 가능한 변수: {name}=삼성전자  /  …", or "사용 가능한 변수가 없습니다." for none.
std::string variable_hint(const std::vector<std::string>& fields);

// The setup guide of a type; an unknown type has an empty title and "설정 방법을 알 수 없습니다.".
struct WebhookGuide {
  std::string title;
  std::string body;
};
WebhookGuide webhook_guide(std::string_view type);

// The check that runs while the user edits a payload.
struct JsonCheck {
  enum class Kind { empty, ok, ok_no_marker, error };
  Kind kind = Kind::empty;
  std::string text;  // "", "JSON: OK", "JSON: OK (⚠ {{MSG}} 없음)", "JSON 오류: " + 80 characters
};
JsonCheck check_payload_json(const std::string& text);
// The same JSON with an indent of 2, non-ASCII as is; nullopt (and the parser's message in
// `error`) when it does not parse.
std::optional<std::string> pretty_json(const std::string& text, std::string* error = nullptr);
// The parser's message for a text that does not parse; nullopt when it parses.
std::optional<std::string> json_parse_error(const std::string& text);

// Whether a payload is one of the services' default payloads (surrounding blanks ignored).
bool is_default_payload(std::string_view payload);

// The bold label over the address field: "웹훅 URL *", or the email and ntfy types' own.
std::string url_field_label(std::string_view type);

// The email channel's own fields.
struct MailFields {
  std::string user, password, from, to;
  bool operator==(const MailFields&) const = default;
};
// What keeps an email channel from being saved: a "입력 오류" message, or nullopt when the address is
// smtp:// or smtps:// with a host and the sender and every recipient are addresses.
std::optional<std::string> email_field_problem(const std::string& url, const MailFields& m);

// The working state of one channel being added or edited.
//
// A message is stored for a situation only when the user wrote it (typed in the box, inserted a
// variable, loaded a preset) or the edited entry already had one; the preset shown in an empty box
// is not stored, so a channel saved unchanged keeps the alerts' full built-in texts.
class WebhookEditor {
 public:
  // Adding when `existing` is empty. Shows the situation `default`.
  explicit WebhookEditor(const std::optional<WebhookEntry>& existing = std::nullopt);

  // The type as stored (an unknown one is kept and treated as `custom`).
  const std::string& type() const { return type_; }
  bool type_known() const;
  // The payload box follows the new type when it is empty or holds a default payload; stored
  // default payloads of other situations are dropped so that they follow the type too.
  void set_type(const std::string& type);
  // Whether the current type sends JSON payloads (ntfy and email do not: their payload box is hidden
  // and nothing of it is checked or saved).
  bool uses_payload() const { return webhook_uses_payload(type_); }
  bool is_email() const { return type_ == "email"; }

  // The email fields (kept while another type is shown, saved only for the email type).
  const MailFields& mail() const { return mail_; }
  void set_mail(const MailFields& m) { mail_ = m; }

  const std::string& situation() const { return situation_; }
  void select_situation(const std::string& key);

  // What the two boxes show for the current situation.
  const std::string& message_box() const { return message_box_; }
  const std::string& payload_box() const { return payload_box_; }
  // The user changed a box (stored trimmed for the current situation).
  void edit_message(const std::string& text);
  void edit_payload(const std::string& text);

  // Stored (user-written) messages and payloads, situation -> text.
  const std::map<std::string, std::string>& messages() const { return messages_; }
  const std::map<std::string, std::string>& payloads() const { return payloads_; }

  // Presets of the current situation: the three built-in ones (a user preset of the same name in
  // its place), then the user's own.
  std::vector<std::string> preset_names() const;
  std::optional<std::string> preset_text(const std::string& name) const;
  bool is_user_preset(const std::string& name) const;
  // Puts a preset into the message box and stores it.
  bool load_preset(const std::string& name);
  // Stores the current message under `name` (trimmed) among the user's presets; false when the
  // message is blank or the name is blank.
  bool save_preset(const std::string& name);
  // Moves a user preset to a new name (replacing a user preset of that name).
  bool rename_preset(const std::string& from, const std::string& to);
  bool delete_preset(const std::string& name);
  const std::map<std::string, std::map<std::string, std::string>>& library() const { return library_; }

  // The template the box shows for a situation when nothing is stored: the user's 기본 preset,
  // else the built-in 기본.
  std::string shown_default(const std::string& situation) const;

  // A test send for a situation: the template filled with the sample values (the template itself
  // when filling fails) and the payload the saved channel would use (empty: the type's sender).
  struct TestSend {
    std::string type;
    std::string url;
    std::string message;
    std::string payload;
    std::string situation;  // ntfy's priority and tags follow it
    MailFields mail;
  };
  TestSend test_send(const std::string& situation, const std::string& url) const;

  // The checks of Save: payloads that do not parse (situation, parser message) and situations whose
  // payload lacks {{MSG}}.
  struct SaveCheck {
    std::vector<std::pair<std::string, std::string>> parse_errors;
    std::vector<std::string> missing_marker;
  };
  SaveCheck check_for_save() const;
  // "Custom JSON Payload가 올바른 JSON 형식이 아닙니다.\n\n- key: message" (at most five).
  static std::string parse_error_text(const SaveCheck& c);
  // The missing-marker question, one line per situation label.
  static std::string missing_marker_text(const SaveCheck& c);

  // The entry to store: name trimmed (the type's label when blank), url trimmed, the stored
  // messages, the named user presets, the payloads that differ from the type's default, and
  // custom_payload equal to the default situation's payload; no payloads for a type that takes none; the
  // email fields for the email type only.
  WebhookEntry result(const std::string& name, const std::string& url, bool enabled) const;

 private:
  void show_situation();

  std::string type_ = "synology";
  std::string situation_ = "default";
  std::string message_box_, payload_box_;
  std::map<std::string, std::string> messages_, payloads_;
  std::map<std::string, std::map<std::string, std::string>> library_;
  MailFields mail_;
};

// The result line of a test send: "✅ 전송 성공! [label]" or "❌ " and the first 60 characters of the error.
std::string test_result_text(bool ok, const std::string& error, const std::string& situation);
// Sends a test (blocking; run it off the UI thread): with its payload through the payload sending
// (a failure reads "페이로드 파싱/전송 오류: …"), else with the type's sender. Never throws.
std::pair<bool, std::string> run_test_send(const WebhookEditor::TestSend& t);

}  // namespace qv

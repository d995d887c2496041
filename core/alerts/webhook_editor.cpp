/*
 * Holds the state and checks behind editing one chat channel, along with the fixed texts shown for
 * it. WebhookEditor loads a stored entry into maps keyed by situation, while two box strings hold
 * what is displayed for the selected situation. An edit goes to the box and the map at once, but a
 * default put on display is not stored. result() turns the maps back into a WebhookEntry, and
 * test_send() goes through it too, giving run_test_send() a self-contained copy to send. result()
 * does not validate, so the answers of check_for_save() have to be looked at separately before
 * saving.
 */
#include "core/alerts/webhook_editor.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/net/mail.h"
#include "core/storage/state.h"

namespace qv {

namespace {

// Row order is display order. The keys are the ones stored in an entry's message_templates and
// custom_payloads, so renaming one detaches what users saved under it. Presets pair by index with
// BUILTIN_PRESET_NAMES, and presets[0] doubles as the text shown when a situation has no message
// of its own.
const std::vector<Situation> kSituations = {
    {"default",
     "기본/대치 (default)",
     {"name", "code", "market", "qty", "buy_price", "current_price", "profit", "profit_pct"},
     {"{name} 현재가 {current_price} / 수익률 {profit_pct:+.2f}% (수량 {qty})",
      "{name} {current_price} ({profit_pct:+.2f}%)",
      "{name}({code})\n매입 {buy_price} → 현재 {current_price}\n수익률 {profit_pct:+.2f}% / 평가손익 "
      "{profit:+,.0f}"}},
    {"trail_trigger",
     "트레일 매도 (trail_trigger)",
     {"name", "code", "qty", "current_price", "peak_price", "trail_price", "profit_pct", "profit"},
     {"📉 트레일 매도 신호\n{name} {current_price} (고점 {peak_price})\n트레일 {trail_price} 이탈",
      "트레일 매도: {name} {current_price} (고점 {peak_price})",
      "{name} 트레일 매도\n고점 {peak_price} / 트레일 {trail_price}\n현재 {current_price} / 수익률 "
      "{profit_pct:+.2f}%"}},
    {"trail_near",
     "트레일 근접 (trail_near)",
     {"name", "code", "current_price", "trail_price", "near_pct"},
     {"⚠️ 트레일 근접\n{name} 현재 {current_price}\n트레일 {trail_price}까지 {near_pct:.2f}% "
      "남음",
      "트레일 근접: {name} {current_price}",
      "{name} 트레일 근접\n현재 {current_price}\n트레일 {trail_price}\n여유 {near_pct:.2f}%"}},
    {"stop_trigger",
     "손절 매도 (stop_trigger)",
     {"name", "code", "qty", "current_price", "stop_price", "profit_pct", "profit"},
     {"🛑 손절 매도 신호\n{name} {current_price}\n손절선 {stop_price} 이탈",
      "손절: {name} {current_price} (손절선 {stop_price})",
      "{name} 손절 매도\n매입 {buy_price} → 현재 {current_price}\n손절선 {stop_price} / 수익률 "
      "{profit_pct:+.2f}%"}},
    {"stop_near",
     "손절 근접 (stop_near)",
     {"name", "code", "current_price", "stop_price", "near_pct", "risk_level", "risk_score"},
     {"⚠️ 손절 근접\n{name} 현재 {current_price}\n손절선 {stop_price}까지 {near_pct:.2f}% "
      "남음",
      "손절 근접: {name} {current_price}",
      "{name} 손절 근접\n현재 {current_price}\n손절선 {stop_price}\n여유 {near_pct:.2f}%"}},
    {"crash",
     "급락 경보 (crash)",
     {"name", "code", "current_price", "prev_close", "change_pct"},
     {"🚨 급락 경보\n{name} {current_price}\n변동 {change_pct:+.2f}%", "급락: {name} {change_pct:+.2f}%",
      "{name} 급락 경보\n이전종가 {prev_close} → 현재 {current_price}\n변동 {change_pct:+.2f}%"}},
    {"price_fail",
     "조회 실패 (price_fail)",
     {"name", "code", "market", "attempts", "error"},
     {"⚠️ 가격 조회 실패\n{name}({code}) {market}\n오류: {error}", "조회 실패: {name}({code})",
      "가격 조회 실패\n{name}({code}) {market}\n시도: {attempts}\n오류: {error}"}},
    {"take_profit",
     "익절 제안 (take_profit)",
     {"name", "code", "current_price", "profit_pct", "profit", "suggest_sell_pct"},
     {"✅ 익절 제안\n{name} 수익률 {profit_pct:+.2f}%\n{suggest_sell_pct:.0f}% 매도 제안",
      "익절 제안: {name} {profit_pct:+.2f}%",
      "{name} 부분 익절 제안\n수익률 {profit_pct:+.2f}%\n제안 매도비중 {suggest_sell_pct:.0f}%"}},
};

// Samples are kept as display text, thousands separators included, for the variable hints.
// test_sample_data() starts from the same list and replaces some values with numbers.
const std::vector<std::pair<std::string_view, std::string_view>> kSamples = {
    {"name", "삼성전자"},       {"code", "005930"},
    {"market", "KOSPI"},        {"qty", "10"},
    {"buy_price", "80,000"},    {"current_price", "82,500"},
    {"profit", "25,000"},       {"profit_pct", "+3.12"},
    {"peak_price", "90,000"},   {"trail_price", "87,300"},
    {"stop_price", "76,000"},   {"near_pct", "1.85"},
    {"risk_level", "HIGH"},     {"risk_score", "78"},
    {"prev_close", "84,000"},   {"change_pct", "-1.79"},
    {"attempts", "3"},          {"error", "Timeout"},
    {"suggest_sell_pct", "30"},
};

struct GuideRow {
  std::string_view type;
  std::string_view title;
  std::string_view body;
};

// Types without a row here fall through to the later branches of webhook_guide(), where ntfy and
// email take their guide from the translated texts.
const GuideRow kGuides[] = {
    {"synology", "📌  Synology Chat 웹훅 설정 방법",
     "1. Synology Chat을 엽니다.\n"
     "2. 상단 메뉴 > 통합 > 웹훅 통합을 클릭합니다.\n"
     "3. [+ 만들기] 버튼 클릭 후 채널을 선택합니다.\n"
     "4. 생성된 웹훅 URL 전체를 복사해 아래에 붙여넣습니다.\n"
     "\n"
     "예시 URL:\n"
     "https://your-nas:5001/webapi/entry.cgi?api=SYNO.Chat.External\n"
     "&method=incoming&version=2&token=XXXXXXXXXX"},
    {"discord", "📌  Discord 웹훅 설정 방법",
     "1. Discord에서 알림 받을 서버/채널로 이동합니다.\n"
     "2. 채널 설정(⚙) > 연동 > 웹훅 탭을 클릭합니다.\n"
     "3. [새 웹훅] 버튼을 클릭하고 이름을 지정합니다.\n"
     "4. [웹훅 URL 복사] 버튼으로 URL을 복사합니다.\n"
     "\n"
     "예시 URL:\n"
     "https://discord.com/api/webhooks/1234567890/abcdefghijklmnop..."},
    {"slack", "📌  Slack 웹훅 설정 방법",
     "1. https://api.slack.com/apps 에 접속합니다.\n"
     "2. [Create New App] > From scratch 선택 후 앱 생성.\n"
     "3. Incoming Webhooks 메뉴 > Activate Incoming Webhooks: On.\n"
     "4. [Add New Webhook to Workspace] > 채널 선택 후 허용.\n"
     "5. 생성된 Webhook URL을 복사합니다.\n"
     "\n"
     "예시 URL:\n"
     "https://hooks.slack.com/services/T00000000/B00000000/XXXXXXXXXXXX"},
    {"teams", "📌  Microsoft Teams 웹훅 설정 방법",
     "1. 알림 받을 Teams 채널 우클릭 > 커넥터.\n"
     "2. [Incoming Webhook] > 구성 클릭.\n"
     "3. 이름 입력 후 [만들기] 클릭.\n"
     "4. 생성된 URL 전체를 복사합니다.\n"
     "\n"
     "예시 URL:\n"
     "https://your-org.webhook.office.com/webhookb2/..."},
    {"telegram", "📌  Telegram 봇 웹훅 설정 방법",
     "1. Telegram에서 @BotFather 검색 > /newbot 명령으로 봇 생성.\n"
     "2. 발급된 TOKEN을 메모합니다. (예: 1234567890:ABCdef...)\n"
     "3. 봇을 채팅방에 초대하거나, 봇에게 직접 메시지를 보냅니다.\n"
     "4. @userinfobot 에게 메시지를 보내 chat_id를 확인합니다.\n"
     "5. 아래 형식으로 URL을 조합해 입력하세요.\n"
     "\n"
     "URL 형식:\n"
     "https://api.telegram.org/bot{TOKEN}/sendMessage?chat_id={CHAT_ID}\n"
     "\n"
     "예시:\n"
     "https://api.telegram.org/bot1234567890:ABCdef.../sendMessage?chat_id=123456789"},
    {"custom", "📌  커스텀 웹훅 설정 방법",
     "JSON POST 요청으로 메시지를 전송합니다.\n"
     "\n"
     "요청 형식:\n"
     "  POST {URL}\n"
     "  Content-Type: application/json\n"
     "  Body: {\"text\": \"알림 메시지 내용\"}\n"
     "\n"
     "서버에서 위 형식을 받아 원하는 방식으로 처리하면 됩니다.\n"
     "n8n, Zapier, Make(Integromat) 등의 자동화 도구 URL도 사용 가능합니다."},
};

// Must stay the same text that _apply_custom_payload_and_send() replaces, or the checks here would
// judge a different marker from the one used in sending.
constexpr std::string_view kMarker = "{{MSG}}";

// Parses the template with the marker still in it, so {"text": "{{MSG}}"} passes while {"text":
// {{MSG}}} fails: the marker has to stand inside a JSON string. Success is told through `ok`,
// which is written on both paths; the returned text is the parser's message. Empty input is a
// parse error.
std::string parse_error_of(const std::string& text, bool* ok) {
  try {
    Json parsed = Json::parse(text);
    *ok = true;
    return {};
  } catch (const std::exception& e) {
    *ok = false;
    return e.what();
  }
}

// Situations in display order, then any other stored ones (from an older or hand-edited entry).
std::vector<std::string> ordered_keys(const std::map<std::string, std::string>& m) {
  std::vector<std::string> out;
  for (const auto& s : webhook_situations())
    if (m.count(std::string(s.key))) out.emplace_back(s.key);
  // Unknown keys follow in the map's sorted order. Since the result holds only keys present in
  // `m`, callers may use at() on them.
  for (const auto& [k, v] : m)
    if (!find_situation(k)) out.push_back(k);
  return out;
}

}  // namespace

const std::vector<Situation>& webhook_situations() { return kSituations; }

// The pointer leads into the constant table, so it stays valid while the program runs; null means
// an unknown key.
const Situation* find_situation(std::string_view key) {
  for (const auto& s : kSituations)
    if (s.key == key) return &s;
  return nullptr;
}

// An unknown key is its own label, so stored situations outside the table can still be named in
// messages.
std::string situation_label(std::string_view key) {
  const Situation* s = find_situation(key);
  return std::string(s ? s->label : key);
}

bool is_builtin_preset_name(std::string_view name) {
  return std::find(BUILTIN_PRESET_NAMES.begin(), BUILTIN_PRESET_NAMES.end(), name) !=
         BUILTIN_PRESET_NAMES.end();
}

std::string_view sample_value(std::string_view field) {
  for (const auto& [k, v] : kSamples)
    if (k == field) return v;
  return {};
}

// The percentages are overwritten as numbers because presets use them with number formats:
// {profit_pct:+.2f} with 3.12 gives +3.12, and {suggest_sell_pct:.0f} with 30 gives 30. The order
// matters, as the loop before it writes the text form of the same keys.
Json test_sample_data() {
  Json d = Json::object();
  for (const auto& [k, v] : kSamples) d[std::string(k)] = std::string(v);
  d["profit_pct"] = 3.12;
  d["near_pct"] = 1.85;
  d["change_pct"] = -1.79;
  d["suggest_sell_pct"] = 30;
  return d;
}

// With `all` set, `situation` is ignored and the set gives the union of the table's variables,
// sorted and without duplicates. Otherwise the row's own order is kept, and an unknown situation
// gives an empty list.
std::vector<std::string> situation_variables(std::string_view situation, bool all) {
  std::vector<std::string> out;
  if (all) {
    std::set<std::string> u;
    for (const auto& s : kSituations)
      for (auto v : s.variables) u.emplace(v);
    out.assign(u.begin(), u.end());
    return out;
  }
  if (const Situation* s = find_situation(situation))
    for (auto v : s->variables) out.emplace_back(v);
  return out;
}

// For example `code` becomes "{code}  (예: 005930)"; a field without a sample gets the braces
// alone.
std::string variable_entry(std::string_view field) {
  std::string e = "{" + std::string(field) + "}";
  std::string_view sample = sample_value(field);
  if (!sample.empty()) e += "  (예: " + std::string(sample) + ")";
  return e;
}

// For `name` and `code` the list part reads "{name}=삼성전자  /  {code}=005930". A field without a
// sample ends at the equals sign.
std::string variable_hint(const std::vector<std::string>& fields) {
  if (fields.empty()) return "사용 가능한 변수가 없습니다.";
  std::string out = "사용 가능한 변수: ";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += "  /  ";
    out += "{" + fields[i] + "}=" + std::string(sample_value(fields[i]));
  }
  return out;
}

WebhookGuide webhook_guide(std::string_view type) {
  for (const auto& g : kGuides)
    if (g.type == type) return {std::string(g.title), std::string(g.body)};
  // The newer channels' guides follow the configured language.
  if (type == "ntfy" || type == "email") {
    // For ntfy this looks up guide_ntfy_title and guide_ntfy_body, so both keys have to exist
    // among the translated texts.
    const std::string key = "guide_" + std::string(type);
    return {t(key + "_title"), t(key + "_body")};
  }
  return {"", "설정 방법을 알 수 없습니다."};
}

// Blank text returns before the parser sees it, since having no payload template is allowed and
// the parser would reject it. A missing marker gets its own kind, apart from a syntax error,
// because such a payload can still be sent, only without the message.
JsonCheck check_payload_json(const std::string& text) {
  if (trim(text).empty()) return {};
  bool ok = false;
  std::string err = parse_error_of(text, &ok);
  if (!ok) return {JsonCheck::Kind::error, "JSON 오류: " + _cut_chars(err, 80)};
  if (text.find(kMarker) == std::string::npos)
    return {JsonCheck::Kind::ok_no_marker, "JSON: OK (⚠ {{MSG}} 없음)"};
  return {JsonCheck::Kind::ok, "JSON: OK"};
}

// The result is inverted against most checks: nullopt means the text is valid. Blank text counts
// as an error here, unlike in check_payload_json(), so callers that allow blanks must skip them
// first.
std::optional<std::string> json_parse_error(const std::string& text) {
  bool ok = false;
  std::string err = parse_error_of(text, &ok);
  if (ok) return std::nullopt;
  return err;
}

std::optional<std::string> pretty_json(const std::string& text, std::string* error) {
  try {
    return Json::parse(text).dump(2, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

// Compares with the defaults of every type, not just the current one, which lets set_type()
// recognize a payload left over from the previous type. Empty table entries are skipped so that a
// blank payload does not count as a default.
bool is_default_payload(std::string_view payload) {
  const std::string p = trim(payload);
  for (const auto& [k, v] : WEBHOOK_DEFAULT_PAYLOADS)
    if (!v.empty() && p == v) return true;
  return false;
}

std::string url_field_label(std::string_view type) {
  if (type == "email") return "SMTP 서버 URL *";
  if (type == "ntfy") return "ntfy 주제 URL *";
  return "웹훅 URL *";
}

// Returns the first problem found, in the order URL, sender, recipients, log-in; nullopt means
// none was found.
std::optional<std::string> email_field_problem(const std::string& url, const MailFields& m) {
  const std::string u = ascii_lower(trim(url));
  const size_t scheme = u.find("://");
  const std::string rest = scheme == std::string::npos ? std::string() : u.substr(scheme + 3);
  if ((u.rfind("smtp://", 0) != 0 && u.rfind("smtps://", 0) != 0) || rest.empty() || rest[0] == ':' ||
      rest[0] == '/')
    return "이메일 채널의 URL은 smtps://서버:465 또는 smtp://서버:587 형식이어야 합니다.";
  if (trim(m.from).empty()) return "보내는 주소를 입력하세요.";
  if (!parse_mail_address(m.from)) return "보내는 주소가 올바른 메일 주소가 아닙니다: " + trim(m.from);
  const std::vector<std::string> to = split_addresses(m.to);
  if (to.empty()) return "받는 주소를 입력하세요.";
  for (const std::string& a : to)
    if (!parse_mail_address(a)) return "받는 주소가 올바른 메일 주소가 아닙니다: " + a;
  // Account and password must be both given or both absent; with neither, the channel has no
  // log-in. The password is not trimmed, so one made of blanks counts as given.
  if (trim(m.user).empty() != m.password.empty())
    return trim(m.user).empty() ? "비밀번호를 쓰려면 SMTP 계정도 입력하세요."
                                : "SMTP 계정의 비밀번호를 입력하세요.";
  return std::nullopt;
}

// Copies only text values that are not blank, so a key in messages_ or payloads_ means a real
// override. The template tables must be JSON objects, as from_json() makes them, because it.key()
// throws on an array.
WebhookEditor::WebhookEditor(const std::optional<WebhookEntry>& existing) {
  if (existing) {
    type_ = existing->type;
    for (auto it = existing->message_templates.begin(); it != existing->message_templates.end(); ++it)
      if (it->is_string() && !trim(it->get<std::string>()).empty())
        messages_[it.key()] = it->get<std::string>();
    for (auto it = existing->custom_payloads.begin(); it != existing->custom_payloads.end(); ++it)
      if (it->is_string() && !trim(it->get<std::string>()).empty())
        payloads_[it.key()] = it->get<std::string>();
    // The older single template is taken over only when no payload per situation was loaded, the
    // same precedence as in payload_template_for(). Stored as `default`, it can then be edited
    // like the others.
    if (payloads_.empty() && !trim(existing->custom_payload).empty())
      payloads_["default"] = existing->custom_payload;
    mail_ = {existing->smtp_user, existing->smtp_password, existing->mail_from, existing->mail_to};
    const Json& lib = existing->template_library;
    if (lib.is_object())
      for (auto s = lib.begin(); s != lib.end(); ++s) {
        if (!s->is_object()) continue;
        for (auto p = s->begin(); p != s->end(); ++p)
          if (p->is_string()) library_[s.key()][p.key()] = p->get<std::string>();
      }
  }
  // Comes last because the boxes are filled from the loaded maps and type_. It also runs for a new
  // channel, so the boxes then start with the defaults.
  show_situation();
}

bool WebhookEditor::type_known() const { return !webhook_label(type_).empty(); }

// Stored payloads equal to some type's default are dropped, so after a change from discord to
// slack the discord default does not remain as an override. Payloads the user changed are kept.
void WebhookEditor::set_type(const std::string& type) {
  type_ = type;
  for (auto it = payloads_.begin(); it != payloads_.end();)
    it = is_default_payload(it->second) ? payloads_.erase(it) : std::next(it);
  // The box follows the same rule as the map: blank or default text gives way to the new type's
  // default, the user's own text stays. Only the box is written, so the default does not become an
  // override.
  if (trim(payload_box_).empty() || is_default_payload(payload_box_))
    payload_box_ = std::string(webhook_default_payload(type_));
}

// Nothing needs saving before the switch, since edit_message() and edit_payload() have already
// stored the boxes under the old key.
void WebhookEditor::select_situation(const std::string& key) {
  situation_ = key;
  show_situation();
}

// Fills both boxes from the overrides or, failing that, the defaults. The maps are left alone, so
// looking at a situation does not create an entry for it.
void WebhookEditor::show_situation() {
  auto m = messages_.find(situation_);
  message_box_ = m != messages_.end() && !m->second.empty() ? m->second : shown_default(situation_);
  auto p = payloads_.find(situation_);
  payload_box_ =
      p != payloads_.end() && !p->second.empty() ? p->second : std::string(webhook_default_payload(type_));
}

// The box keeps the text as typed while the map gets it trimmed, so a trailing blank does not
// vanish during typing. Blank text removes the override; the box stays blank until the situation
// is shown again, when the default returns.
void WebhookEditor::edit_message(const std::string& text) {
  message_box_ = text;
  std::string t = trim(text);
  if (t.empty())
    messages_.erase(situation_);
  else
    messages_[situation_] = t;
}

void WebhookEditor::edit_payload(const std::string& text) {
  payload_box_ = text;
  std::string t = trim(text);
  if (t.empty())
    payloads_.erase(situation_);
  else
    payloads_[situation_] = t;
}

// A user preset saved under the name "기본" takes precedence over the built-in text, which makes it
// the user's own default for that situation. Without one, presets[0] is used; an unknown situation
// gives empty text.
std::string WebhookEditor::shown_default(const std::string& situation) const {
  auto lib = library_.find(situation);
  if (lib != library_.end()) {
    auto p = lib->second.find("기본");
    if (p != lib->second.end() && !trim(p->second).empty()) return p->second;
  }
  const Situation* s = find_situation(situation);
  return s ? std::string(s->presets[0]) : std::string();
}

std::vector<std::string> WebhookEditor::preset_names() const {
  std::vector<std::string> out(BUILTIN_PRESET_NAMES.begin(), BUILTIN_PRESET_NAMES.end());
  auto lib = library_.find(situation_);
  // User presets that carry a built-in name are left out, as that name is already in the list.
  if (lib != library_.end())
    for (const auto& [name, text] : lib->second)
      if (!is_builtin_preset_name(name)) out.push_back(name);
  return out;
}

// Also true for a user preset that overrides a built-in name, so this is not the opposite of
// is_builtin_preset_name().
bool WebhookEditor::is_user_preset(const std::string& name) const {
  auto lib = library_.find(situation_);
  return lib != library_.end() && lib->second.count(name);
}

// The user's library is searched first, so a saved preset hides the built-in one of the same name.
// A built-in name in an unknown situation gives empty text, while nullopt is kept for names found
// nowhere.
std::optional<std::string> WebhookEditor::preset_text(const std::string& name) const {
  auto lib = library_.find(situation_);
  if (lib != library_.end()) {
    auto p = lib->second.find(name);
    if (p != lib->second.end()) return p->second;
  }
  const Situation* s = find_situation(situation_);
  for (size_t i = 0; i < BUILTIN_PRESET_NAMES.size(); ++i)
    if (BUILTIN_PRESET_NAMES[i] == name) return s ? std::string(s->presets[i]) : std::string();
  return std::nullopt;
}

bool WebhookEditor::load_preset(const std::string& name) {
  auto text = preset_text(name);
  if (!text) return false;
  // Goes through edit_message() so that the loaded text is stored as the situation's override as
  // well as shown.
  edit_message(*text);
  return true;
}

// Saves what the box shows, which may be a default the user never edited. An existing preset of
// that name is replaced.
bool WebhookEditor::save_preset(const std::string& name) {
  const std::string n = trim(name), text = trim(message_box_);
  if (n.empty() || text.empty()) return false;
  library_[situation_][n] = text;
  return true;
}

// Works on the user's library only; a built-in preset without a saved override gives false. A
// preset already stored under the new name is replaced.
bool WebhookEditor::rename_preset(const std::string& from, const std::string& to) {
  const std::string n = trim(to);
  auto lib = library_.find(situation_);
  if (n.empty() || lib == library_.end() || !lib->second.count(from)) return false;
  if (n == from) return true;
  // The text is copied out before the erase, which destroys the stored string.
  std::string text = lib->second[from];
  lib->second.erase(from);
  lib->second[n] = std::move(text);
  return true;
}

// Deleting a preset that overrode a built-in name brings the built-in text back. A situation left
// without presets is removed from the map too.
bool WebhookEditor::delete_preset(const std::string& name) {
  auto lib = library_.find(situation_);
  if (lib == library_.end() || !lib->second.erase(name)) return false;
  if (lib->second.empty()) library_.erase(lib);
  return true;
}

// Gathers what a test needs without changing the editor. The situation and address come from the
// caller and need not be the selected or saved ones.
WebhookEditor::TestSend WebhookEditor::test_send(const std::string& situation, const std::string& url) const {
  TestSend t;
  t.type = type_;
  t.url = trim(url);
  auto m = messages_.find(situation);
  const std::string tmpl = m != messages_.end() && !m->second.empty() ? m->second : shown_default(situation);
  t.message = _format_safe(tmpl, test_sample_data());
  // Taking the payload from result() applies the saving rules: a payload equal to the type's
  // default is dropped. If no `default` payload steps in, the field stays empty and
  // run_test_send() uses the channel's own format.
  t.payload = result("", url, true).payload_template_for(situation);
  t.situation = situation;
  if (is_email()) t.mail = mail_;
  return t;
}

// Each situation lands in at most one list, since the marker is looked for only in payloads that
// parse. Types that take no payload give an empty result, even if payloads from an earlier type
// are still in the map.
WebhookEditor::SaveCheck WebhookEditor::check_for_save() const {
  SaveCheck c;
  if (!uses_payload()) return c;
  for (const std::string& key : ordered_keys(payloads_)) {
    const std::string& p = payloads_.at(key);
    if (trim(p).empty()) continue;
    if (auto err = json_parse_error(p))
      c.parse_errors.emplace_back(key, *err);
    else if (p.find(kMarker) == std::string::npos)
      c.missing_marker.push_back(key);
  }
  return c;
}

// Lists the first five errors at most, so seven bad payloads give five lines.
std::string WebhookEditor::parse_error_text(const SaveCheck& c) {
  std::string out = "Custom JSON Payload가 올바른 JSON 형식이 아닙니다.\n";
  for (size_t i = 0; i < c.parse_errors.size() && i < 5; ++i)
    out += "\n- " + c.parse_errors[i].first + ": " + c.parse_errors[i].second;
  return out;
}

std::string WebhookEditor::missing_marker_text(const SaveCheck& c) {
  std::string out =
      "아래 상황의 Custom JSON Payload에 {{MSG}}가 없습니다.\n"
      "이 경우 메시지 본문 템플릿이 전송에 반영되지 않을 수 있습니다.\n";
  for (const auto& key : c.missing_marker) out += "\n- " + situation_label(key);
  out += "\n\n그래도 저장할까요?";
  return out;
}

// Builds a fresh entry from the maps, trimming texts and leaving out blank ones. A blank name
// becomes the type's label, or the raw type when it is unknown.
WebhookEntry WebhookEditor::result(const std::string& name, const std::string& url, bool enabled) const {
  WebhookEntry e;
  e.type = type_;
  e.name = trim(name);
  if (e.name.empty()) {
    std::string_view label = webhook_label(type_);
    e.name = label.empty() ? type_ : std::string(label);
  }
  e.url = trim(url);
  e.enabled = enabled;
  for (const std::string& key : ordered_keys(messages_)) {
    std::string t = trim(messages_.at(key));
    if (!t.empty()) e.message_templates[key] = t;
  }
  // Names and texts are trimmed again here because presets loaded from a stored entry were taken
  // as they were. A situation whose presets all turn out blank is not written.
  for (const auto& [sit, presets] : library_) {
    Json named = Json::object();
    for (const auto& [pname, text] : presets) {
      std::string n = trim(pname), t = trim(text);
      if (!n.empty() && !t.empty()) named[n] = t;
    }
    if (!named.empty()) e.template_library[sit] = named;
  }
  // Log-in and addresses are written for the email type only, so values typed before a change of
  // type do not end up in another channel's entry.
  if (is_email()) {
    e.smtp_user = trim(mail_.user);
    e.smtp_password = mail_.password;  // as typed: blanks may belong to it
    e.mail_from = trim(mail_.from);
    e.mail_to = trim(mail_.to);
  }
  // Leaves custom_payloads and custom_payload empty for types that take no payload; names,
  // messages and presets must therefore be set above this point.
  if (!uses_payload()) return e;
  // A payload equal to the type's own default is not stored, so leaving the shown default
  // untouched does not create an override.
  const std::string type_default = trim(webhook_default_payload(type_));
  for (const std::string& key : ordered_keys(payloads_)) {
    std::string p = trim(payloads_.at(key));
    if (!p.empty() && p != type_default) e.custom_payloads[key] = p;
  }
  // Repeats the `default` payload in the older single field, which payload_template_for() reads
  // last.
  if (e.custom_payloads.contains("default"))
    e.custom_payload = e.custom_payloads["default"].get<std::string>();
  return e;
}

std::string test_result_text(bool ok, const std::string& error, const std::string& situation) {
  if (ok) return "✅ 전송 성공! [" + situation_label(situation) + "]";
  return "❌ " + _cut_chars(error, 60);
}

// Uses only the TestSend copy, so the editor may change or go away during the send. A non-empty
// payload goes through the template path; otherwise send_channel() uses the channel's format.
// Exceptions become a failed result instead of reaching the caller.
std::pair<bool, std::string> run_test_send(const WebhookEditor::TestSend& t) {
  try {
    if (!t.payload.empty()) {
      SendResult r = _apply_custom_payload_and_send(t.url, t.message, t.payload, t.type);
      if (r) return {true, "OK"};
      return {false, "페이로드 파싱/전송 오류: " + r.error};
    }
    WebhookEntry entry;
    entry.type = t.type;
    entry.url = t.url;
    entry.smtp_user = trim(t.mail.user);
    entry.smtp_password = t.mail.password;
    entry.mail_from = t.mail.from;
    entry.mail_to = t.mail.to;
    // Both arms of the conditional become a temporary std::string, which lives until the call
    // returns, so the string_view parameter stays valid during the send.
    SendResult r = send_channel(entry, t.message, t.situation.empty() ? "default" : t.situation);
    if (r) return {true, "OK"};
    return {false, r.error};
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, "unknown error"};
  }
}

}  // namespace qv

/*
 * Delivers an alert text to the configured channels and reports for each one whether it got
 * through. `deliver_all` reads the channels, picks each one's message and tries its custom payload
 * first; `send_channel` then sends the plain format if there was no payload or it failed. The
 * senders shape the request for their service, and `judge` turns the HTTP answer into a
 * `SendResult`, looking into the body where a service reports rejection with a 200. Errors travel
 * as results, with web addresses masked because they can carry tokens. The time-out is shared by
 * all requests.
 */
#include "core/alerts/webhook.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <functional>
#include <vector>

#include "core/alerts/ntfy.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/net/http.h"
#include "core/net/mail.h"

namespace qv {

const WebhookTable WEBHOOK_LABELS = {{
    {"synology", "🔵 Synology Chat"},
    {"discord", "🟣 Discord"},
    {"slack", "🟢 Slack"},
    {"teams", "🔷 Microsoft Teams"},
    {"telegram", "✈️ Telegram"},
    {"ntfy", "🔔 ntfy"},
    {"email", "📧 이메일 (Email)"},
    {"custom", "🔧 커스텀 (Custom)"},
}};

const WebhookTable WEBHOOK_HINTS = {{
    {"synology",
     "https://your-nas:5001/webapi/entry.cgi?api=SYNO.Chat.External&method=incoming&version=2&token=YOUR_TOKEN "
     "또는 http://your-nas:5000/webapi/entry.cgi?api=SYNO.Chat.External&method=incoming&version=2&token=YOUR_TOKEN"},
    {"discord", "https://discord.com/api/webhooks/ID/TOKEN"},
    {"slack", "https://hooks.slack.com/services/T.../B.../..."},
    {"teams", "https://your-org.webhook.office.com/webhookb2/..."},
    {"telegram", "https://api.telegram.org/bot{TOKEN}/sendMessage?chat_id={ID}"},
    {"ntfy", "https://ntfy.sh/your-topic 또는 https://ntfy.example.com/your-topic (직접 운영하는 서버)"},
    {"email", "smtps://smtp.gmail.com:465 또는 smtp://smtp.example.com:587 (STARTTLS)"},
    {"custom", "https://your-server.example.com/webhook → JSON POST {\"text\": \"...\"}"},
}};

// The placeholder stands inside quotes, so the text put there must be escaped but bring no quotes
// of its own. The empty rows for ntfy and email are needed: without them `webhook_default_payload`
// would offer the custom one.
const WebhookTable WEBHOOK_DEFAULT_PAYLOADS = {{
    {"synology", "{\n  \"text\": \"{{MSG}}\"\n}"},
    {"discord", "{\n  \"content\": \"{{MSG}}\"\n}"},
    {"slack", "{\n  \"text\": \"{{MSG}}\"\n}"},
    {"teams", "{\n  \"text\": \"{{MSG}}\"\n}"},
    {"telegram", "{\n  \"text\": \"{{MSG}}\"\n}"},
    {"ntfy", ""},
    {"email", ""},
    {"custom", "{\n  \"text\": \"{{MSG}}\"\n}"},
}};

// The array size follows `WEBHOOK_TYPES`. A new type needs a row here as well, because a row left
// out would be filled with an empty name and a null sender.
const std::array<std::pair<std::string_view, WebhookSender>, WEBHOOK_TYPES.size()> _SENDERS = {{
    {"synology", &_send_synology},
    {"discord", &_send_discord},
    {"slack", &_send_slack},
    {"teams", &_send_teams},
    {"telegram", &_send_telegram},
    {"ntfy", &_send_ntfy},
    {"email", &_send_email_address_only},
    {"custom", &_send_custom},
}};

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{10000};
// Read afresh for each request, so a new value applies from the next request on. Atomic because it
// can be set while another thread sends.
std::atomic<long long> g_timeout_ms{kDefaultTimeout.count()};

// Discord takes at most 2000 characters; the fence and its line feeds need the other ten.
constexpr size_t kDiscordPiece = 1990;

// Tells a missing type (nullopt) from a row whose text is empty, a difference that `lookup` gives
// up.
std::optional<std::string_view> find_in(const WebhookTable& table, std::string_view type) {
  for (const auto& [k, v] : table)
    if (k == type) return v;
  return std::nullopt;
}

std::string_view lookup(const WebhookTable& table, std::string_view type) {
  return find_in(table, type).value_or(std::string_view());
}

// One line of UTF-8 JSON, non-ASCII as is; bytes that are not valid UTF-8 become U+FFFD instead of
// making the dump throw.
std::string dump_json(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// `from` must not be empty, or the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so a message that itself contains the placeholder is not
    // expanded again.
    pos += to.size();
  }
  return s;
}

std::string snippet(const std::string& body) {
  std::string b = trim(body);
  if (b.size() > 200) b = b.substr(0, 200) + "…";
  // An answer may repeat the address it was called with, token included, and this text ends up in
  // error messages.
  return mask_urls_in(b);
}

SendResult fail(std::string error) { return SendResult{false, std::move(error)}; }

// How each service reports a rejected message inside an otherwise successful answer.
enum class Reply { plain, synology, teams };

// Checks from the outside in: transport error, missing status, HTTP status, then the service's own
// verdict in the body. A status below 400 counts as delivered unless that last check objects.
SendResult judge(const HttpResponse& r, Reply kind) {
  if (!r.error.empty()) return fail(r.error);
  if (r.status <= 0) return fail("no answer");
  // A 429 (Discord and Slack rate limits) is a failure like any other: waiting out Retry-After
  // here would hold up the whole monitoring cycle, and the alert is tried again next cycle anyway.
  if (r.status >= 400) {
    std::string s = snippet(r.body);
    return fail("HTTP " + std::to_string(r.status) + (s.empty() ? "" : ": " + s));
  }
  if (kind == Reply::synology) {
    // Synology Chat answers 200 with {"success":false,...} when it rejects the message.
    Json j = Json::parse(r.body, nullptr, false);
    // A body that is not JSON parses to a discarded value, which is no object, so it does not turn
    // a 200 into a failure. The same goes for an answer without "success".
    if (j.is_object()) {
      auto it = j.find("success");
      if (it != j.end() && it->is_boolean() && !it->get<bool>()) return fail("Synology Chat rejected: " + snippet(r.body));
    }
  } else if (kind == Reply::teams) {
    // Legacy Teams connectors answer 200 with this text when the delivery failed.
    if (ascii_lower(r.body).find("message delivery failed") != std::string::npos)
      return fail("Teams: " + snippet(r.body));
  }
  return SendResult{true, {}};
}

Reply reply_kind(std::string_view type) {
  if (type == "synology") return Reply::synology;
  if (type == "teams") return Reply::teams;
  return Reply::plain;
}

HttpRequest base_request(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::milliseconds(g_timeout_ms.load());
  req.follow_redirects = true;
  return req;
}

HttpResponse post_json_text(const std::string& url, const std::string& body) {
  HttpRequest req = base_request(url);
  req.method = "POST";
  req.body = body;
  req.content_type = "application/json";
  return http_request(req);
}

// application/x-www-form-urlencoded with a space as '+'.
std::string form_value(std::string_view v) { return replace_all(url_encode(v), "%20", "+"); }

HttpResponse post_payload_form(const std::string& url, const std::string& payload_json) {
  HttpRequest req = base_request(url);
  req.method = "POST";
  // The JSON has to be encoded, since a bare & or = would end the form field early. A real plus
  // sign is already %2B by then, so it cannot be confused with a space.
  req.body = "payload=" + form_value(payload_json);
  req.content_type = "application/x-www-form-urlencoded";
  return http_request(req);
}

bool blank(const std::string& s) { return trim(s).empty(); }

// The common frame of the HTTP senders: a blank address fails before any request, and an exception
// from building or sending becomes a failed result with addresses masked.
SendResult guarded(const std::string& url, const std::function<SendResult()>& body) {
  if (blank(url)) return fail("empty webhook address");
  try {
    return body();
  } catch (const std::exception& e) {
    return fail(mask_urls_in(e.what()));
  } catch (...) {
    return fail("unknown error");
  }
}

// Splits UTF-8 text into pieces of at most `n` code points; a stray byte counts as one.
std::vector<std::string> split_code_points(const std::string& text, size_t n) {
  std::vector<std::string> pieces;
  size_t start = 0, count = 0, i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: Hangul "가" is EA B0 80, and EA shifted right by four is E,
    // so three bytes. A byte that can start no character counts as one.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A character cut off at the end of the text is taken byte by byte, so the loop does not read
    // past the end.
    if (i + len > text.size()) len = 1;
    // If a following byte is not a continuation byte, only the lead byte is consumed and the next
    // round starts afresh behind it.
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    // Tested before the character is added, so a cut falls between characters and no empty piece
    // is left at the end: "abcde" with n = 2 gives "ab", "cd", "e". An empty text gives no piece.
    if (count == n) {
      pieces.push_back(text.substr(start, i - start));
      start = i;
      count = 0;
    }
    i += len;
    ++count;
  }
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string host_of(const std::string& url) {
  size_t p = url.find("://");
  size_t start = p == std::string::npos ? 0 : p + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Anything up to the last @ is log-in data and not part of the host.
  size_t at = host.rfind('@');
  if (at != std::string::npos) host = host.substr(at + 1);
  size_t colon = host.rfind(':');
  // A bracketed IPv6 host has colons of its own, so it is left whole, port included.
  if (colon != std::string::npos && host.find(']') == std::string::npos) host = host.substr(0, colon);
  return ascii_lower(host);
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Decides between the two Teams formats, first by host and then, for other hosts, by the path of a
// workflow trigger.
bool _is_teams_workflow(const std::string& url) {
  std::string host = host_of(url);
  // The leading dot in the suffix matters: it accepts subdomains but not a host name that merely
  // ends in the same letters.
  if (host == "logic.azure.com" || ends_with(host, ".logic.azure.com")) return true;
  if (ends_with(host, ".powerplatform.com") || ends_with(host, ".powerautomate.com")) return true;
  size_t scheme = url.find("://");
  // The search begins behind the scheme, as its own slashes would otherwise be taken for the start
  // of the path.
  size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string path = slash == std::string::npos ? std::string() : ascii_lower(url.substr(slash));
  return path.find("/workflows/") != std::string::npos && path.find("/triggers/") != std::string::npos;
}

namespace {

// Telegram's HTML parse mode rejects a bare <, > or &, and stock names such as KT&G carry them.
std::string telegram_html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// Every byte but ASCII letters, digits, _ . - ~ and / is percent-encoded; a space is %20.
std::string telegram_encode(const std::string& text) { return replace_all(url_encode(text), "%2F", "/"); }

// Escapes a text for use inside an existing pair of quotes: say "hi" becomes say \"hi\". The dump
// has at least its two quotes, so the length cannot go below zero even for an empty text.
std::string json_string_inside(const std::string& text) {
  std::string quoted = dump_json(Json(text));
  return quoted.substr(1, quoted.size() - 2);
}

// Reads a switch that may be stored as something other than a boolean. A non-empty string is true
// whatever it says, so "false" counts as on.
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_null()) return false;
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string() || v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// Text-valued entries of a situation map; anything but a map is empty.
Json text_map(const Json& j, const char* key) {
  Json out = Json::object();
  auto it = j.find(key);
  if (it == j.end() || !it->is_object()) return out;
  for (auto e = it->begin(); e != it->end(); ++e)
    if (e.value().is_string()) out[e.key()] = e.value();
  return out;
}

std::string text_at(const Json& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it != map.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<WebhookEntry> channels_of(const Config& cfg) {
  std::vector<WebhookEntry> out;
  const Json& list = cfg_array(cfg, "webhooks");
  // The old single address counts only while the list is empty. A list holding nothing but
  // unusable items yields no channels and does not fall back to it.
  if (!list.empty()) {
    for (const Json& item : list) {
      // An item that is not a map is no channel.
      if (auto e = WebhookEntry::from_json(item)) out.push_back(std::move(*e));
    }
    return out;
  }
  std::string legacy = trim(cfg_str(cfg, "synology_chat_webhook_url"));
  if (!legacy.empty()) {
    WebhookEntry e;
    e.type = "synology";
    e.name = "Synology Chat";
    e.url = legacy;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::string_view webhook_label(std::string_view type) { return lookup(WEBHOOK_LABELS, type); }
std::string_view webhook_hint(std::string_view type) { return lookup(WEBHOOK_HINTS, type); }
std::string_view webhook_default_payload(std::string_view type) {
  // Goes by the row's presence, not its text, so ntfy and email keep their empty payload while an
  // unknown type gets the custom one.
  if (auto p = find_in(WEBHOOK_DEFAULT_PAYLOADS, type)) return *p;
  return lookup(WEBHOOK_DEFAULT_PAYLOADS, "custom");
}

// ntfy takes the message as plain text and email as a mail, so a JSON body has no use there.
bool webhook_uses_payload(std::string_view type) { return type != "ntfy" && type != "email"; }

WebhookSender _sender_for(std::string_view type) {
  for (const auto& [k, f] : _SENDERS)
    if (k == type) return f;
  // An unknown type is still sent, as a JSON POST with a "text" field.
  return &_send_custom;
}

void _set_webhook_timeout(std::chrono::milliseconds timeout) {
  // Zero or a negative value restores the default of 10 seconds.
  g_timeout_ms = timeout.count() > 0 ? timeout.count() : kDefaultTimeout.count();
}

// The email channel's own keys, read and written alike.
constexpr std::pair<const char*, std::string WebhookEntry::*> MAIL_FIELDS[] = {
    {"smtp_user", &WebhookEntry::smtp_user},
    {"smtp_password", &WebhookEntry::smtp_password},
    {"mail_from", &WebhookEntry::mail_from},
    {"mail_to", &WebhookEntry::mail_to}};

// Reads field by field: a missing or wrongly typed value leaves that field at the struct's default
// and does not spoil the rest. Only an item that is not a map gives nullopt.
std::optional<WebhookEntry> WebhookEntry::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  WebhookEntry e;
  if (auto it = j.find("type"); it != j.end() && it->is_string() && !it->get<std::string>().empty())
    e.type = it->get<std::string>();
  if (auto it = j.find("name"); it != j.end() && it->is_string()) e.name = it->get<std::string>();
  // Trimmed here, so an address of blanks becomes empty and `deliver_all` passes over the channel.
  if (auto it = j.find("url"); it != j.end() && it->is_string()) e.url = trim(it->get<std::string>());
  if (auto it = j.find("enabled"); it != j.end()) e.enabled = truthy(*it);
  e.custom_payloads = text_map(j, "custom_payloads");
  if (auto it = j.find("custom_payload"); it != j.end() && it->is_string()) e.custom_payload = it->get<std::string>();
  e.message_templates = text_map(j, "message_templates");
  if (auto it = j.find("template_library"); it != j.end() && it->is_object()) e.template_library = *it;
  for (auto [key, field] : MAIL_FIELDS)
    if (auto it = j.find(key); it != j.end() && it->is_string()) e.*field = it->get<std::string>();
  return e;
}

// Writes only the fields this struct knows; other keys of the item it was read from are not
// carried over.
Json WebhookEntry::to_json() const {
  Json j = Json::object();
  j["type"] = type;
  j["name"] = name;
  j["url"] = url;
  j["enabled"] = enabled;
  if (!message_templates.empty()) j["message_templates"] = message_templates;
  if (!template_library.empty()) j["template_library"] = template_library;
  if (!custom_payloads.empty()) j["custom_payloads"] = custom_payloads;
  if (!custom_payload.empty()) j["custom_payload"] = custom_payload;
  // Only where set, so that the other channels keep their form.
  for (auto [key, field] : MAIL_FIELDS)
    if (!(this->*field).empty()) j[key] = this->*field;
  return j;
}

std::string WebhookEntry::payload_template_for(std::string_view alert_type) const {
  // First match wins: the situation's own payload, then "default", then the single
  // `custom_payload`. Blank candidates are passed over, so clearing a situation's text brings the
  // next one into play.
  for (const std::string& candidate :
       {text_at(custom_payloads, alert_type), text_at(custom_payloads, "default"), custom_payload}) {
    std::string p = trim(candidate);
    if (!p.empty()) return p;
  }
  return {};
}

std::string WebhookEntry::message_template_for(std::string_view alert_type) const {
  std::string m = text_at(message_templates, alert_type);
  // Unlike payloads, templates are not trimmed, so one made of blanks counts as set and hides the
  // default.
  if (m.empty()) m = text_at(message_templates, "default");
  return m;
}

SendResult _send_synology(const std::string& url, const std::string& text) {
  return guarded(url, [&] {
    // Synology takes the JSON inside a form field named payload, not as the request body.
    return judge(post_payload_form(url, dump_json(Json{{"text", text}})), Reply::synology);
  });
}

SendResult _send_discord(const std::string& url, const std::string& text) {
  return guarded(url, [&] {
    // Each piece gets its own fence, because a block opened in one Discord message does not
    // continue in the next. The fence adds 8 characters, so a full piece comes to 1998.
    for (const std::string& piece : split_code_points(text, kDiscordPiece)) {
      SendResult r = judge(post_json_text(url, dump_json(Json{{"content", "```\n" + piece + "\n```"}})), Reply::plain);
      if (!r) return r;  // the rest is not sent
    }
    return SendResult{true, {}};
  });
}

SendResult _send_slack(const std::string& url, const std::string& text) {
  return guarded(url, [&] { return judge(post_json_text(url, dump_json(Json{{"text", text}})), Reply::plain); });
}

SendResult _send_teams(const std::string& url, const std::string& text) {
  return guarded(url, [&] {
    Json body;
    // Workflow addresses take an Adaptive Card wrapped in a message, the older connectors a
    // MessageCard. The address alone tells them apart, since both have the type "teams".
    if (_is_teams_workflow(url)) {
      Json block = {{"type", "TextBlock"}, {"text", text}, {"wrap", true}};
      Json card = {{"$schema", "http://adaptivecards.io/schemas/adaptive-card.json"},
                   {"type", "AdaptiveCard"},
                   {"version", "1.0"},
                   {"body", Json::array({block})}};
      Json attachment = {
          {"contentType", "application/vnd.microsoft.card.adaptive"}, {"contentUrl", nullptr}, {"content", card}};
      // `Json::array` is spelled out because braces around a single value do not reliably make a
      // list.
      body = {{"type", "message"}, {"attachments", Json::array({attachment})}};
    } else {
      body = {{"@type", "MessageCard"}, {"@context", "http://schema.org/extensions"}, {"text", text}};
    }
    return judge(post_json_text(url, dump_json(body)), Reply::teams);
  });
}

SendResult _send_telegram(const std::string& url, const std::string& text) {
  return guarded(url, [&] {
    // Invalid UTF-8 would be rejected by the service; send U+FFFD for it as the JSON senders do.
    std::string clean = Json::parse(dump_json(Json(text))).get<std::string>();
    // The order of the two encodings matters. KT&G first becomes KT&amp;G for the HTML mode and
    // then KT%26amp%3BG for the address. The text is joined with & when the address already has a
    // query, such as one with chat_id.
    std::string full = url + (url.find('?') != std::string::npos ? "&" : "?") + "text=" +
                       telegram_encode(telegram_html_escape(clean)) + "&parse_mode=HTML";
    HttpRequest req = base_request(full);
    req.method = "GET";
    return judge(http_request(req), Reply::plain);
  });
}

SendResult _send_custom(const std::string& url, const std::string& text) {
  return guarded(url, [&] { return judge(post_json_text(url, dump_json(Json{{"text", text}})), Reply::plain); });
}

SendResult _send_ntfy(const std::string& url, const std::string& text) {
  // The senders in the table get no situation, so this one goes out with ntfy's "default" priority
  // and tag.
  return _send_ntfy_as(url, text, "default");
}

SendResult _send_ntfy_as(const std::string& url, const std::string& text, std::string_view alert_type) {
  return guarded(url, [&] {
    // Valid UTF-8 only: ntfy would store anything else as an attachment instead of a message.
    const std::string clean = decode_utf8(text, BadBytes::replace);
    // Built once from the whole text, so each piece carries the title of the first line.
    const HttpHeaders headers = ntfy_headers(clean, alert_type);
    // An empty text still yields one piece, so one request is made.
    for (const std::string& piece : ntfy_pieces(clean)) {
      HttpRequest req = base_request(url);
      req.method = "POST";
      req.body = piece;
      req.content_type = "text/plain; charset=utf-8";
      req.headers = headers;
      SendResult r = judge(http_request(req), Reply::plain);
      if (!r) return r;  // the rest is not sent
    }
    return SendResult{true, {}};
  });
}

// Keeps the table complete. Address and text are not enough for a mail, so `send_channel` handles
// email before it looks at the table, and a direct call through the table fails without
// connecting.
SendResult _send_email_address_only(const std::string&, const std::string&) {
  return fail("an email channel needs its sender and recipient addresses (mail_from, mail_to)");
}

// Not wrapped in `guarded`: an exception from here reaches the caller, and both `deliver_all` and
// `test_webhook_entry` catch it.
SendResult _send_email(const WebhookEntry& entry, const std::string& text) {
  MailSettings m;
  m.url = entry.url;
  m.user = entry.smtp_user;
  m.password = entry.smtp_password;
  m.from = entry.mail_from;
  m.to = entry.mail_to;
  // A mail takes several round trips (greeting, TLS, log-in, envelope, data) within the one time-out.
  m.timeout = std::chrono::milliseconds(g_timeout_ms.load());
  MailResult r = send_mail(m, text);
  return r.ok ? SendResult{true, {}} : fail(r.error);
}

// Email needs the whole entry and ntfy the situation, which the common sender signature lacks; the
// other types go through the table.
SendResult send_channel(const WebhookEntry& entry, const std::string& text, std::string_view alert_type) {
  if (entry.type == "email") return _send_email(entry, text);
  if (entry.type == "ntfy") return _send_ntfy_as(entry.url, text, alert_type);
  return _sender_for(entry.type)(entry.url, text);
}

SendResult _apply_custom_payload_and_send(const std::string& url, const std::string& text,
                                          const std::string& payload_template, const std::string& type) {
  return guarded(url, [&]() -> SendResult {
    // The text is escaped before it goes in, so quotes or line feeds in a message cannot break the
    // template's JSON. A failure to parse therefore points to the template.
    std::string filled = replace_all(payload_template, "{{MSG}}", json_string_inside(text));
    Json parsed;
    try {
      parsed = Json::parse(filled);
    } catch (const Json::parse_error& e) {
      return fail(std::string("payload is not valid JSON: ") + e.what());
    }
    // Sending the parsed form instead of the filled text gives one line of valid JSON, whatever
    // the layout of the template.
    std::string body = dump_json(parsed);
    if (type == "synology") return judge(post_payload_form(url, body), Reply::synology);
    // The types other than Synology get the payload as a JSON POST, Telegram included, although
    // its plain sender uses GET.
    return judge(post_json_text(url, body), reply_kind(type));
  });
}

std::string _format_safe(const std::string& tmpl, const Json& data) { return fill_template_safe(tmpl, data); }

std::string describe_delivery_failure(const DeliveryFailure& f) {
  // Falls back from the channel's name to the type's label and then to the raw type, so the
  // message names something even for an unknown type.
  std::string name = f.name.empty() ? std::string(webhook_label(f.type)) : f.name;
  if (name.empty()) name = f.type;
  const char* lead = get_language() == "en" ? "Delivery failed: " : "전송 실패: ";
  return lead + name + " (" + f.type + ") | " + mask_urls_in(f.reason);
}

// Returns one record for each channel it tried, in list order. Disabled channels and those without
// an address leave no record. A failing channel does not keep the following ones from being tried.
DeliveryLog deliver_all(const Config& cfg, const std::string& text, const std::string& alert_type,
                        const Json& data, const DeliveryFailureFn& on_failure) {
  DeliveryLog log;
  std::vector<WebhookEntry> channels;
  try {
    channels = channels_of(cfg);
  } catch (...) {
    // An unreadable channel list looks the same to the caller as having no channels: an empty log.
    return log;
  }
  const bool has_data = data.is_object() && !data.empty();
  // One after the other: the cycle waits for each channel (up to the time-out per request).
  for (const WebhookEntry& ch : channels) {
    if (!ch.enabled || ch.url.empty()) continue;
    ChannelDelivery d{ch.name, ch.type, false, {}};
    try {
      std::string msg = text;
      std::string tmpl = ch.message_template_for(alert_type);
      // A channel's template needs values to fill in. Without `data` the finished text is sent, so
      // placeholders do not reach the reader.
      if (!tmpl.empty() && has_data) msg = _format_safe(tmpl, data);
      std::string payload =
          webhook_uses_payload(ch.type) ? ch.payload_template_for(alert_type) : std::string();
      // A payload that fails (bad JSON, or refused) falls back to the service's plain format.
      std::string payload_error;
      // Kept in `payload_error` rather than reported at once, because the plain format below may
      // still deliver the message.
      if (!payload.empty()) {
        SendResult r = _apply_custom_payload_and_send(ch.url, msg, payload, ch.type);
        if (r)
          d.ok = true;
        else
          payload_error = r.error;
      }
      if (!d.ok) {
        SendResult r = send_channel(ch, msg, alert_type);
        d.ok = r.ok;
        // When both attempts fail, both reasons are given, since the first one usually shows what
        // to correct in the payload.
        if (!r)
          d.error = payload_error.empty() ? r.error : "payload: " + payload_error + "; plain: " + r.error;
      }
    } catch (const std::exception& e) {
      d.error = e.what();
    } catch (...) {
      d.error = "unknown error";
    }
    if (!d.ok) {
      // Masked before the reason goes to the callback and into the log, so both receive the same
      // text, and it is not empty.
      d.error = mask_urls_in(d.error.empty() ? std::string("unknown error") : d.error);
      if (on_failure) {
        // The callback is the caller's code; an exception from it must not cost the remaining
        // channels their message.
        try {
          on_failure(DeliveryFailure{d.name, d.type, d.error});
        } catch (...) {
        }
      }
    }
    log.push_back(std::move(d));
  }
  return log;
}

// Counts successes only, so 0 can mean no channels or that all of them failed; `deliver_all` tells
// the two apart.
int send_all(const Config& cfg, const std::string& text, const std::string& alert_type, const Json& data,
             const DeliveryFailureFn& on_failure) {
  int delivered = 0;
  for (const ChannelDelivery& d : deliver_all(cfg, text, alert_type, data, on_failure))
    if (d.ok) ++delivered;
  return delivered;
}

// Sends one test message through a single entry, even a disabled one, and does not use its message
// templates.
std::pair<bool, std::string> test_webhook_entry(const WebhookEntry& entry, const std::string& alert_type,
                                                const std::string& test_msg) {
  try {
    std::string msg = test_msg.empty() ? "✅ Quorvane 웹훅 테스트 메시지 (상황: " + alert_type + ")" : test_msg;
    std::string payload =
        webhook_uses_payload(entry.type) ? entry.payload_template_for(alert_type) : std::string();
    // No fallback to the plain format here, unlike in `deliver_all`: a test that quietly succeeded
    // that way would hide a broken payload.
    if (!payload.empty()) {
      SendResult r = _apply_custom_payload_and_send(entry.url, msg, payload, entry.type);
      if (r) return {true, "OK"};
      return {false, "페이로드 파싱 또는 전송 에러: " + r.error};
    }
    SendResult r = send_channel(entry, msg, alert_type);
    if (r) return {true, "OK"};
    return {false, r.error};
  } catch (const std::exception& e) {
    return {false, mask_urls_in(e.what())};
  } catch (...) {
    return {false, "unknown error"};
  }
}

// For a bare address without an entry: uses the Synology format and reduces the result to yes or
// no.
bool send_webhook(const std::string& url, const std::string& text) {
  if (blank(url)) return false;
  return _send_synology(trim(url), text).ok;
}

}  // namespace qv

#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/json.h"
#include "core/storage/config.h"
#include "core/storage/state.h"

// Delivery of message texts to the chat channels of the configuration's `webhooks` list.
namespace qv {

// Service types, in display order.
inline constexpr std::array<std::string_view, 8> WEBHOOK_TYPES = {"synology", "discord", "slack", "teams",
                                                                  "telegram", "ntfy",    "email", "custom"};

using WebhookTable = std::array<std::pair<std::string_view, std::string_view>, WEBHOOK_TYPES.size()>;
// Keyed by type, in the order of WEBHOOK_TYPES.
extern const WebhookTable WEBHOOK_LABELS;
extern const WebhookTable WEBHOOK_HINTS;  // one-line example address
// Three-line JSON template with {{MSG}}; empty for the types that take no payload (ntfy, email).
extern const WebhookTable WEBHOOK_DEFAULT_PAYLOADS;

// The table's text for `type`; empty when the type is unknown.
std::string_view webhook_label(std::string_view type);
std::string_view webhook_hint(std::string_view type);
// An unknown type gets the payload with the key "text"; ntfy and email none.
std::string_view webhook_default_payload(std::string_view type);
// Whether a type's channels send custom JSON payloads: ntfy posts plain text with its own headers and
// email is no HTTP service, so neither does.
bool webhook_uses_payload(std::string_view type);

// One chat channel (one item of `webhooks`).
struct WebhookEntry {
  std::string type = "custom";  // as stored; an unknown type is sent like `custom`
  std::string name;
  std::string url;  // empty when the item has none: such a channel is passed over
  bool enabled = true;
  Json custom_payloads = Json::object();    // situation -> JSON payload template (text values only)
  std::string custom_payload;               // single template of older configurations
  Json message_templates = Json::object();  // situation -> message template (text values only)
  Json template_library = Json::object();   // situation -> (preset name -> text); only the editor reads it
  // The email type's log-in and addresses (mail_to: one or more, separated by commas). Secrets: never
  // logged nor shown in an error text.
  std::string smtp_user, smtp_password, mail_from, mail_to;

  // Reads one list item. Anything but a map gives nullopt; values of the wrong kind count as absent
  // (a non-map template table as empty).
  static std::optional<WebhookEntry> from_json(const Json& j);
  Json to_json() const;

  // The payload template for a situation: its own entry (trimmed), else `default`, else
  // custom_payload; empty when there is none.
  std::string payload_template_for(std::string_view alert_type) const;
  // The message template for a situation, else `default`; empty when there is none.
  std::string message_template_for(std::string_view alert_type) const;
};

// Outcome of one send; `error` describes a failure without secrets (addresses are masked).
struct SendResult {
  bool ok = false;
  std::string error;
  explicit operator bool() const { return ok; }
};

// One channel that did not take a message, and why (HTTP status and the service's own text, a time-out,
// a transport error), without secrets.
struct DeliveryFailure {
  std::string name;  // as configured; may be empty
  std::string type;
  std::string reason;
};
using DeliveryFailureFn = std::function<void(const DeliveryFailure&)>;

// Sends `text` to every enabled channel (as send_all does) and tells, per channel tried in order,
// whether it accepted and why not (addresses and secrets masked); `on_failure` hears of each refusal
// as well. Never throws.
DeliveryLog deliver_all(const Config& cfg, const std::string& text, const std::string& alert_type = "default",
                        const Json& data = Json(), const DeliveryFailureFn& on_failure = {});

// Sends `text` to every enabled channel and returns how many accepted it. `alert_type` chooses each
// channel's message and payload template; `data` fills the message template (none: plain text).
// `on_failure` hears once of every enabled channel that refused or failed the message. Never throws.
int send_all(const Config& cfg, const std::string& text, const std::string& alert_type = "default",
             const Json& data = Json(), const DeliveryFailureFn& on_failure = {});
// The log line for a failure: "전송 실패: <name> (<type>) | <reason>" in the current language.
std::string describe_delivery_failure(const DeliveryFailure& f);

// One test message to one channel, ignoring its enabled flag and message templates.
// Returns (true, "OK") or (false, a description of the error). Never throws.
std::pair<bool, std::string> test_webhook_entry(const WebhookEntry& entry, const std::string& alert_type = "default",
                                                const std::string& test_msg = "");

// The single-address Synology send of older configurations: false for an empty address.
bool send_webhook(const std::string& url, const std::string& text);

// Per-type senders. Never throw.
SendResult _send_synology(const std::string& url, const std::string& text);
SendResult _send_discord(const std::string& url, const std::string& text);
SendResult _send_slack(const std::string& url, const std::string& text);
SendResult _send_teams(const std::string& url, const std::string& text);
SendResult _send_telegram(const std::string& url, const std::string& text);
SendResult _send_custom(const std::string& url, const std::string& text);
// ntfy at the situation's priority and tags (the address-only form: the `default` situation).
SendResult _send_ntfy(const std::string& url, const std::string& text);
SendResult _send_ntfy_as(const std::string& url, const std::string& text, std::string_view alert_type);
// The address-only form cannot send mail (the addresses and log-in are fields of the channel); it fails.
SendResult _send_email_address_only(const std::string& url, const std::string& text);
// One mail through the channel's SMTP server, the subject being the text's first line.
SendResult _send_email(const WebhookEntry& entry, const std::string& text);

using WebhookSender = SendResult (*)(const std::string& url, const std::string& text);
// Keyed by type, in the order of WEBHOOK_TYPES.
extern const std::array<std::pair<std::string_view, WebhookSender>, WEBHOOK_TYPES.size()> _SENDERS;
// The sender of a type; `custom`'s for an absent or unknown type.
WebhookSender _sender_for(std::string_view type);
// Sends in the channel's own format (no payload template): what every type's sender does, with the
// situation for ntfy and the mail settings for email.
SendResult send_channel(const WebhookEntry& entry, const std::string& text, std::string_view alert_type);

// Whether a Teams address is a Workflows (Power Automate) trigger, which takes an Adaptive Card,
// rather than a retired connector, which takes a MessageCard.
bool _is_teams_workflow(const std::string& url);

// Puts the message, escaped as the inside of a JSON string, in place of every {{MSG}}, parses the
// result and posts it (a form field `payload` for synology, JSON for every other type).
SendResult _apply_custom_payload_and_send(const std::string& url, const std::string& text,
                                          const std::string& payload_template, const std::string& type);

// Fills a channel's message template: {name} and {name:+,.2f} fields from `data`; a field that
// `data` lacks stays as written; any failure returns the template unchanged.
std::string _format_safe(const std::string& tmpl, const Json& data);

// The per-request time-out (10 s). Tests may shorten it; zero or less restores the default.
void _set_webhook_timeout(std::chrono::milliseconds timeout);

}  // namespace qv

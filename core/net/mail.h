#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"

// Mail delivery over SMTP (libcurl underneath) and the message it sends.
namespace qv {

// One address of a From or To field: "me@example.com" or "Name <me@example.com>".
struct MailAddress {
  std::string display;  // may be empty
  std::string address;  // the bare address (local@domain), what the envelope carries
};

// Reads one address; nullopt when it is not of the form local@domain in printable ASCII without
// blanks, brackets, quotes, commas or semicolons (which would let a value steer the message's headers).
std::optional<MailAddress> parse_mail_address(std::string_view text);
// The parts of a `mail_to` text: split at commas and semicolons, blanks around them and empty parts dropped.
std::vector<std::string> split_addresses(std::string_view text);

// The subject of a message text: its first non-blank line, trimmed; "Quorvane" for a blank text.
std::string mail_subject(std::string_view text);
// A header value: printable ASCII as it is, anything else as RFC 2047 "=?UTF-8?B?...?=" words of at most
// 75 characters, never splitting a character, joined by `separator` (CR LF and a blank folds the header;
// HTTP headers take a single blank).
std::string mime_header_text(std::string_view text, std::string_view separator = "\r\n ");

struct MailSettings {
  std::string url;             // smtp://host[:port] or smtps://host[:port]
  std::string user, password;  // no log-in when the user is empty
  std::string from;            // one address
  std::string to;              // one or more, see split_addresses
  std::chrono::milliseconds timeout{10000};
};

// The message as sent: Date, From, To, Subject, Message-ID and MIME headers for UTF-8 plain text, a blank
// line and the text with CR LF line ends (base64 when a line is too long for SMTP). Bytes that are not
// UTF-8 become U+FFFD. The addresses are taken as checked by send_mail.
std::string mail_message(const MailAddress& from, const std::vector<MailAddress>& to, const std::string& text,
                         SysTime date, const std::string& message_id);

// How the connection is protected.
enum class SmtpTls {
  implicit,       // smtps://: TLS from the first byte
  required,       // smtp:// with STARTTLS, refused when the server does not offer it
  opportunistic,  // smtp:// with STARTTLS when offered
};
// smtp:// with a log-in requires STARTTLS, but to this machine (localhost, 127.x.x.x, ::1), so that a
// password never travels in the clear over a network.
SmtpTls smtp_tls_policy(std::string_view host, bool smtps, bool login);
bool is_loopback_host(std::string_view host);

// Error texts with the settings' secrets hidden: the password and the user as "***", the sender and the
// recipients with their local part masked (j***@example.com), addresses masked as mask_urls_in does.
std::string mask_mail_secrets(std::string_view text, const MailSettings& m);

struct MailResult {
  bool ok = false;
  std::string error;  // the reason, with mask_mail_secrets applied
};

// Sends one message (the server's certificate verified against the system's trusted authorities). Never
// throws.
MailResult send_mail(const MailSettings& m, const std::string& text);

// Tests: "host:port:127.0.0.1" entries that make a made-up host name reach a loopback fake (empty: none).
void _set_mail_resolve_for_tests(std::vector<std::string> entries);

}  // namespace qv

/*
 * Builds a plain-text UTF-8 message and delivers it over SMTP with libcurl. send_mail leads the
 * work: it checks the server address, parses sender and recipients, picks the TLS policy, renders
 * the text with mail_message and then runs one blocking transfer. During that transfer libcurl
 * pulls the message through on_read, while on_debug keeps the server's last refusal for the error
 * text. Addresses have to pass parse_mail_address before mail_message writes them into headers.
 * Failure texts go through fail, which masks the settings' secrets. The state shared between calls
 * is the g_resolve list, guarded by its mutex.
 */
#include "core/net/mail.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <random>

#include "core/base/text.h"
#include "core/net/curl_setup.h"
#include "core/net/http.h"

namespace qv {

namespace {

// mail_message compares bytes with this limit, not characters: 333 characters of three bytes each
// make 999 and are already too long.
constexpr std::size_t kMaxLine = 998;  // octets of one SMTP line, without CR LF

// Works on groups of three bytes, each giving four characters of six bits. A rest of one or two
// bytes is filled up with zero bits and '='.
std::string base64(std::string_view in) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups: 4 input bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts matter: where char is signed, a byte from 0x80 up would be negative and its sign
    // bits would spoil the neighbouring groups.
    const unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                       (static_cast<unsigned char>(in[i + 1]) << 8) | static_cast<unsigned char>(in[i + 2]);
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += chars[(v >> 6) & 63];
    out += chars[v & 63];
  }
  // One byte left gives two characters and "==", two bytes give three and "=". "Hi" becomes
  // 0x486900, whose first three groups are 18, 6 and 36: "SGk=".
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += chars[(v >> 18) & 63];
    out += chars[(v >> 12) & 63];
    out += i + 1 < in.size() ? chars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// True for an empty text. A tab, CR or LF makes it false, so mime_header_text encodes such a text
// and never writes a raw line break into a header.
bool printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  });
}

// Length of the UTF-8 sequence starting with `c` (1 for a stray byte).
std::size_t seq_len(unsigned char c) {
  // Looks at the lead byte alone, so the sequence may run past the end of a truncated text;
  // callers limit the length to the bytes that remain.
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xE) return 3;
  if ((c >> 3) == 0x1E) return 4;
  return 1;
}

// First `n` code points of `s`.
std::string cut_code_points(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    // The limit keeps i within the text when the last sequence is cut short, which substr below
    // relies on.
    i += std::min(seq_len(static_cast<unsigned char>(s[i])), s.size() - i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

// CR LF line ends (a lone CR or LF counts as one).
std::vector<std::string> lines_of(std::string_view text) {
  // "a\r\n\r\nb" gives "a", "" and "b". A line break at the very end adds no empty line, and an
  // empty text gives one empty line.
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise count as a second line break.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next line is
      // collected.
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Keeps a last line without a line break, and makes sure that the result has at least one line.
  if (!cur.empty() || lines.empty()) lines.push_back(std::move(cur));
  return lines;
}

std::string address_field(const MailAddress& a) {
  if (a.display.empty()) return a.address;
  const std::string d = trim(a.display);
  // A display name in plain ASCII goes in quotes (it may hold a full stop or a comma); any other in words.
  if (printable_ascii(d)) {
    std::string q = "\"";
    for (char c : d) {
      // A quote or backslash inside the quoted name needs a backslash before it; a bare quote
      // would end the name early.
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return q + "\" <" + a.address + ">";
  }
  // Encoded words stand outside quotes, because RFC 2047 does not allow them inside a quoted
  // string.
  return mime_header_text(d) + " <" + a.address + ">";
}

// Writes the time in UTC, hence the fixed +0000. The name tables keep the date in English whatever
// the locale; the epoch gives "Thu, 1 Jan 1970 00:00:00 +0000".
std::string rfc5322_date(SysTime t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  // floor rounds towards the past, so the time of day stays between 0 and 24 hours even for a date
  // before 1970.
  const auto day = floor<std::chrono::days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  const weekday wd{day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %u %s %d %02d:%02d:%02d +0000", days[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), months[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, and with an empty replacement the loop below
  // would never end.
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Goes on behind the inserted text, so a replacement that contains the search text is not
    // replaced again.
    pos += to.size();
  }
  return s;
}

// Bytes from 0x80 up count as word characters, so a short secret next to a non-ASCII letter is not
// taken as standing alone.
bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u >= 0x80;
}

// Every occurrence of `secret` as "***". A secret of one to three characters only where it stands alone,
// so that a user named "me" does not turn "timed out" into "ti*** out".
std::string replace_secret(std::string s, std::string_view secret) {
  if (secret.empty()) return s;
  if (secret.size() >= 4) return replace_all(std::move(s), secret, "***");
  std::size_t pos = 0;
  while ((pos = s.find(secret, pos)) != std::string::npos) {
    const std::size_t end = pos + secret.size();
    // The start and the end of the text count as borders too. In "user me: denied" the secret "me"
    // lies between a blank and a colon and is hidden.
    const bool alone = (pos == 0 || !word_char(s[pos - 1])) && (end >= s.size() || !word_char(s[end]));
    if (alone) {
      s.replace(pos, secret.size(), "***");
      pos += 3;
    } else {
      pos = end;
    }
  }
  return s;
}

// j***@example.com: enough to tell the addresses apart, not enough to read them.
std::string masked_address(std::string_view a) {
  const std::size_t at = a.rfind('@');
  // Without an @, or with nothing before it, there is no first letter to show, so the whole text
  // is hidden.
  if (at == std::string_view::npos || at == 0) return "***";
  return std::string(a.substr(0, 1)) + "***" + std::string(a.substr(at));
}

// Gives n digits of four random bits each. send_mail uses 24 of them (96 bits) to keep Message-IDs
// apart.
std::string random_hex(std::size_t n) {
  static const char* hex = "0123456789abcdef";
  std::random_device rd;
  std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += hex[rng() & 15];
  return s;
}

// Read position in a message that it does not own; the string must stay alive and unchanged until
// the transfer ends.
struct Upload {
  const std::string* data;
  std::size_t at = 0;
};

// libcurl calls this repeatedly for up to size * n bytes. Once all is handed over, take is 0,
// which tells libcurl that the upload is complete.
std::size_t on_read(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  const std::size_t take = std::min(size * n, u->data->size() - u->at);
  std::memcpy(buf, u->data->data() + u->at, take);
  u->at += take;
  return take;
}

// The server's last refusal ("535 5.7.8 ..."), to tell the user more than libcurl's summary.
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  // libcurl passes the data without a terminating NUL, so the size has to go along.
  std::string line = trim(std::string_view(data, size));
  // SMTP replies starting with 4 or 5 are temporary or permanent failures. A later one overwrites
  // an earlier one, and 200 bytes at most are kept.
  if (line.size() >= 3 && (line[0] == '4' || line[0] == '5'))
    *static_cast<std::string*>(user) = line.substr(0, 200);
  return 0;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part that the address does not have comes back as an empty string, which is what send_mail
// tests for. libcurl allocates the value, so it is copied and then released with curl_free.
std::string url_part(CURLU* u, CURLUPart part) {
  char* v = nullptr;
  if (curl_url_get(u, part, &v, 0) != CURLUE_OK || !v) return {};
  std::string s = v;
  curl_free(v);
  return s;
}

// Guards g_resolve, which the test setter replaces while send_mail may be reading it on another
// thread.
std::mutex g_resolve_mu;
std::vector<std::string> g_resolve;

// The common way out for errors: masking here means that the callers can put raw settings or
// server text into the reason.
MailResult fail(std::string why, const MailSettings& m) { return {false, mask_mail_secrets(why, m)}; }

}  // namespace

std::optional<MailAddress> parse_mail_address(std::string_view text) {
  std::string s = trim(text);
  MailAddress out;
  const std::size_t lt = s.find('<');
  if (lt != std::string::npos) {
    // back() is valid here, since s holds at least the '<' that was found.
    if (s.back() != '>') return std::nullopt;
    out.display = trim(std::string_view(s).substr(0, lt));
    if (out.display.size() >= 2 && out.display.front() == '"' && out.display.back() == '"')
      out.display = out.display.substr(1, out.display.size() - 2);
    s = trim(std::string_view(s).substr(lt + 1, s.size() - lt - 2));
    if (out.display.find_first_of("\r\n<>") != std::string::npos) return std::nullopt;
    // Control characters in the name are refused, as they could break up the header line it is
    // written into.
    for (char c : out.display)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  // Exactly one @ is allowed, with at least one character on each side.
  const std::size_t at = s.find('@');
  if (s.empty() || at == std::string::npos || at == 0 || at + 1 >= s.size() ||
      s.find('@', at + 1) != std::string::npos)
    return std::nullopt;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return std::nullopt;
    if (std::strchr("<>()[]\\,;:\"", c)) return std::nullopt;
  }
  // Refuses empty labels in the domain, as in "a@.org", "a@x." or "a@x..org".
  const std::string domain = s.substr(at + 1);
  if (domain.front() == '.' || domain.back() == '.' || domain.find("..") != std::string::npos)
    return std::nullopt;
  out.address = s;
  return out;
}

std::vector<std::string> split_addresses(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  auto flush = [&] {
    std::string t = trim(cur);
    if (!t.empty()) out.push_back(std::move(t));
    cur.clear();
  };
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';' || c == '\n' || c == '\r')) {
      flush();
    } else {
      cur += c;
    }
  }
  flush();
  return out;
}

std::string mail_subject(std::string_view text) {
  for (const std::string& line : lines_of(text)) {
    std::string t = trim(line);
    // Counts code points rather than bytes, so a long first line is never cut inside a character.
    if (!t.empty()) return cut_code_points(t, 200);
  }
  return "Quorvane";
}

std::string mime_header_text(std::string_view text, std::string_view separator) {
  if (printable_ascii(text)) return std::string(text);
  // Bad bytes are replaced first, so that seq_len finds true character borders in the loop below.
  const std::string clean = decode_utf8(text, BadBytes::replace);
  // 45 bytes make 60 base64 characters: with "=?UTF-8?B?" and "?=" a word of 72.
  constexpr std::size_t kChunk = 45;
  std::string out;
  std::size_t i = 0;
  while (i < clean.size()) {
    // Takes whole characters while they fit: 20 characters of three bytes (60 bytes) give one word
    // with 15 of them and one with 5.
    std::size_t end = i;
    while (end < clean.size()) {
      const std::size_t len = std::min(seq_len(static_cast<unsigned char>(clean[end])), clean.size() - end);
      if (end + len - i > kChunk) break;
      end += len;
    }
    // Makes sure that each round consumes something, so the outer loop ends.
    if (end == i) end = i + 1;
    if (!out.empty()) out += separator;
    out += "=?UTF-8?B?" + base64(std::string_view(clean).substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

std::string mail_message(const MailAddress& from, const std::vector<MailAddress>& to, const std::string& text,
                         SysTime date, const std::string& message_id) {
  const std::string clean = decode_utf8(text, BadBytes::replace);
  std::string out;
  out += "Date: " + rfc5322_date(date) + "\r\n";
  out += "From: " + address_field(from) + "\r\n";
  std::string to_line = "To: ";
  // Offset in to_line where the current physical line starts; the length to test is counted from
  // there, not from the start of the header.
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < to.size(); ++i) {
    std::string field = address_field(to[i]);
    if (i > 0) {
      to_line += ",";
      // Folded so that no header line grows past 78 characters with many recipients.
      if (to_line.size() - line_start + 1 + field.size() > 78) {
        to_line += "\r\n";
        line_start = to_line.size();
      }
      // After a fold this blank begins the new line and marks it as a continuation; without it the
      // next address would read as a new header. A single field is not broken up here, however
      // long it is.
      to_line += " ";
    }
    to_line += field;
  }
  out += to_line + "\r\n";
  out += "Subject: " + mime_header_text(mail_subject(clean)) + "\r\n";
  out += "Message-ID: " + message_id + "\r\n";
  out += "MIME-Version: 1.0\r\n";
  out += "Content-Type: text/plain; charset=UTF-8\r\n";
  const std::vector<std::string> lines = lines_of(clean);
  const bool long_line =
      std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.size() > kMaxLine; });
  std::string body;
  // Joining the split lines again gives each one a CR LF ending, whatever mix of line ends the
  // text came with.
  for (const std::string& l : lines) body += l + "\r\n";
  // One line that is too long switches the whole body to base64, line ends included. The encoded
  // text is cut into rows of 76 characters, the MIME limit.
  if (long_line) {
    out += "Content-Transfer-Encoding: base64\r\n\r\n";
    const std::string b = base64(body);
    for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\r\n";
  } else {
    out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    out += body;
  }
  return out;
}

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(host);
  // An IPv6 host taken from a URL keeps its brackets, so both spellings are accepted.
  if (h == "localhost" || h == "[::1]" || h == "::1") return true;
  // 127.0.0.0/8 as four decimal numbers; "127.0.0.1.example.com" is a name like any other.
  int parts = 0;
  std::size_t i = 0;
  // The test is <= so that an empty host or a trailing dot, as in "127.0.0.1.", yields an empty
  // part and is refused.
  while (i <= h.size()) {
    std::size_t dot = h.find('.', i);
    if (dot == std::string::npos) dot = h.size();
    const std::string_view p = std::string_view(h).substr(i, dot - i);
    // At most three digits get through, so stoi below can neither throw nor overflow.
    if (p.empty() || p.size() > 3 ||
        !std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    const int v = std::stoi(std::string(p));
    if (v > 255 || (parts == 0 && v != 127)) return false;
    ++parts;
    i = dot + 1;
    if (dot == h.size()) break;
  }
  // Short forms such as "127.1" have fewer than four parts and do not count as loopback.
  return parts == 4;
}

// Without a log-in, STARTTLS stays optional even for a remote host, since no password is sent.
SmtpTls smtp_tls_policy(std::string_view host, bool smtps, bool login) {
  if (smtps) return SmtpTls::implicit;
  if (login && !is_loopback_host(host)) return SmtpTls::required;
  return SmtpTls::opportunistic;
}

std::string mask_mail_secrets(std::string_view text, const MailSettings& m) {
  std::string s(text);
  // The longest first, so that a password holding the user is hidden whole.
  std::vector<std::string> secrets = {m.password, m.user};
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // Runs before the addresses are masked: a user name that is also the sender's address is hidden
  // whole, not just in its local part.
  for (const std::string& secret : secrets) s = replace_secret(std::move(s), secret);
  std::vector<std::string> addresses = split_addresses(m.to);
  addresses.push_back(m.from);
  for (const std::string& raw : addresses) {
    if (auto a = parse_mail_address(raw)) {
      s = replace_all(std::move(s), a->address, masked_address(a->address));
    }
    // Catches entries that did not parse, such as the bad recipient that send_mail quotes in its
    // error text; having no valid address to shorten, they are hidden whole.
    const std::string t = trim(raw);
    if (!t.empty()) s = replace_all(std::move(s), t, "***");
  }
  return mask_urls_in(s);
}

MailResult send_mail(const MailSettings& m, const std::string& text) {
  try {
    const std::string url = trim(m.url);
    if (url.empty()) return fail("empty SMTP address", m);
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
      return fail("the SMTP address is not valid (smtp://host:port or smtps://host:port)", m);
    const std::string scheme = ascii_lower(url_part(parsed.get(), CURLUPART_SCHEME));
    if (scheme != "smtp" && scheme != "smtps")
      return fail("the SMTP address must start with smtp:// or smtps://", m);
    const std::string host = url_part(parsed.get(), CURLUPART_HOST);
    if (host.empty()) return fail("no host in the SMTP address", m);
    // The TLS policy below looks at m.user alone, so a log-in inside the address would not make
    // STARTTLS required.
    if (!url_part(parsed.get(), CURLUPART_USER).empty())
      return fail("put the log-in into smtp_user and smtp_password, not into the address", m);

    const std::optional<MailAddress> from = parse_mail_address(m.from);
    if (trim(m.from).empty()) return fail("no sender address (mail_from)", m);
    if (!from) return fail("the sender address (mail_from) is not valid", m);
    std::vector<MailAddress> to;
    for (const std::string& part : split_addresses(m.to)) {
      std::optional<MailAddress> a = parse_mail_address(part);
      // One bad recipient stops the whole message before a connection is opened, so nobody
      // receives it in part.
      if (!a) return fail("a recipient address (mail_to) is not valid: " + part, m);
      to.push_back(std::move(*a));
    }
    if (to.empty()) return fail("no recipient address (mail_to)", m);

    const bool login = !m.user.empty();
    const SmtpTls tls = smtp_tls_policy(host, scheme == "smtps", login);
    const std::string domain = from->address.substr(from->address.rfind('@') + 1);
    const std::string message =
        mail_message(*from, to, text, now(), "<" + random_hex(24) + ".quorvane@" + domain + ">");

    net_detail::curl_start();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) return fail("the mail client could not start", m);
    CURL* curl = handle.get();
    // Starts out empty, so that an empty buffer after the transfer means that libcurl left no
    // detailed text.
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string refusal;
    curl_slist* rcpt = nullptr;
    for (const MailAddress& a : to) rcpt = curl_slist_append(rcpt, ("<" + a.address + ">").c_str());
    // libcurl keeps a pointer to this list instead of copying it, so it has to live through
    // curl_easy_perform.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> rcpt_list(rcpt, &curl_slist_free_all);
    Upload up{&message};
    const std::string envelope_from = "<" + from->address + ">";
    // At least 1 ms, because libcurl takes a total time-out of 0 as no limit at all.
    const long ms = static_cast<long>(std::max<long long>(1, m.timeout.count()));

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its time-outs, which do not go well with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, envelope_from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    // The message is uploaded as it is; libcurl doubles a full stop that begins a line.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    // Only the server's answers are looked at; what the client sends (the log-in) never is.
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &refusal);
    // libcurl calls the debug function only in verbose mode; without this, refusal would stay
    // empty.
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    net_detail::use_shared_trust_store(curl);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve(nullptr, &curl_slist_free_all);
    {
      std::lock_guard lk(g_resolve_mu);
      // release hands the list to curl_slist_append, which returns its head, and reset takes it
      // back. The lock covers this copying only, not the transfer.
      for (const std::string& e : g_resolve) resolve.reset(curl_slist_append(resolve.release(), e.c_str()));
    }
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
    if (login) {
      curl_easy_setopt(curl, CURLOPT_USERNAME, m.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PASSWORD, m.password.c_str());
    }
    if (tls != SmtpTls::implicit)
      curl_easy_setopt(curl, CURLOPT_USE_SSL,
                       static_cast<long>(tls == SmtpTls::required ? CURLUSESSL_ALL : CURLUSESSL_TRY));

    const CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) return {true, {}};
    std::string why;
    if (rc == CURLE_USE_SSL_FAILED)
      why =
          "the server offers no STARTTLS, and a log-in is sent only over an encrypted connection (or use "
          "smtps://)";
    else
      why = trim(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    // Puts the server's own words first and libcurl's summary in brackets, as in "SMTP 535 5.7.8
    // ... (summary)".
    if (!refusal.empty()) why = "SMTP " + refusal + " (" + why + ")";
    return fail(why, m);
  } catch (const std::exception& e) {
    return fail(e.what(), m);
  } catch (...) {
    // A fixed text without any settings in it, so it needs no masking.
    return {false, "unknown error"};
  }
}

// Replaces the whole list; a send_mail call that has already copied its entries keeps using them.
void _set_mail_resolve_for_tests(std::vector<std::string> entries) {
  std::lock_guard lk(g_resolve_mu);
  g_resolve = std::move(entries);
}

}  // namespace qv

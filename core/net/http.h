#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"

namespace qv {

// The one HTTP client of the program (libcurl underneath). Every call is blocking, thread-safe and
// never throws: failures come back inside HttpResponse.

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* BROWSER_USER_AGENT = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
inline constexpr std::size_t DEFAULT_MAX_BODY = 32u * 1024u * 1024u;

// Cookies received from one service, sent back on later requests that use the same jar.
// A jar belongs to one service (the Yahoo handshake); it does not sort cookies by domain.
class CookieJar {
 public:
  void set(const std::string& name, const std::string& value);
  std::optional<std::string> get(const std::string& name) const;
  bool empty() const;
  void clear();
  // "a=1; b=2", or empty when the jar is empty.
  std::string header_value() const;
  // Takes the name=value part of one Set-Cookie header value.
  void absorb_set_cookie(std::string_view set_cookie);

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> cookies_;
};

// Receives the bytes received so far and the announced total (absent when the server did not say).
// Returning false aborts the transfer.
using HttpProgress = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;
// Receives the body piece by piece instead of HttpResponse::body. Returning false aborts.
using HttpSink = std::function<bool(const char* data, std::size_t size)>;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT, DELETE, HEAD
  std::string url;
  HttpHeaders headers;
  std::string body;                              // sent as is for POST/PUT
  std::string content_type;                      // adds a Content-Type header when not empty
  std::chrono::milliseconds timeout{15000};      // whole transfer
  std::chrono::milliseconds connect_timeout{0};  // 0: same as timeout
  // Gives up when no byte arrives for this long (whole seconds, at least 1); 0: no such limit.
  std::chrono::milliseconds read_timeout{0};
  bool follow_redirects = true;
  long max_redirects = 10;
  // Server certificates are checked against the system's trusted authorities. Only the update
  // requests may turn this off, by the user's own setting.
  bool verify_tls = true;
  std::size_t max_body = DEFAULT_MAX_BODY;  // larger answers fail with "response too large"
  CookieJar* cookies = nullptr;             // sends its cookies and stores Set-Cookie answers
  // Streaming: no max_body limit applies then. The body of an error answer (status 400 or more)
  // never reaches the sink nor the progress callback; its first 64 KiB land in HttpResponse::body.
  HttpSink on_data;
  HttpProgress on_progress;
  // Asked while the transfer runs (about once a second while nothing arrives, more often while data
  // does); true abandons the request, which then fails with HttpResponse::given_up.
  std::function<bool()> give_up;
};

struct HttpResponse {
  int status = 0;       // 0 when no answer arrived
  std::string body;     // empty when the request streamed into on_data
  HttpHeaders headers;  // headers of the final answer (after redirects), in arrival order
  std::string error;    // transport failure (connection, time-out, TLS, too large, aborted); masked
  bool timed_out = false;
  bool too_large = false;
  bool aborted = false;       // a sink or progress callback returned false
  bool given_up = false;      // the request's give_up said so
  std::string effective_url;  // where the answer came from, after redirects (not masked)

  // True when the transfer worked and the status is 2xx.
  bool ok() const { return error.empty() && status >= 200 && status < 300; }
  // The last header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_all(std::string_view name) const;
  // Empty when ok(); otherwise the transport error or "HTTP <status>" (masked, safe to log).
  std::string failure() const;
};

HttpResponse http_request(const HttpRequest& req);

// Short forms. `timeout` is the whole transfer.
HttpResponse http_get(const std::string& url, const HttpHeaders& headers = {},
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
HttpResponse http_post_json(const std::string& url, const Json& body, const HttpHeaders& headers = {},
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));
HttpResponse http_post_form(const std::string& url, const FormFields& fields, const HttpHeaders& headers = {},
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

// Streams the body of `req` into `file` (created or truncated). On any failure, including an error
// status, the partial file is removed and the response says why. The body field stays empty
// (but for the start of an error answer).
HttpResponse http_download(HttpRequest req, const std::filesystem::path& file);

// Certificates of the shared trust store loaded from the system's bundle (0 when the TLS library
// is not OpenSSL and libcurl loads the system store by itself).
std::size_t http_trusted_authority_count();
// Adds a certificate to the trusted authorities of this process. Only for tests that need a
// loopback TLS server to be trusted; nothing in the program calls it.
bool http_trust_cert_for_tests(const std::filesystem::path& pem_file);

// Hides the secret parts of an address so that it can appear in error texts and log lines:
// Discord/Slack/Teams webhook path tokens, Telegram bot tokens, token=/key=/secret=/password=/
// api_key=/access_token= query values and user:password@ credentials. The path of any other address
// (a custom hook, a private topic) is masked whole, but for the program's own data and update services.
std::string mask_url(std::string_view url);
// Applies mask_url to every address found inside a longer text.
std::string mask_urls_in(std::string_view text);

// Percent-encoding (RFC 3986 unreserved characters stay as they are).
std::string url_encode(std::string_view s);
// Decodes %XX; with `plus_as_space`, '+' becomes a blank (web forms). Bad escapes stay as they are.
std::string url_decode(std::string_view s, bool plus_as_space = false);
// a=1&b=x%20y (application/x-www-form-urlencoded; blanks as %20).
std::string form_encode(const FormFields& fields);
// base + "?" + form_encode(query), or base + "&" + … when base already has a query.
std::string with_query(const std::string& base, const FormFields& query);

// Text decoding into UTF-8 (ICU).
enum class BadBytes { replace, drop };  // U+FFFD for each bad sequence, or leave it out
std::string decode_euc_kr(std::string_view bytes, BadBytes bad = BadBytes::replace);
std::string decode_utf8(std::string_view bytes, BadBytes bad = BadBytes::replace);
// Any charset ICU knows (euc-kr, cp949, utf-8, iso-8859-1, …); unknown names decode as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view charset, BadBytes bad = BadBytes::replace);
// The charset parameter of a Content-Type value, lower-cased; empty when absent.
std::string charset_of(std::string_view content_type);
// UTF-8 text into EUC-KR bytes (characters without a mapping become '?'); for fakes and tests.
std::string encode_euc_kr(std::string_view utf8);

}  // namespace qv

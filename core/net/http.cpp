/*
 * Performs blocking HTTP requests through libcurl and holds the helpers around them: cookies, URL
 * masking, percent-encoding and charset conversion. http_request borrows a pooled easy handle,
 * points libcurl's callbacks at a Transfer on its own stack, runs the transfer, then turns the
 * flags those callbacks left into the response's fields and error text. The GET, POST and download
 * functions build a request and go through it. The handle pool and the certificate store are
 * process-wide, created on first use and never freed. Addresses pass through mask_url or
 * mask_urls_in before http_request puts them into an error text.
 */
#include "core/net/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/base/endpoints.h"
#include "core/base/text.h"
#include "core/net/curl_setup.h"

namespace qv {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The cast matters: std::tolower is undefined for a negative char, and header bytes above 0x7F
    // are negative where char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Returns a view into the same characters, so it is valid only as long as the caller's buffer;
// whitespace-only input gives an empty view.
std::string_view trim_view(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

void global_init() {
  // curl_easy_init would otherwise run the global start-up itself, which is not thread-safe in
  // every libcurl build; call_once also makes racing callers wait until the start-up has finished.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Easy handles are pooled and reused: each keeps its connections open, so the next request to
// the same host (from any thread) skips the TCP and TLS set-up. A handle serves one request at a time.
class HandlePool {
 public:
  CURL* acquire() {
    {
      // The inner scope drops the lock before curl_easy_init, so creating a handle does not hold
      // up other threads.
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        // Takes the handle returned last, whose open connections are the least likely to have been
        // closed by the server meanwhile.
        CURL* h = free_.back();
        free_.pop_back();
        return h;
      }
    }
    return curl_easy_init();
  }
  void release(CURL* h) {
    std::lock_guard lk(mu_);
    // The limit is on idle handles, not on concurrent requests: with 20 requests running at once,
    // the first 16 handles returned to an empty pool are kept and the other 4 are destroyed along
    // with their connections.
    if (free_.size() < 16)
      free_.push_back(h);
    else
      curl_easy_cleanup(h);
  }

 private:
  std::mutex mu_;
  std::vector<CURL*> free_;
};

HandlePool& pool() {
  // Never destroyed: handles may still be returned by threads that outlive static destruction.
  static HandlePool* p = [] {
    // Has to come before the first curl_easy_init, which acquire() may call as soon as the pool
    // exists.
    global_init();
    return new HandlePool;
  }();
  return *p;
}

// Ties a pooled handle to a scope, so each return path gives it back. `curl` is null when libcurl
// could not create a handle, and users must check for that. Do not copy one: both copies would
// release the same handle, and two threads could then share it.
struct BorrowedHandle {
  CURL* curl = pool().acquire();
  ~BorrowedHandle() {
    if (curl) pool().release(curl);
  }
};

// The system's trusted authorities, loaded once and shared by every TLS connection. Left to
// itself libcurl parses the whole CA bundle for every new connection (tens of milliseconds of CPU).
struct TrustStore {
  // Written only while trust_store() builds the object. `usable` is true only when `store` is
  // non-null and at least one source of authorities loaded, so code that sees it set may use
  // `store` without a further check.
  X509_STORE* store = nullptr;
  bool usable = false;
};

TrustStore& trust_store() {
  static TrustStore* ts = [] {
    global_init();
    auto* t = new TrustStore;
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    // install_trust_store casts libcurl's context pointer to an OpenSSL SSL_CTX, which holds only
    // when OpenSSL is the TLS backend. With another backend the store stays unusable and libcurl
    // loads its authorities its own way.
    if (!info || !info->ssl_version || std::strncmp(info->ssl_version, "OpenSSL", 7) != 0) return t;
    t->store = X509_STORE_new();
    if (!t->store) return t;
    bool loaded = false;
    // A throwaway handle is asked for the default CA file and directory libcurl was built with, so
    // the shared store draws on the same sources libcurl would use. It is cleaned up only after
    // both paths have been read.
    CURL* probe = curl_easy_init();
    char* cainfo = nullptr;
    char* capath = nullptr;
    if (probe) {
      curl_easy_getinfo(probe, CURLINFO_CAINFO, &cainfo);
      curl_easy_getinfo(probe, CURLINFO_CAPATH, &capath);
      // Either source is enough: `loaded` becomes true if the file or the directory is accepted.
      // OpenSSL's own default paths are tried only when both fail.
      if (cainfo && *cainfo) loaded |= X509_STORE_load_file(t->store, cainfo) == 1;
      if (capath && *capath) loaded |= X509_STORE_load_path(t->store, capath) == 1;
      curl_easy_cleanup(probe);
    }
    if (!loaded) loaded = X509_STORE_set_default_paths(t->store) == 1;
    // Failed loads leave entries in this thread's OpenSSL error queue, where a later TLS call on
    // the same thread could take them for its own failure.
    ERR_clear_error();
    t->usable = loaded;
    return t;
  }();
  return *ts;
}

// libcurl calls this with a new connection's TLS context before the handshake. The set1 form takes
// its own reference, so freeing the context drops that reference and leaves the shared store alive
// for other connections.
CURLcode install_trust_store(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), trust_store().store);
  return CURLE_OK;
}

// State of one http_request call, shared with the libcurl callbacks through their user pointer.
// libcurl reports a callback's refusal only as a generic write or abort error, so the callback
// sets one of the bool flags first, and http_request reads them to tell the causes apart.
struct Transfer {
  const HttpRequest* req = nullptr;
  HttpResponse* resp = nullptr;
  int status = 0;  // of the response whose headers are arriving
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  bool too_large = false;
  bool aborted = false;
  bool stalled = false;
  bool given_up = false;
  std::chrono::steady_clock::time_point last_data;
};

// libcurl calls this regularly during the transfer, also while no data flows, which is what lets a
// silent connection be noticed. A nonzero return ends the transfer. give_up is asked first, so it
// wins when both conditions hold. With a read_timeout of 5000 ms the transfer goes on at exactly
// 5000 ms of silence and stops at the first call after that.
int on_xferinfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->req->give_up && t->req->give_up()) {
    t->given_up = true;
    return 1;
  }
  if (t->req->read_timeout.count() <= 0 ||
      std::chrono::steady_clock::now() - t->last_data <= t->req->read_timeout)
    return 0;
  t->stalled = true;
  return 1;
}

// Called once per header line, including the status line and the blank line that ends the headers.
// Returning anything other than n makes libcurl fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = std::chrono::steady_clock::now();
  std::string_view line(data, n);
  line = trim_view(line);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response in the chain (redirect, 100 Continue): only the last one's headers are kept.
    t->resp->headers.clear();
    t->content_length.reset();
    size_t sp = line.find(' ');
    // Takes the three characters after the first space, so "HTTP/1.1 404 Not Found" and "HTTP/2
    // 404" both give 404; a status line without a space gives 0.
    t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(trim_view(line.substr(0, colon)));
  std::string value(trim_view(line.substr(colon + 1)));
  // Cookies are absorbed from each response of a redirect chain as its lines arrive, although the
  // headers of the earlier responses are then cleared.
  if (iequals(name, "set-cookie") && t->req->cookies) t->req->cookies->absorb_set_cookie(value);
  if (iequals(name, "content-length")) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // The whole value must be a number: "12x" leaves `end` at the "x", and the length stays
    // unknown.
    if (end && *end == '\0' && !value.empty()) {
      t->content_length = v;
      // Refuse a body announced as too large before any of it arrives.
      if (!t->req->on_data && t->status >= 200 && t->status < 300 && v > t->req->max_body) {
        t->too_large = true;
        return 0;
      }
    }
  }
  t->resp->headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = std::chrono::steady_clock::now();
  if (t->req->on_data && t->status >= 400) {
    // An error page is not the file being streamed: keep a little of it for the message.
    constexpr size_t KEEP = 64 * 1024;
    // The append is cut to the room left: with 65,000 bytes kept and 1,000 arriving, 536 are added
    // to reach 65,536. Returning the full n afterwards lets the transfer end normally, so the
    // caller sees the HTTP status and not an abort.
    if (t->resp->body.size() < KEEP) t->resp->body.append(data, std::min(n, KEEP - t->resp->body.size()));
    return n;
  }
  t->received += n;
  if (t->req->on_data) {
    if (!t->req->on_data(data, n)) {
      t->aborted = true;
      return 0;
    }
  } else {
    // Checked before appending, so the body never grows past max_body. This also covers responses
    // that announce no length, which on_header cannot refuse.
    if (t->resp->body.size() + n > t->req->max_body) {
      t->too_large = true;
      return 0;
    }
    t->resp->body.append(data, n);
  }
  // Runs after the chunk has been stored or handed to on_data, so `received` already includes it.
  // The length is nullopt when the server announced none.
  if (t->req->on_progress && !t->req->on_progress(t->received, t->content_length)) {
    t->aborted = true;
    return 0;
  }
  return n;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

}  // namespace

// ---- CookieJar ----

void CookieJar::set(const std::string& name, const std::string& value) {
  std::lock_guard lk(mu_);
  // Replacing in place keeps one entry per name and keeps the order in which names were first set,
  // which is the order header_value() sends them in. Names are compared case-sensitively.
  for (auto& c : cookies_) {
    if (c.first == name) {
      c.second = value;
      return;
    }
  }
  cookies_.emplace_back(name, value);
}

std::optional<std::string> CookieJar::get(const std::string& name) const {
  std::lock_guard lk(mu_);
  for (const auto& c : cookies_) {
    if (c.first == name) return c.second;
  }
  return std::nullopt;
}

bool CookieJar::empty() const {
  std::lock_guard lk(mu_);
  return cookies_.empty();
}

void CookieJar::clear() {
  std::lock_guard lk(mu_);
  cookies_.clear();
}

std::string CookieJar::header_value() const {
  std::lock_guard lk(mu_);
  std::string out;
  for (const auto& c : cookies_) {
    // Gives "a=1; b=2" for two cookies and an empty string for an empty jar, in which case
    // http_request sets no Cookie header.
    if (!out.empty()) out += "; ";
    out += c.first + "=" + c.second;
  }
  return out;
}

void CookieJar::absorb_set_cookie(std::string_view set_cookie) {
  // Keeps only the name and value before the first ';', so "id=7; Path=/; Secure" stores id as 7
  // and the attributes are not kept. The first '=' splits the pair, so a value may itself contain
  // '='. Lines without '=' or with an empty name are ignored. set() takes the lock, so none is
  // taken here.
  std::string_view pair = set_cookie.substr(0, set_cookie.find(';'));
  size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  std::string name(trim_view(pair.substr(0, eq)));
  std::string value(trim_view(pair.substr(eq + 1)));
  if (name.empty()) return;
  set(name, value);
}

// ---- HttpResponse ----

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // Searches from the end, so the last of several headers with the same name wins; header_all
  // returns them all in order of arrival.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (iequals(it->first, name)) return it->second;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResponse::header_all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& h : headers) {
    if (iequals(h.first, name)) out.push_back(h.second);
  }
  return out;
}

std::string HttpResponse::failure() const {
  // An empty result means success. A transfer error goes before the status, because a transfer can
  // break after a 200 has already arrived.
  if (!error.empty()) return error;
  if (status >= 200 && status < 300) return {};
  return "HTTP " + std::to_string(status);
}

namespace net_detail {

void curl_start() { global_init(); }

void use_shared_trust_store(void* handle) {
  CURL* curl = static_cast<CURL*>(handle);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a usable shared store the function stops here: verification stays on and libcurl loads
  // its own authorities.
  if (!trust_store().usable) return;
  // Clearing both paths keeps libcurl from parsing its CA bundle for each connection, work the
  // shared store would replace anyway.
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, install_trust_store);
}

}  // namespace net_detail

// ---- requests ----

HttpResponse http_request(const HttpRequest& req) {
  HttpResponse resp;
  BorrowedHandle handle;
  CURL* curl = handle.curl;
  if (!curl) {
    resp.error = "HTTP client unavailable";
    return resp;
  }
  // A pooled handle still carries the options of its previous request. The reset clears them but
  // keeps open connections, cached DNS entries and TLS sessions, which are the point of pooling.
  curl_easy_reset(curl);

  Transfer t;
  t.req = &req;
  t.resp = &resp;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  // Requests run on several threads, and libcurl must not use signals for its timeouts there.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Limits redirects as well, so a server cannot send the client on to a file or FTP address.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // At least 1 ms, because libcurl reads 0 as no time limit at all; for the connect timeout below,
  // 0 would mean its built-in default.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, req.timeout.count())));
  const auto connect = req.connect_timeout.count() > 0 ? req.connect_timeout : req.timeout;
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<long long>(1, connect.count())));
  // The callback is also needed when only give_up is set; on_xferinfo then skips the silence
  // check. The clock starts before connecting, so DNS, TCP and TLS set-up count as silence too.
  if (req.read_timeout.count() > 0 || req.give_up) {
    // libcurl's own low-speed limit averages over several seconds; this counts from the last byte.
    t.last_data = std::chrono::steady_clock::now();
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_xferinfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, req.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, req.verify_tls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, req.verify_tls ? 2L : 0L);
  // Plain-HTTP requests (and a redirect from one to HTTPS) leave libcurl its own CA loading.
  if (req.verify_tls && ascii_lower(std::string_view(req.url).substr(0, 8)) == "https://" &&
      trust_store().usable) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, install_trust_store);
  }
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quorvane/" QV_APP_VERSION);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  const std::string method = ascii_lower(req.method.empty() ? "GET" : req.method);
  if (method == "post" || method == "put" || method == "patch") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy the body: req.body must stay unchanged until the transfer ends. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // PUT and PATCH are sent through the POST machinery, which supplies the body handling, with
    // only the method name replaced.
    if (method != "post") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == "put" ? "PUT" : "PATCH");
  } else if (method == "head") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "delete") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
  }

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : req.headers) raw = curl_slist_append(raw, (name + ": " + value).c_str());
  // A Content-Type among the caller's own headers takes precedence over req.content_type, so the
  // header is not sent twice.
  if (!req.content_type.empty() && !has_header(req.headers, "content-type"))
    raw = curl_slist_append(raw, ("Content-Type: " + req.content_type).c_str());
  raw = curl_slist_append(raw, "Expect:");  // no 100-continue round trip for small bodies
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());

  std::string cookie_header;
  if (req.cookies) {
    // The jar is read once, before the transfer. A cookie set by a redirect inside this transfer
    // reaches the jar through on_header but is first sent with the next request.
    cookie_header = req.cookies->header_value();
    if (!cookie_header.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, cookie_header.c_str());
  }

  CURLcode rc = curl_easy_perform(curl);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Filled in on failure as well: 0 when no response arrived, otherwise the last status received.
  // Callers must therefore look at `error` too, not at the status alone.
  resp.status = static_cast<int>(status);
  char* eff = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp.effective_url = eff;
  // The handle goes back to the pool; drop pointers into this call's locals.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // The other options that point into this call, such as the Transfer and the body, stay set until
  // curl_easy_reset clears them at the handle's next use.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  const std::string where = mask_url(req.url);
  if (rc != CURLE_OK) {
    // The callbacks' flags go before libcurl's code, which for these cases says only that a
    // callback stopped the transfer. A silent connection and an exceeded total time both set
    // timed_out; only the text differs.
    if (t.too_large) {
      resp.too_large = true;
      resp.error = "response too large (over " + std::to_string(req.max_body) + " bytes): " + where;
    } else if (t.aborted) {
      resp.aborted = true;
      resp.error = "transfer aborted: " + where;
    } else if (t.given_up) {
      resp.given_up = true;
      resp.error = "given up waiting: " + where;
    } else if (t.stalled) {
      resp.timed_out = true;
      resp.error = "no data for " + std::to_string(req.read_timeout.count()) + " ms: " + where;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      resp.timed_out = true;
      resp.error = "timed out after " + std::to_string(req.timeout.count()) + " ms: " + where;
    } else {
      std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      // libcurl's message may quote an address itself, so the detail is masked as well as the
      // request's own URL.
      resp.error = mask_urls_in(detail) + ": " + where;
    }
  }
  return resp;
}

HttpResponse http_get(const std::string& url, const HttpHeaders& headers, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.url = url;
  req.headers = headers;
  req.timeout = timeout;
  return http_request(req);
}

namespace {

HttpResponse post(const std::string& url, std::string body, const char* content_type,
                  const HttpHeaders& headers, std::chrono::milliseconds timeout) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = headers;
  req.timeout = timeout;
  req.body = std::move(body);
  req.content_type = content_type;
  return http_request(req);
}

}  // namespace

HttpResponse http_post_json(const std::string& url, const Json& body, const HttpHeaders& headers,
                            std::chrono::milliseconds timeout) {
  // Compact output. The replace handler turns invalid UTF-8 into U+FFFD, where the default handler
  // would throw on it.
  return post(url, body.dump(-1, ' ', false, Json::error_handler_t::replace),
              "application/json; charset=utf-8", headers, timeout);
}

HttpResponse http_post_form(const std::string& url, const FormFields& fields, const HttpHeaders& headers,
                            std::chrono::milliseconds timeout) {
  return post(url, form_encode(fields), "application/x-www-form-urlencoded", headers, timeout);
}

HttpResponse http_download(HttpRequest req, const std::filesystem::path& file) {
  // Opening truncates, so an existing file loses its content before the request is even sent.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) {
    HttpResponse r;
    r.error = "cannot write " + file.string();
    return r;
  }
  bool write_failed = false;
  // The caller's sink is moved out and called after each successful write, so it sees only data
  // already handed to the stream; returning false from it aborts the download. Because on_data is
  // set, the body of a 4xx or 5xx answer goes to resp.body and not into the file.
  HttpSink user_sink = std::move(req.on_data);
  req.on_data = [&](const char* data, std::size_t n) {
    out.write(data, static_cast<std::streamsize>(n));
    if (!out) {
      write_failed = true;
      return false;
    }
    return !user_sink || user_sink(data, n);
  };
  HttpResponse r = http_request(req);
  // Closing flushes buffered data, so a full disk may show only here. The stream state is
  // therefore checked after the close. A failed write also replaces the "transfer aborted" text
  // that the sink's refusal caused.
  out.close();
  if (write_failed)
    r.error = "cannot write " + file.string();
  else if (r.error.empty() && out.fail())
    r.error = "cannot write " + file.string();
  if (!r.ok()) {
    // The error_code overload does not throw: if the partial file cannot be removed, the caller
    // still gets the request's own error.
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  return r;
}

bool http_trust_cert_for_tests(const std::filesystem::path& pem_file) {
  TrustStore& t = trust_store();
  if (!t.usable) return false;
  // Adds to the store shared by the whole process, so later verified HTTPS requests accept the
  // certificate too, until the process ends.
  bool ok = X509_STORE_load_file(t.store, pem_file.string().c_str()) == 1;
  ERR_clear_error();
  return ok;
}

std::size_t http_trusted_authority_count() {
  TrustStore& t = trust_store();
  if (!t.usable) return 0;
  STACK_OF(X509_OBJECT)* objs = X509_STORE_get0_objects(t.store);
  std::size_t n = 0;
  // Counts certificates only, as a store can also hold revocation lists. OpenSSL reads a
  // certificate directory on demand, so authorities from there are missing from the count until a
  // lookup has loaded them.
  for (int i = 0; objs && i < sk_X509_OBJECT_num(objs); ++i) {
    if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objs, i)) == X509_LU_X509) ++n;
  }
  return n;
}

// ---- masking ----

namespace {

// Entries must be lower case, because is_secret_key lower-cases the name before comparing. The
// whole name has to match, not a part of it.
const char* const SECRET_KEYS[] = {"token", "key",       "secret",        "password",     "passwd",
                                   "pwd",   "api_key",   "apikey",        "access_token", "auth",
                                   "sig",   "signature", "client_secret", "webhook_token"};

bool is_secret_key(std::string_view key) {
  // Decoding first catches escaped spellings: "%74oken" becomes "token".
  std::string k = ascii_lower(url_decode(key, true));
  for (const char* s : SECRET_KEYS) {
    if (k == s) return true;
  }
  return false;
}

std::string mask_query(std::string_view q) {
  std::string out;
  size_t start = 0;
  // The `<=` lets an empty last part through, so "a=1&" keeps its trailing '&'. "a=1&token=xyz"
  // becomes "a=1&token=***", and a part without '=' is copied as it stands.
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string_view part =
        q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = part.find('=');
    if (eq != std::string_view::npos && is_secret_key(part.substr(0, eq))) {
      out.append(part.substr(0, eq + 1));
      out += "***";
    } else {
      out.append(part);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

// The path with the secret segments of the known chat services masked; nullopt when the path has none of
// their shapes.
std::optional<std::string> mask_service_path(std::string_view path) {
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    segs.push_back(
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // The copies can be overwritten while `segs` keeps the original text for the tests below. A
  // leading '/' yields an empty first segment, which restores the slash when the segments are
  // joined.
  std::vector<std::string> out(segs.begin(), segs.end());
  bool known = false;
  for (size_t i = 0; i < segs.size(); ++i) {
    std::string l = ascii_lower(segs[i]);
    // Telegram: /bot<id>:<secret>/method
    if (l.size() > 3 && l.compare(0, 3, "bot") == 0 && segs[i].find(':') != std::string_view::npos) {
      out[i] = "bot***";
      known = true;
      continue;
    }
    // Synology Chat: the fixed API path; the token is in the query.
    if (l == "entry.cgi") known = true;
    size_t keep = std::string::npos;  // segments after i + keep are secret
    if (l == "webhooks") keep = 1;    // Discord: /api/webhooks/<id>/<token>
    if (l == "services" || l == "webhook" || l == "webhookb2" || l == "triggers") keep = 0;  // Slack, Teams
    if (keep != std::string::npos) {
      for (size_t j = i + 1 + keep; j < segs.size(); ++j) {
        if (!segs[j].empty()) out[j] = "***";
      }
      // Collapse a run of masked segments into one so that their number tells nothing.
      std::string joined;
      for (size_t j = 0; j < out.size(); ++j) {
        if (j > i + 1 + keep && out[j] == "***" && out[j - 1] == "***") continue;
        if (j) joined += '/';
        joined += out[j];
      }
      return joined;
    }
  }
  // Only nullopt lets mask_path go on to its own rule. A recognised path is returned even when
  // nothing in it was changed, as with "entry.cgi".
  if (!known) return std::nullopt;
  std::string joined;
  for (size_t j = 0; j < out.size(); ++j) {
    if (j) joined += '/';
    joined += out[j];
  }
  return joined;
}

// scheme://authority of an address, lower-cased; empty when it has no scheme.
std::string origin_of(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  // The search starts behind "://", whose own slashes would otherwise end the origin too early.
  // When none of the characters follows, the whole address is the origin.
  const size_t end = url.find_first_of("/?#", scheme_end + 3);
  return ascii_lower(url.substr(0, end));
}

// The program's own data and update services: their paths are public and worth showing in errors.
bool is_public_service(std::string_view url) {
  const std::string origin = origin_of(url);
  if (origin.empty()) return false;
  const Endpoints& ep = endpoints();
  // Origins must match in full, including any explicit port. An unset base address never matches.
  auto same = [&](const std::string& base) { return !base.empty() && origin_of(base) == origin; };
  if (std::any_of(ep.yahoo_hosts.begin(), ep.yahoo_hosts.end(), same)) return true;
  return same(ep.yahoo_cookie_url) || same(ep.naver_base) || same(ep.krx_base) || same(ep.update_base) ||
         same(ep.report_base);
}

// Any other address may carry a secret anywhere in its path (a private topic, a hook token): all of it
// is masked.
std::string mask_path(std::string_view url, std::string_view path) {
  // The service shapes are tried first, so a secret in such a path is masked even on one of the
  // program's own hosts.
  if (auto known = mask_service_path(path)) return *known;
  if (path.empty() || path == "/" || is_public_service(url)) return std::string(path);
  return "/***";
}

}  // namespace

std::string mask_url(std::string_view url) {
  std::string out;
  size_t scheme_end = url.find("://");
  size_t auth_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  out.append(url.substr(0, auth_start));
  std::string_view rest = url.substr(auth_start);
  size_t path_start = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_start);
  std::string_view tail = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  // The last '@' ends the user information, since a password may contain one: "u:p@x@host" becomes
  // "***@host".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    out += "***@";
    authority = authority.substr(at + 1);
  }
  out.append(authority);
  // The fragment is cut off before the query is looked for, because a '?' after '#' belongs to the
  // fragment.
  size_t frag = tail.find('#');
  std::string_view fragment = frag == std::string_view::npos ? std::string_view() : tail.substr(frag);
  tail = tail.substr(0, frag);
  size_t qmark = tail.find('?');
  out += mask_path(url, tail.substr(0, qmark));
  if (qmark != std::string_view::npos) {
    out += '?';
    out += mask_query(tail.substr(qmark + 1));
  }
  if (!fragment.empty()) out += "#***";
  return out;
}

std::string mask_urls_in(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t a = text.find("http://", pos);
    size_t b = text.find("https://", pos);
    // npos is the largest size_t value, so the minimum is the nearer match, and npos only when
    // neither scheme occurs.
    size_t start = std::min(a, b);
    if (start == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, start - pos));
    size_t end = start;
    // An address ends at whitespace, a quote or an angle bracket. None of these occurs in the
    // scheme, so `end` always moves past `start` and the loop advances.
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) && text[end] != '"' &&
           text[end] != '\'' && text[end] != '<' && text[end] != '>')
      ++end;
    out += mask_url(text.substr(start, end - start));
    pos = end;
  }
  return out;
}

// ---- percent-encoding ----

std::string url_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  // The unsigned type keeps `c >> 4` within 0 to 15; a negative char would index outside the digit
  // table. The byte 0xE9 becomes "%E9".
  for (unsigned char c : s) {
    // ASCII only: std::isalnum follows the process locale, and a multibyte locale may call UTF-8 bytes
    // letters.
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url_decode(std::string_view s, bool plus_as_space) {
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Needs two characters after the '%'. A cut-off or malformed escape such as "%4" or "%zz" is
    // copied unchanged. A decoded byte skips the '+' rule below, so "%2B" stays a plus sign even
    // with plus_as_space.
    if (c == '%' && i + 2 < s.size()) {
      int h = hexval(s[i + 1]), l = hexval(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += (plus_as_space && c == '+') ? ' ' : c;
  }
  return out;
}

std::string form_encode(const FormFields& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    // A space becomes "%20", not '+', and any '&' or '=' inside a name or value is escaped, so the
    // separators stay unambiguous.
    out += url_encode(k) + "=" + url_encode(v);
  }
  return out;
}

std::string with_query(const std::string& base, const FormFields& query) {
  if (query.empty()) return base;
  // Appends to an existing query: "p?x=1" with y=2 gives "p?x=1&y=2".
  return base + (base.find('?') == std::string::npos ? "?" : "&") + form_encode(query);
}

// ---- text decoding ----

namespace {

struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string utf16_to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Decodes with ICU; nullopt when ICU does not know the charset.
std::optional<std::string> icu_decode(std::string_view bytes, const char* charset, BadBytes bad) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(charset, &err));
  if (U_FAILURE(err) || !conv) return std::nullopt;
  err = U_ZERO_ERROR;
  if (bad == BadBytes::drop) {
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SKIP, nullptr, nullptr, nullptr, &err);
  } else {
    // Multi-byte converters substitute U+FFFD for each bad sequence.
    ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  err = U_ZERO_ERROR;
  icu::UnicodeString u;
  // Room for two UTF-16 units per input byte plus a margin: 100 bytes get 216 units. A result that
  // still does not fit makes ICU report an overflow, and the function returns nullopt.
  const int32_t cap = static_cast<int32_t>(std::min<size_t>(bytes.size() * 2 + 16, INT32_MAX / 2));
  UChar* buf = u.getBuffer(cap);
  int32_t n = ucnv_toUChars(conv.get(), buf, cap, bytes.data(), static_cast<int32_t>(bytes.size()), &err);
  // The string cannot be used between getBuffer and releaseBuffer, so the buffer is released on
  // failure too, with length 0.
  u.releaseBuffer(U_SUCCESS(err) ? n : 0);
  if (U_FAILURE(err)) return std::nullopt;
  // Compares the exact name, which is why decode_text maps its Korean aliases to this spelling.
  if (std::strcmp(charset, "windows-949") == 0) {
    // ICU's table maps the lone bytes 0x80 and 0xFF to characters; Windows and browsers treat
    // them as errors.
    icu::UnicodeString clean;
    for (int32_t i = 0; i < u.length(); ++i) {
      UChar c = u.charAt(i);
      if (c == 0x0080 || c == 0xF8F7) {
        if (bad == BadBytes::replace) clean.append(static_cast<UChar>(0xFFFD));
      } else {
        clean.append(c);
      }
    }
    u = clean;
  }
  return utf16_to_utf8(u);
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view charset, BadBytes bad) {
  std::string cs = ascii_lower(trim_view(charset));
  // Pages labelled EUC-KR are in practice Windows-949, its superset (as browsers read them).
  if (cs.empty() || cs == "utf8") cs = "utf-8";
  if (cs == "euc-kr" || cs == "euckr" || cs == "ks_c_5601-1987" || cs == "cp949" || cs == "uhc" ||
      cs == "x-windows-949")
    cs = "windows-949";
  // An unknown charset, or a conversion that fails, falls back to UTF-8 with the same treatment of
  // bad bytes.
  if (auto s = icu_decode(bytes, cs.c_str(), bad)) return *s;
  return *icu_decode(bytes, "utf-8", bad);
}

std::string decode_euc_kr(std::string_view bytes, BadBytes bad) { return decode_text(bytes, "euc-kr", bad); }

std::string decode_utf8(std::string_view bytes, BadBytes bad) { return decode_text(bytes, "utf-8", bad); }

std::string charset_of(std::string_view content_type) {
  // Lower-casing the whole header makes the search case-insensitive and the result lower case:
  // `Text/HTML; Charset="UTF-8"; x=1` gives "utf-8". Without a charset the result is empty, which
  // decode_text reads as UTF-8.
  std::string l = ascii_lower(content_type);
  size_t p = l.find("charset=");
  if (p == std::string::npos) return {};
  std::string_view v = std::string_view(l).substr(p + 8);
  v = v.substr(0, v.find(';'));
  v = trim_view(v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string encode_euc_kr(std::string_view utf8) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open("windows-949", &err));
  if (U_FAILURE(err)) return std::string(utf8);
  // Characters that Windows-949 lacks come out as "?" in place of ICU's default substitute.
  ucnv_setSubstChars(conv.get(), "?", 1, &err);
  err = U_ZERO_ERROR;
  // Two bytes per UTF-16 unit plus a margin, cut to the real length at the end. If the conversion
  // fails, the caller gets the UTF-8 input back unchanged.
  std::string out(static_cast<size_t>(u.length()) * 2 + 16, '\0');
  int32_t n = ucnv_fromUChars(conv.get(), out.data(), static_cast<int32_t>(out.size()), u.getBuffer(),
                              u.length(), &err);
  if (U_FAILURE(err)) return std::string(utf8);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace qv

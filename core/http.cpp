/*
 * Gives the HTTP interface fixed results without touching the network. The get, post and download
 * helpers all end in http_request, which returns a response carrying only an error text. The URL,
 * form and charset helpers hand their input back unchanged or return empty text.
 */
#include "core/http.h"

namespace qv {

void CookieJar::set(const std::string& name, const std::string& value) {
  // The lock covers the append, so several threads may set cookies at once. A repeated name adds a
  // second entry and does not replace the first.
  std::lock_guard lk(mu_);
  cookies_.emplace_back(name, value);
}
std::optional<std::string> CookieJar::get(const std::string&) const { return std::nullopt; }
bool CookieJar::empty() const { return true; }
void CookieJar::clear() {}
std::string CookieJar::header_value() const { return {}; }
void CookieJar::absorb_set_cookie(std::string_view) {}

std::optional<std::string> HttpResponse::header(std::string_view) const { return std::nullopt; }
std::vector<std::string> HttpResponse::header_all(std::string_view) const { return {}; }
// Empty text means success, so a caller can test the result alone; the error text is passed on
// only when ok() is false.
std::string HttpResponse::failure() const { return ok() ? std::string() : error; }

HttpResponse http_request(const HttpRequest&) {
  HttpResponse r;
  r.error = "not implemented";
  return r;
}
HttpResponse http_get(const std::string&, const HttpHeaders&, std::chrono::milliseconds) { return http_request({}); }
HttpResponse http_post_json(const std::string&, const Json&, const HttpHeaders&, std::chrono::milliseconds) {
  return http_request({});
}
HttpResponse http_post_form(const std::string&, const FormFields&, const HttpHeaders&, std::chrono::milliseconds) {
  return http_request({});
}
// The request is taken by value, and the target path is left untouched.
HttpResponse http_download(HttpRequest req, const std::filesystem::path&) { return http_request(req); }
std::string mask_url(std::string_view url) { return std::string(url); }
std::string mask_urls_in(std::string_view text) { return std::string(text); }
std::string url_encode(std::string_view s) { return std::string(s); }
std::string url_decode(std::string_view s, bool) { return std::string(s); }
std::string form_encode(const FormFields&) { return {}; }
std::string with_query(const std::string& base, const FormFields&) { return base; }
std::string decode_euc_kr(std::string_view bytes, BadBytes) { return std::string(bytes); }
std::string decode_utf8(std::string_view bytes, BadBytes) { return std::string(bytes); }
std::string decode_text(std::string_view bytes, std::string_view, BadBytes) { return std::string(bytes); }
std::string charset_of(std::string_view) { return {}; }
std::string encode_euc_kr(std::string_view utf8) { return std::string(utf8); }

}  // namespace qv

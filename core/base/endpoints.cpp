#include "core/base/endpoints.h"

#include <cstdlib>
#include <mutex>

namespace qv {

namespace {

std::string trim_slash(std::string s) {
  while (!s.empty() && (s.back() == '/' || s.back() == ' ')) s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string s = v ? trim_slash(v) : std::string();
  return s.empty() ? std::string(fallback) : s;
}

Endpoints read_env() {
  Endpoints e;
  std::string hosts =
      env_or("QV_YAHOO_HOSTS", "https://query1.finance.yahoo.com,https://query2.finance.yahoo.com");
  size_t start = 0;
  while (start <= hosts.size()) {
    size_t comma = hosts.find(',', start);
    std::string part =
        trim_slash(hosts.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!part.empty()) e.yahoo_hosts.push_back(part);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A single override serves as both query hosts.
  if (e.yahoo_hosts.size() == 1) e.yahoo_hosts.push_back(e.yahoo_hosts.front());
  e.yahoo_cookie_url = env_or("QV_YAHOO_COOKIE_URL", "https://fc.yahoo.com");
  e.naver_base = env_or("QV_NAVER_BASE", "https://finance.naver.com");
  e.krx_base = env_or("QV_KRX_BASE", "https://kind.krx.co.kr");
  e.update_base = env_or("QV_UPDATE_BASE", "https://update.quorvane.app");
  e.report_base = env_or("QV_REPORT_BASE", "https://report.quorvane.app");
  if (const char* ms = std::getenv("QV_HOST_STALL_MS")) {
    char* end = nullptr;
    const long long v = std::strtoll(ms, &end, 10);
    if (end != ms && *end == '\0' && v > 0) e.host_stall = std::chrono::milliseconds(v);
  }
  return e;
}

std::mutex g_mu;
Endpoints* g_endpoints = nullptr;

}  // namespace

const Endpoints& endpoints() {
  std::lock_guard lk(g_mu);
  if (!g_endpoints) g_endpoints = new Endpoints(read_env());
  return *g_endpoints;
}

void reload_endpoints() {
  std::lock_guard lk(g_mu);
  // The old table is kept alive: callers may still hold references to it. Keeping it listed
  // also tells the leak checker that it is held on purpose.
  static auto* retired = new std::vector<Endpoints*>;
  if (g_endpoints) retired->push_back(g_endpoints);
  g_endpoints = new Endpoints(read_env());
}

}  // namespace qv

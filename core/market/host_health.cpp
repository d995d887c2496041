#include "core/market/host_health.h"

#include <algorithm>
#include <atomic>

namespace qv {

namespace {

thread_local HostHealth* t_health = nullptr;
std::atomic<long long> g_lookup_timeout_ms{0};

}  // namespace

bool HostHealth::begin(const std::string& host) {
  std::unique_lock lk(mu_);
  State& s = hosts_[host];
  cv_.wait(lk, [&] { return s != State::probing; });
  if (s == State::stalled) return false;
  if (s == State::unknown) s = State::probing;
  return true;
}

void HostHealth::end(const std::string& host, bool stalled) {
  {
    std::lock_guard lk(mu_);
    State& s = hosts_[host];
    // One answer is enough to let every look-up ask at once; a later time-out still ends the host's turn.
    if (stalled)
      s = State::stalled;
    else if (s != State::stalled)
      s = State::answering;
  }
  cv_.notify_all();
}

bool HostHealth::stalled(const std::string& host) const {
  std::lock_guard lk(mu_);
  auto it = hosts_.find(host);
  return it != hosts_.end() && it->second == State::stalled;
}

bool HostHealth::all_stalled(const std::vector<std::string>& hosts) const {
  if (hosts.empty()) return false;
  for (size_t h = 0; h < hosts.size() && h < 2; ++h)
    if (!stalled(hosts[h])) return false;
  return true;
}

HostHealth* current_host_health() { return t_health; }

ScopedHostHealth::ScopedHostHealth(HostHealth* health) : previous_(t_health) { t_health = health; }
ScopedHostHealth::~ScopedHostHealth() { t_health = previous_; }

bool host_stalled(const std::string& host) { return t_health && t_health->stalled(host); }

HttpResponse request_via(const std::string& host, const HttpRequest& req) {
  HostHealth* health = t_health;
  if (!health) return http_request(req);
  if (!health->begin(host)) {
    HttpResponse r;
    r.error = "not asked: " + mask_url(host) + " stopped answering earlier in this cycle";
    return r;
  }
  HttpResponse r = http_request(req);
  health->end(host, r.timed_out);
  return r;
}

std::chrono::milliseconds lookup_timeout(std::chrono::milliseconds normal) {
  const long long ms = g_lookup_timeout_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : normal;
}

void _set_lookup_timeout(std::chrono::milliseconds timeout) {
  g_lookup_timeout_ms = std::max<long long>(0, timeout.count());
}

}  // namespace qv

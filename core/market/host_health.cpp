/*
 * Keeps a per-host record of who stopped answering and routes requests through it. A
 * ScopedHostHealth installs a record for its thread; request_via() then calls begin(), sends the
 * request with give_up() as its abort check, and reports the outcome to end(). Threads may share
 * one record, since a mutex guards its host table. Once set, a host's stalled flag stays for the
 * life of the record.
 */
#include "core/market/host_health.h"

#include <algorithm>
#include <atomic>

namespace qv {

namespace {

// Not owned: the record must outlive the scope that installs it. A new thread starts with nullptr
// and needs a scope of its own.
thread_local HostHealth* t_health = nullptr;
std::atomic<long long> g_lookup_timeout_ms{0};

}  // namespace

HostHealth::HostHealth(std::chrono::milliseconds stall_after) : stall_after_(stall_after) {}

bool HostHealth::begin(const std::string& host) {
  std::lock_guard lk(mu_);
  Host& h = hosts_[host];
  if (h.stalled) return false;
  // Set once, so later requests share the first one's clock and do not extend the stall time.
  if (!h.first_asked) h.first_asked = Clock::now();
  return true;
}

void HostHealth::end(const std::string& host, const HttpResponse& r) {
  std::lock_guard lk(mu_);
  Host& h = hosts_[host];
  // Any answer, an error status too, shows the host is there; a time-out after that still ends its turn.
  if (r.status > 0) h.answered = true;
  if (r.timed_out) h.stalled = true;
}

bool HostHealth::give_up(const std::string& host) {
  std::lock_guard lk(mu_);
  Host& h = hosts_[host];
  if (h.stalled) return true;
  // After one answer the elapsed time no longer counts against the host; only a request's own
  // time-out can stall it then.
  if (h.answered || !h.first_asked || Clock::now() - *h.first_asked < stall_after_) return false;
  h.stalled = true;
  return true;
}

bool HostHealth::stalled(const std::string& host) const {
  std::lock_guard lk(mu_);
  auto it = hosts_.find(host);
  return it != hosts_.end() && it->second.stalled;
}

bool HostHealth::all_stalled(const std::vector<std::string>& hosts) const {
  if (hosts.empty()) return false;
  // Takes no lock here, because stalled() locks the non-recursive mutex for each host.
  for (size_t h = 0; h < hosts.size() && h < 2; ++h)
    if (!stalled(hosts[h])) return false;
  return true;
}

HostHealth* current_host_health() { return t_health; }

// Keeping the previous record lets scopes nest; they must end in reverse order.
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
  HttpRequest watched = req;
  // The caller's own give_up check still applies, after the host's. `host` is captured by
  // reference, so the check is meant to run only while http_request is under way.
  watched.give_up = [health, &host, outer = req.give_up] {
    return health->give_up(host) || (outer && outer());
  };
  HttpResponse r = http_request(watched);
  health->end(host, r);
  // When only the caller's check ended the request, the error from http_request stays as it is.
  if (r.given_up && health->stalled(host))
    r.error = "given up: " + mask_url(host) + " stopped answering (nothing within " +
              std::to_string(health->stall_after().count()) + " ms)";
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

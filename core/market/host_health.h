#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/endpoints.h"
#include "core/net/http.h"

// Which outside hosts stopped answering during one monitoring cycle. Every look-up asks at once; a host
// that has answered none of the cycle's requests within the stall time (from its first request on) is
// given up: its waiting requests are abandoned and it is not asked again in the cycle, so that the
// look-ups go on to their next source. A request that times out stalls its host too.
namespace qv {

class HostHealth {
 public:
  // `stall_after`: the stall time (the endpoints table's host_stall).
  explicit HostHealth(std::chrono::milliseconds stall_after = endpoints().host_stall);
  // Whether `host` may be asked now: false once it has stalled in this cycle.
  bool begin(const std::string& host);
  // The outcome of a request that begin() let through.
  void end(const std::string& host, const HttpResponse& r);
  // Asked by a request under way: true (and the host stalled) once the host has answered nothing for
  // the stall time since its first request of the cycle.
  bool give_up(const std::string& host);
  bool stalled(const std::string& host) const;
  // True when the first two of `hosts` (the query hosts) have all stalled; false for an empty list.
  bool all_stalled(const std::vector<std::string>& hosts) const;
  std::chrono::milliseconds stall_after() const { return stall_after_; }

 private:
  // A transfer time-out like the requests' own ones, so it runs on the real clock as they do.
  using Clock = std::chrono::steady_clock;
  struct Host {
    std::optional<Clock::time_point> first_asked;
    bool answered = false;
    bool stalled = false;
  };
  const std::chrono::milliseconds stall_after_;
  mutable std::mutex mu_;
  std::map<std::string, Host> hosts_;
};

// The record that requests on this thread go through; nullptr (every host asked) outside a cycle.
HostHealth* current_host_health();

// Makes `health` the record of this thread for the scope (nullptr: none).
class ScopedHostHealth {
 public:
  explicit ScopedHostHealth(HostHealth* health);
  ~ScopedHostHealth();
  ScopedHostHealth(const ScopedHostHealth&) = delete;
  ScopedHostHealth& operator=(const ScopedHostHealth&) = delete;

 private:
  HostHealth* previous_;
};

// True when this thread's record says `host` has stalled in this cycle.
bool host_stalled(const std::string& host);

// http_request to `host` (the base address the request's URL starts with) through this thread's record:
// not sent, with an error saying so, when the host has stalled in this cycle; abandoned (given_up) when
// the host stalls while it waits.
HttpResponse request_via(const std::string& host, const HttpRequest& req);

// The per-request time-out of the chart and Naver requests: `normal`, unless a test has shortened all of
// them with _set_lookup_timeout (zero or less restores the normal ones).
std::chrono::milliseconds lookup_timeout(std::chrono::milliseconds normal);
void _set_lookup_timeout(std::chrono::milliseconds timeout);

}  // namespace qv

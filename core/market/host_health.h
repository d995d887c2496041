#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/http.h"

// Which outside hosts stopped answering during one monitoring cycle. A host whose request timed out is not
// asked again for the rest of the cycle, so that look-ups go on to their next source at once. Until a host
// has answered once in the cycle, one request at a time finds out whether it answers: a stalled host then
// costs one time-out per cycle, not one per parallel look-up.
namespace qv {

class HostHealth {
 public:
  // Whether `host` may be asked now; waits while another thread's first request to it is under way.
  // False once it has stalled in this cycle.
  bool begin(const std::string& host);
  // The outcome of a request that begin() let through: `stalled` when it timed out.
  void end(const std::string& host, bool stalled);
  bool stalled(const std::string& host) const;
  // True when the first two of `hosts` (the query hosts) have all stalled; false for an empty list.
  bool all_stalled(const std::vector<std::string>& hosts) const;

 private:
  enum class State { unknown, probing, answering, stalled };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, State> hosts_;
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
// not sent, with an error saying so, when the host has stalled in this cycle.
HttpResponse request_via(const std::string& host, const HttpRequest& req);

// The per-request time-out of the chart and Naver requests: `normal`, unless a test has shortened all of
// them with _set_lookup_timeout (zero or less restores the normal ones).
std::chrono::milliseconds lookup_timeout(std::chrono::milliseconds normal);
void _set_lookup_timeout(std::chrono::milliseconds timeout);

}  // namespace qv

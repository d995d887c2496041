#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qv {

// Every outside address the program talks to. Each has its real default and an
// environment override, so the real binaries can be pointed at loopback fakes.
struct Endpoints {
  std::vector<std::string>
      yahoo_hosts;               // QV_YAHOO_HOSTS: comma-separated base URLs, first and second query host
  std::string yahoo_cookie_url;  // QV_YAHOO_COOKIE_URL
  std::string naver_base;        // QV_NAVER_BASE
  std::string krx_base;          // QV_KRX_BASE
  std::string update_base;       // QV_UPDATE_BASE: the maker's update server (default manifest address)
  std::string report_base;       // QV_REPORT_BASE: the maker's report server
  // QV_HOST_STALL_MS: how long a price host may leave all of a cycle's requests unanswered before the
  // cycle gives up on it (its waiting requests too) and the look-ups go on to the next source.
  std::chrono::milliseconds host_stall{4000};
};

// Read from the environment on first use; `reload_endpoints` re-reads it (tests).
const Endpoints& endpoints();
void reload_endpoints();

}  // namespace qv

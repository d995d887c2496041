#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace qv::test {

// One request as a fake saw it.
struct RecordedRequest {
  std::string method;
  std::string path;                           // without the query
  std::multimap<std::string, std::string> params;  // decoded query (and form) parameters
  httplib::Headers headers;
  std::string body;

  std::string param(const std::string& name) const;
  std::string header(const std::string& name) const;
};

// An httplib server on 127.0.0.1 with a port chosen by the system, plain or over TLS with a
// freshly generated self-signed certificate. Handlers are registered on server() before start().
class FakeServer {
 public:
  explicit FakeServer(bool tls = false);
  virtual ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  httplib::Server& server() { return *server_; }
  void start();  // binds, runs the listen loop on a thread, returns once it accepts connections
  void stop();

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_url() const;

  // Every request answered so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  void clear_requests();
  void record(const httplib::Request& req);

 private:
  bool tls_;
  std::optional<std::filesystem::path> cert_dir_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
};

// Waits `d` for real: the fakes answer late to model a slow service (not a test clock).
void serve_delay(std::chrono::milliseconds d);

}  // namespace qv::test

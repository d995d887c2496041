#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <mutex>
#include <string>

#include "fakes/fake_server.h"

namespace qv::test {

// How the update server answers one path.
struct UpdateReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  // false: the body goes out in chunks, without a Content-Length header.
  bool content_length = true;
  // When set: only this many bytes of the body go out, then the server falls silent (until the
  // client gives up or the fake is destroyed).
  std::optional<std::size_t> stall_after;
};

// The maker's update server on 127.0.0.1: the manifest at /download/version.json and any
// number of installer files, plain HTTP or TLS with a self-signed certificate. Unknown paths
// answer 404.
class UpdateFake {
 public:
  explicit UpdateFake(bool tls = false);
  ~UpdateFake();
  UpdateFake(const UpdateFake&) = delete;
  UpdateFake& operator=(const UpdateFake&) = delete;

  std::string base_url() const { return server_.base_url(); }
  std::string url(const std::string& path) const { return base_url() + path; }
  std::string manifest_url() const;

  void set_manifest(std::string body, int status = 200);
  void set_reply(const std::string& path, UpdateReply reply);
  // A file served with (or without) a Content-Length header.
  void set_file(const std::string& path, std::string bytes, bool content_length = true);

  // Requests for `path` answered so far.
  int hits(const std::string& path) const;

 private:
  std::atomic<bool> closing_{false};
  FakeServer server_;
  mutable std::mutex mu_;
  std::map<std::string, UpdateReply> replies_;
};

}  // namespace qv::test

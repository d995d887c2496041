/*
 * Answers GET requests from a table of replies keyed by path, through one catch-all route. The
 * handler copies the reply under the mutex and then sends it in one of three ways: whole with its
 * length, in chunks, or cut short and followed by silence. The setters may change the table while
 * the server runs.
 */
#include "fakes/update_fake.h"

#include <algorithm>
#include <memory>

namespace qv::test {

namespace {
constexpr std::size_t CHUNK = 64 * 1024;
}

UpdateFake::UpdateFake(bool tls) : server_(tls) {
  server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Recorded before the lookup, so hits() also counts requests that end in a 404.
    server_.record(req);
    UpdateReply reply;
    {
      std::lock_guard lk(mu_);
      auto it = replies_.find(req.path);
      if (it == replies_.end()) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
      }
      reply = it->second;
    }
    res.status = reply.status;
    if (reply.stall_after) {
      // The provider runs after this handler has returned, so the body needs shared ownership.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const std::size_t sent = std::min(*reply.stall_after, body->size());
      // The full size is announced, so the client keeps waiting for the rest: with a 100-byte body
      // and stall_after = 40 it gets 40 bytes, then nothing.
      res.set_content_provider(body->size(), reply.content_type.c_str(),
                               [this, body, sent](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset < sent) return sink.write(body->data() + offset, sent - offset);
                                 // Silent until the client hangs up or the fake goes away.
                                 for (int i = 0; i < 1000 && !closing_ && sink.is_writable(); ++i)
                                   serve_delay(std::chrono::milliseconds(10));
                                 // Ends the transfer as failed, at the latest after 1000 waits of
                                 // 10 ms.
                                 return false;
                               });
      return;
    }
    if (reply.content_length) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      // A body of 150,000 bytes goes out as 65,536, 65,536 and 18,928.
      const size_t n = std::min(CHUNK, body->size() - offset);
      return sink.write(body->data() + offset, n);
    });
  });
  server_.start();
}

UpdateFake::~UpdateFake() {
  // Raised before stop() so that a stalled reply leaves its waiting loop. The explicit stop is
  // needed because mu_ and replies_ are declared after server_ and so are destroyed before it,
  // while handlers still use them.
  closing_ = true;
  server_.stop();
}

std::string UpdateFake::manifest_url() const { return url("/download/version.json"); }

void UpdateFake::set_manifest(std::string body, int status) {
  set_reply("/download/version.json", {status, std::move(body), "application/json", true, std::nullopt});
}

void UpdateFake::set_reply(const std::string& path, UpdateReply reply) {
  std::lock_guard lk(mu_);
  replies_[path] = std::move(reply);
}

void UpdateFake::set_file(const std::string& path, std::string bytes, bool content_length) {
  set_reply(path, {200, std::move(bytes), "application/octet-stream", content_length, std::nullopt});
}

int UpdateFake::hits(const std::string& path) const {
  auto reqs = server_.requests();
  return static_cast<int>(std::count_if(reqs.begin(), reqs.end(), [&](const auto& r) { return r.path == path; }));
}

}  // namespace qv::test

/*
 * Runs an HTTP server on a loopback port that stores the requests it handles and answers them from
 * replies kept per path. Handlers run on server threads while test code calls the setters and
 * getters, so `mu_` guards the requests, the replies and the stop flag. A request is recorded
 * before its delay and answer, so a test can see it while the client still waits. Shutdown wakes
 * delayed handlers first, then stops the server and joins its thread.
 */
#include "fakes/chat_fake.h"

#include <httplib.h>

#include "core/net/http.h"

#include <cctype>
#include <stdexcept>

namespace qv::test {

namespace {

// Finds `name` in "a=1&b=2"; returns whether it was there.
bool find_pair(const std::string& text, const std::string& name, bool plus_is_space, std::string& value) {
  size_t pos = 0;
  // With `<=`, an empty text or a trailing '&' still gives one last empty part. For "a=1&b=2" the
  // parts start at 0 and 4, then pos becomes 8, past the size of 7, and the loop ends.
  while (pos <= text.size()) {
    size_t amp = text.find('&', pos);
    if (amp == std::string::npos) amp = text.size();
    std::string part = text.substr(pos, amp - pos);
    size_t eq = part.find('=');
    // Splitting comes before decoding, so an encoded %26 or %3D stays inside its key or value.
    // Without '=', eq is npos and the whole part is the key.
    std::string key = url_decode(part.substr(0, eq), plus_is_space);
    if (key == name) {
      value = eq == std::string::npos ? "" : url_decode(part.substr(eq + 1), plus_is_space);
      return true;
    }
    pos = amp + 1;
  }
  return false;
}

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

std::string ChatRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

std::string ChatRequest::query_param(const std::string& name) const {
  std::string v;
  find_pair(query, name, false, v);
  return v;
}

bool ChatRequest::has_query_param(const std::string& name) const {
  std::string v;
  return find_pair(query, name, false, v);
}

std::string ChatRequest::form_field(const std::string& name) const {
  std::string v;
  find_pair(body, name, true, v);
  return v;
}

ChatFake::ChatFake() : server_(std::make_unique<httplib::Server>()) {
  // Catch-all routes (not the pre-routing hook, which runs before the body is read).
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    ChatRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    // req.path is already decoded and lacks the query, so the raw text comes from the target.
    size_t q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
    rec.body = req.body;
    ChatReply reply;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(rec));
      // Chosen under the same lock as the recording, so parallel requests to one path take queued
      // replies in recorded order.
      reply = answer_for(req.path);
    }
    if (reply.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(mu_);
      // The wait releases the lock, so other requests proceed meanwhile. The predicate is tested
      // before sleeping, so a stop already under way ends the delay at once.
      stop_cv_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.content_type);
  };
  // One request per connection, so that stopping never waits out an idle keep-alive.
  server_->set_keep_alive_max_count(1);
  const char* any = R"(.*)";
  server_->Get(any, handler);
  server_->Post(any, handler);
  server_->Put(any, handler);
  server_->Patch(any, handler);
  server_->Delete(any, handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("chat fake: cannot bind a loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens; wait only until the accept loop runs, so that stop() reaches it.
  while (!server_->is_running()) std::this_thread::yield();
}

ChatFake::~ChatFake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock so that a handler cannot test the flag, miss the notification and then
    // sleep its full delay.
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string ChatFake::url(const std::string& path_and_query) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

void ChatFake::reply(const std::string& path, ChatReply r) {
  std::lock_guard<std::mutex> lock(mu_);
  standing_[path] = std::move(r);
}

void ChatFake::reply_once(const std::string& path, ChatReply r) {
  std::lock_guard<std::mutex> lock(mu_);
  once_[path].push_back(std::move(r));
}

// The caller must hold `mu_`, which is not recursive. With 500 and 429 queued and a standing 200,
// successive requests get 500, 429, 200, 200.
ChatReply ChatFake::answer_for(const std::string& path) {
  auto once = once_.find(path);
  if (once != once_.end() && !once->second.empty()) {
    ChatReply r = std::move(once->second.front());
    once->second.pop_front();
    return r;
  }
  auto it = standing_.find(path);
  return it != standing_.end() ? it->second : ChatReply{};
}

std::vector<ChatRequest> ChatFake::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<ChatRequest> ChatFake::requests_to(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<ChatRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

size_t ChatFake::count() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_.size();
}

// Forgets the recorded requests only; standing and queued replies stay in force.
void ChatFake::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
}

}  // namespace qv::test

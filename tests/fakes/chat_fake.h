#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace qv::test {

// One request as the chat service would have received it.
struct ChatRequest {
  std::string method;
  std::string path;   // decoded path, without the query
  std::string query;  // raw query text after '?', empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // First header of that name (case-insensitive), empty when absent.
  std::string header(const std::string& name) const;
  // Decoded value of a query parameter / web-form field (plus counts as space); empty when absent.
  std::string query_param(const std::string& name) const;
  bool has_query_param(const std::string& name) const;
  std::string form_field(const std::string& name) const;
};

// How a route answers.
struct ChatReply {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering (cut short when the fake stops)
};

// A loopback stand-in for every chat service at once: Synology Chat, Discord, Slack, Teams,
// Telegram and custom endpoints are just paths on 127.0.0.1. It records every request and
// answers per path; a path without a reply of its own answers 200 with an empty body.
class ChatFake {
 public:
  ChatFake();
  ~ChatFake();
  ChatFake(const ChatFake&) = delete;
  ChatFake& operator=(const ChatFake&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path_and_query`.
  std::string url(const std::string& path_and_query) const;

  // The standing answer of a path (any method).
  void reply(const std::string& path, ChatReply r);
  // One-off answers of a path, used in order before the standing answer.
  void reply_once(const std::string& path, ChatReply r);

  std::vector<ChatRequest> requests() const;
  std::vector<ChatRequest> requests_to(const std::string& path) const;
  size_t count() const;
  void clear();

 private:
  ChatReply answer_for(const std::string& path);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::vector<ChatRequest> requests_;
  std::map<std::string, ChatReply> standing_;
  std::map<std::string, std::deque<ChatReply>> once_;
};

}  // namespace qv::test

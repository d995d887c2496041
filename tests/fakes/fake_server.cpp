#include "fakes/fake_server.h"

#include <atomic>
#include <random>
#include <stdexcept>


#include "fakes/tls_cert.h"

namespace qv::test {

std::string RecordedRequest::param(const std::string& name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// httplib listens with a backlog of 5; ten clients connecting at once would see dropped SYNs and
// a one-second retransmit. A second listen() on the bound socket raises the backlog.
template <class Base>
struct Backlogged : Base {
  using Base::Base;
  void raise_backlog() { ::listen(this->svr_sock_, 128); }
};

std::filesystem::path fresh_dir() {
  static std::atomic<int> n{0};
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("qv-fake-tls-" + std::to_string(rd()) + "-" + std::to_string(n.fetch_add(1)));
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

FakeServer::FakeServer(bool tls) : tls_(tls) {
  if (tls_) {
    cert_dir_ = fresh_dir();
    SelfSignedCert cert = make_self_signed_cert(*cert_dir_);
    server_ = std::make_unique<Backlogged<httplib::SSLServer>>(cert.cert_file.string().c_str(),
                                                               cert.key_file.string().c_str());
  } else {
    server_ = std::make_unique<Backlogged<httplib::Server>>();
  }
  // Enough workers that ten parallel slow answers do not queue behind each other.
  // One request per connection: stopping never waits for idle keep-alive connections, and a
  // client never races the server closing one it wants to reuse.
  server_->set_keep_alive_max_count(1);
  // The library waits only 5 s for a fresh connection's request (and for each read and write);
  // on a machine running the whole suite at once that drops a connection now and then before
  // its request is read ("Empty reply from server"). Clients here always send at once.
  server_->set_keep_alive_timeout(30);
  server_->set_read_timeout(30, 0);
  server_->set_write_timeout(30, 0);
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
}

FakeServer::~FakeServer() {
  stop();
  if (cert_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(*cert_dir_, ec);
  }
}

void FakeServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
  if (tls_) static_cast<Backlogged<httplib::SSLServer>*>(server_.get())->raise_backlog();
  else static_cast<Backlogged<httplib::Server>*>(server_.get())->raise_backlog();
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works once the accept loop runs.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void FakeServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string FakeServer::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

void FakeServer::clear_requests() {
  std::lock_guard lk(mu_);
  requests_.clear();
}

void FakeServer::record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [k, v] : req.params) r.params.emplace(k, v);
  r.headers = req.headers;
  r.body = req.body;
  std::lock_guard lk(mu_);
  requests_.push_back(std::move(r));
}

void serve_delay(std::chrono::milliseconds d) {
  if (d.count() > 0) std::this_thread::sleep_for(d);
}

}  // namespace qv::test

// The Debian cpp-httplib library is not built with ThreadSanitizer, so the synchronisation inside
// it is invisible and its server threads raise false reports. Only the fakes run that code.
extern "C" const char* __tsan_default_suppressions() { return "race:libcpp-httplib.so\n"; }

#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// Decodes base64 text, skipping characters outside the alphabet (SMTP log-ins, MIME bodies).
std::string base64_decode(const std::string& in);

// One message as the mail server took it.
struct SmtpMessage {
  std::string auth;       // "PLAIN user password", "LOGIN user password", or empty without a log-in
  bool tls = false;       // the message came over STARTTLS
  std::string mail_from;  // inside the angle brackets
  std::vector<std::string> rcpt_to;
  std::string data;  // the message as sent, dot-stuffing undone, CR LF line ends, without the final "."

  // The value of a header of the message (case-insensitive name, folded lines joined), empty when absent.
  std::string header(const std::string& name) const;
  // What follows the blank line after the headers.
  std::string body() const;
};

// A small SMTP server on 127.0.0.1 (port chosen by the system), enough of the protocol for libcurl:
// greeting, EHLO/HELO, STARTTLS (when given a certificate), AUTH PLAIN and LOGIN, MAIL FROM, RCPT TO, DATA,
// RSET, NOOP, QUIT. One connection at a time.
class SmtpFake {
 public:
  SmtpFake();
  ~SmtpFake();
  SmtpFake(const SmtpFake&) = delete;
  SmtpFake& operator=(const SmtpFake&) = delete;

  int port() const { return port_; }
  // "smtp://127.0.0.1:<port>".
  std::string url() const;

  // Answers 535 to every AUTH.
  void reject_auth(bool on) { reject_auth_ = on; }
  // Answers 550 to RCPT TO for this address.
  void reject_rcpt(const std::string& address);
  // Offers STARTTLS with this certificate (call before the first connection).
  void offer_starttls(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);
  // Speaks TLS from the first byte (smtps://) with this certificate (call before the first connection).
  void implicit_tls(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);

  std::vector<SmtpMessage> messages() const;
  // Every command line received, in order (AUTH continuation lines included, as sent).
  std::vector<std::string> commands() const;
  // Whether any AUTH command or credential line arrived on a connection that was not encrypted.
  bool saw_auth_in_clear() const { return auth_in_clear_; }

 private:
  struct Conn;
  void serve();
  void session(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reject_auth_{false};
  std::atomic<bool> auth_in_clear_{false};
  std::atomic<bool> implicit_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<SmtpMessage> messages_;
  std::vector<std::string> commands_;
  std::vector<std::string> rejected_rcpt_;
  void* tls_ctx_ = nullptr;  // SSL_CTX*
};

}  // namespace qv::test

/*
 * Runs a mail server on a background thread that accepts one connection at a time and walks it
 * through a command loop, keeping the command lines and the finished messages for the test to
 * read. Conn hides whether bytes travel plain or through TLS, so the loop is the same before and
 * after STARTTLS. The lists and the TLS context are shared with the test thread under mu_, while
 * the switches are atomics. Waits for input poll in 100 ms steps, which lets the destructor stop
 * the thread.
 */
#include "fakes/smtp_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace qv::test {

namespace {

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values, which a plain char can
  // hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string angle(const std::string& arg) {
  const size_t a = arg.find('<'), b = arg.find('>');
  if (a == std::string::npos || b == std::string::npos || b < a) return arg;
  return arg.substr(a + 1, b - a - 1);
}

}  // namespace

std::string base64_decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // bits is the number of collected bits beyond a full byte, so it starts at -8. For "TWFu" it
  // goes -2, 4, 2, 0 as the characters arrive, and "M", "a", "n" come out at the last three. Bits
  // left over at the end are dropped.
  int val = 0, bits = -8;
  for (char c : in) {
    const size_t p = chars.find(c);
    if (p == std::string::npos) continue;
    // The mask keeps the last four 6-bit groups, more than a byte needs, and keeps val from
    // overflowing on long input.
    val = ((val << 6) + static_cast<int>(p)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// One client connection, plain or (after STARTTLS) encrypted, read line by line.
struct SmtpFake::Conn {
  // Not owned: serve() closes it after the session has returned.
  int fd;
  const std::atomic<bool>& stopping;
  SSL* ssl = nullptr;
  // Bytes received but not yet handed out, which may hold several lines or part of one.
  std::string buf;

  // Runs when session() returns, while the socket is still open, so the TLS shutdown can still be
  // sent.
  ~Conn() {
    if (ssl) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  // Hands out the next line without its CR LF and reads from the connection only when buf holds no
  // complete line. Returns false when the peer has gone, a read fails or the fake is stopping; an
  // unfinished line is then not delivered.
  bool next(std::string& line) {
    for (;;) {
      const size_t eol = buf.find("\r\n");
      if (eol != std::string::npos) {
        line = buf.substr(0, eol);
        buf.erase(0, eol + 2);
        return true;
      }
      // Bytes that OpenSSL has already decrypted are invisible to poll, which could wait for
      // network data that never comes. Polling is therefore skipped while some are pending.
      if (!ssl || SSL_pending(ssl) == 0) {
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, 100);
        if (stopping) return false;
        if (r <= 0) continue;
      }
      char chunk[4096];
      const long n = ssl ? SSL_read(ssl, chunk, sizeof chunk) : ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
  }

  // Write errors are not reported; a lost peer shows up when next() returns false.
  void say(const std::string& text) {
    const std::string s = text + "\r\n";
    if (ssl)
      SSL_write(ssl, s.data(), static_cast<int>(s.size()));
    else
      ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  }
};

std::string SmtpMessage::header(const std::string& name) const {
  const std::string want = lower(name) + ":";
  const size_t end = data.find("\r\n\r\n");
  // Keeps the CR LF of the last header line but not the blank line, so text in the body cannot
  // match.
  const std::string head = data.substr(0, end == std::string::npos ? data.size() : end + 2);
  size_t pos = 0;
  while (pos < head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    // Comparing from the start of the line with the colon included keeps "To" from matching
    // "Reply-To:". The first match wins.
    if (lower(head.substr(pos, want.size())) == want) {
      std::string v = head.substr(pos + want.size(), eol - pos - want.size());
      // Folded continuation lines begin with a blank.
      while (eol + 2 < head.size() && (head[eol + 2] == ' ' || head[eol + 2] == '\t')) {
        const size_t next = head.find("\r\n", eol + 2);
        // The leading blank of a continuation stays, so "Subject: one" followed by " two" gives
        // "one two".
        v += head.substr(eol + 2, next - eol - 2);
        eol = next;
      }
      // A value made only of spaces becomes empty, which callers cannot tell from a missing
      // header.
      v.erase(0, v.find_first_not_of(' '));
      return v;
    }
    pos = eol + 2;
  }
  return {};
}

std::string SmtpMessage::body() const {
  const size_t p = data.find("\r\n\r\n");
  return p == std::string::npos ? std::string() : data.substr(p + 4);
}

SmtpFake::SmtpFake() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("smtp fake: socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("smtp fake: bind");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // Port 0 let the system choose, so the real number has to be read back from the bound socket.
  port_ = ntohs(addr.sin_port);
  // Started last: the socket is already listening, so a client may connect as soon as the
  // constructor returns.
  thread_ = std::thread([this] { serve(); });
}

SmtpFake::~SmtpFake() {
  stopping_ = true;
  // The thread uses the listening socket and the TLS context, so it has to end before either is
  // released.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
  if (tls_ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_ctx_));
}

std::string SmtpFake::url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }

void SmtpFake::reject_rcpt(const std::string& address) {
  std::lock_guard lk(mu_);
  // Stored in lower case because session() lowers the recipient before comparing.
  rejected_rcpt_.push_back(lower(address));
}

void SmtpFake::offer_starttls(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("smtp fake: certificate");
  std::lock_guard lk(mu_);
  // A session reads the context once at its start, so a connection already open does not notice
  // the change.
  tls_ctx_ = ctx;
}

void SmtpFake::implicit_tls(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  // The context is in place before the switch is raised, because a session that finds no context
  // starts in plain text.
  offer_starttls(cert_file, key_file);
  implicit_ = true;
}

std::vector<SmtpMessage> SmtpFake::messages() const {
  std::lock_guard lk(mu_);
  return messages_;
}

std::vector<std::string> SmtpFake::commands() const {
  std::lock_guard lk(mu_);
  return commands_;
}

void SmtpFake::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    session(fd);
    ::close(fd);
  }
}

void SmtpFake::session(int fd) {
  Conn c{fd, stopping_, nullptr, {}};
  SSL_CTX* ctx = nullptr;
  {
    std::lock_guard lk(mu_);
    ctx = static_cast<SSL_CTX*>(tls_ctx_);
  }
  if (ctx && implicit_) {
    c.ssl = SSL_new(ctx);
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      // OpenSSL keeps its error queue per thread, and this thread goes on to serve later
      // connections.
      ERR_clear_error();
      return;
    }
  }
  c.say("220 127.0.0.1 ESMTP fake");
  // Lives as long as the connection: a log-in carries over to each later message, while MAIL and
  // RSET clear only the envelope and the data.
  SmtpMessage msg;
  std::string line;
  auto record = [&](const std::string& l) {
    std::lock_guard lk(mu_);
    commands_.push_back(l);
  };
  // Credential lines are read here, outside the command loop, so they must be recorded and checked
  // for encryption here as well.
  auto read_auth_line = [&](std::string& out) {
    if (!c.next(out)) return false;
    record(out);
    if (!c.ssl) auth_in_clear_ = true;
    return true;
  };
  while (c.next(line)) {
    record(line);
    const size_t sp = line.find(' ');
    const std::string verb = lower(line.substr(0, sp));
    const std::string arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
    if (verb == "ehlo" || verb == "helo") {
      if (verb == "helo") {
        c.say("250 127.0.0.1");
      } else {
        // A hyphen after the code announces another line; the last line of the reply has a space
        // there.
        c.say("250-127.0.0.1");
        if (ctx && !c.ssl) c.say("250-STARTTLS");
        c.say("250-AUTH PLAIN LOGIN");
        c.say("250 8BITMIME");
      }
    } else if (verb == "starttls" && ctx && !c.ssl) {
      c.say("220 2.0.0 ready to start TLS");
      c.ssl = SSL_new(ctx);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) != 1) {
        ERR_clear_error();
        return;
      }
      // Plain text still in the buffer and the state gathered so far, log-in included, are
      // dropped, so nothing from before the handshake counts as encrypted.
      c.buf.clear();
      msg = SmtpMessage{};
    } else if (verb == "auth") {
      if (!c.ssl) auth_in_clear_ = true;
      const size_t sp2 = arg.find(' ');
      const std::string mech = lower(arg.substr(0, sp2));
      std::string initial = sp2 == std::string::npos ? std::string() : arg.substr(sp2 + 1);
      if (mech == "plain") {
        if (initial.empty()) {
          c.say("334 ");
          if (!read_auth_line(initial)) return;
        }
        const std::string raw = base64_decode(initial);  // authzid \0 user \0 password
        // For "\0bob\0pw" the zeros are at 0 and 4, which gives "PLAIN bob pw".
        const size_t a = raw.find('\0'), b = raw.find('\0', a + 1);
        if (a != std::string::npos && b != std::string::npos)
          msg.auth = "PLAIN " + raw.substr(a + 1, b - a - 1) + " " + raw.substr(b + 1);
      } else if (mech == "login") {
        // A client may send the user name along with AUTH LOGIN, in which case the first prompt is
        // skipped.
        std::string user = initial, pass;
        if (user.empty()) {
          c.say("334 VXNlcm5hbWU6");
          if (!read_auth_line(user)) return;
        }
        c.say("334 UGFzc3dvcmQ6");
        if (!read_auth_line(pass)) return;
        msg.auth = "LOGIN " + base64_decode(user) + " " + base64_decode(pass);
      } else {
        c.say("504 5.5.4 unrecognized authentication type");
        continue;
      }
      // Checked only after the credentials have been read, so a refused client still goes through
      // the full exchange.
      if (reject_auth_) {
        c.say("535 5.7.8 authentication credentials invalid");
        msg.auth.clear();
      } else {
        c.say("235 2.7.0 authentication successful");
      }
    } else if (verb == "mail") {
      msg.mail_from = angle(arg);
      msg.rcpt_to.clear();
      msg.data.clear();
      c.say("250 2.1.0 OK");
    } else if (verb == "rcpt") {
      const std::string to = angle(arg);
      bool refused = false;
      {
        std::lock_guard lk(mu_);
        refused = std::find(rejected_rcpt_.begin(), rejected_rcpt_.end(), lower(to)) != rejected_rcpt_.end();
      }
      if (refused) {
        c.say("550 5.1.1 <" + to + ">: recipient address rejected");
      } else {
        msg.rcpt_to.push_back(to);
        c.say("250 2.1.5 OK");
      }
    } else if (verb == "data") {
      // Refused recipients are never added, so a message whose recipients were all rejected ends
      // here.
      if (msg.rcpt_to.empty()) {
        c.say("554 5.5.1 no valid recipients");
        continue;
      }
      c.say("354 end data with <CR><LF>.<CR><LF>");
      std::string data;
      while (c.next(line) && line != ".") {
        // Undoes dot-stuffing. The loop tests for the lone "." first, so a stuffed ".." becomes
        // the text "." and does not end the message.
        if (!line.empty() && line[0] == '.') line.erase(0, 1);
        data += line + "\r\n";
      }
      msg.data = data;
      msg.tls = c.ssl != nullptr;
      {
        std::lock_guard lk(mu_);
        // Stored before the reply goes out, so a client that has seen the 250 finds the message in
        // messages().
        messages_.push_back(msg);
      }
      c.say("250 2.0.0 OK queued");
    } else if (verb == "rset") {
      msg.mail_from.clear();
      msg.rcpt_to.clear();
      msg.data.clear();
      c.say("250 2.0.0 OK");
    } else if (verb == "noop") {
      c.say("250 2.0.0 OK");
    } else if (verb == "quit") {
      c.say("221 2.0.0 bye");
      return;
    } else {
      c.say("502 5.5.2 command not implemented");
    }
  }
}

}  // namespace qv::test

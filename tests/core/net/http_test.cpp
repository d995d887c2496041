#include "core/net/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fakes/fake_server.h"
#include "fakes/tls_cert.h"
#include "support/test_support.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

// A small echo service for the client's own behaviour.
class EchoServer : public FakeServer {
 public:
  explicit EchoServer(bool tls = false) : FakeServer(tls) {
    auto& s = server();
    s.Get("/hello", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_header("X-Answer", "42");
      res.set_header("Set-Cookie", "A3=session1; Path=/; HttpOnly");
      res.set_content("hello", "text/plain");
    });
    s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_header("Retry-After", "7");
      res.set_content("status body", "text/plain");
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      test::serve_delay(400ms);
      res.set_content("late", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "application/octet-stream");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
        if (offset >= 50000) {
          sink.done();
          return true;
        }
        std::string piece(10000, 'y');
        sink.write(piece.data(), piece.size());
        return true;
      });
    });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content(req.body, req.get_header_value("Content-Type").c_str());
    });
    start();
  }
};

TEST(HttpTest, GetReturnsStatusBodyAndHeaders) {
  EchoServer srv;
  HttpResponse r = http_get(srv.base_url() + "/hello", {{"X-Custom", "yes"}, {"User-Agent", BROWSER_USER_AGENT}});
  ASSERT_TRUE(r.ok()) << r.failure();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello");
  EXPECT_EQ(r.header("x-answer").value_or(""), "42");
  EXPECT_EQ(r.header_all("SET-COOKIE").size(), 1u);
  EXPECT_FALSE(r.header("missing").has_value());
  EXPECT_EQ(r.failure(), "");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Custom"), "yes");
  EXPECT_EQ(reqs[0].header("User-Agent"), BROWSER_USER_AGENT);
}

TEST(HttpTest, ErrorStatusIsAnAnswerNotATransportFailure) {
  EchoServer srv;
  HttpResponse r = http_get(srv.base_url() + "/status/429");
  EXPECT_EQ(r.status, 429);
  EXPECT_TRUE(r.error.empty());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.failure(), "HTTP 429");
  EXPECT_EQ(r.body, "status body");
  EXPECT_EQ(r.header("Retry-After").value_or(""), "7");
}

TEST(HttpTest, RedirectsAreFollowedUnlessTurnedOff) {
  EchoServer srv;
  HttpResponse followed = http_get(srv.base_url() + "/redirect");
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "hello");
  EXPECT_EQ(followed.effective_url, srv.base_url() + "/hello");

  HttpRequest req;
  req.url = srv.base_url() + "/redirect";
  req.follow_redirects = false;
  HttpResponse stayed = http_request(req);
  EXPECT_EQ(stayed.status, 302);
  EXPECT_EQ(stayed.header("Location").value_or(""), "/hello");
}

TEST(HttpTest, PostsJsonAndForms) {
  EchoServer srv;
  HttpResponse j = http_post_json(srv.base_url() + "/echo", Json{{"text", "삼성전자 76,600"}});
  ASSERT_TRUE(j.ok()) << j.failure();
  EXPECT_EQ(j.body, R"({"text":"삼성전자 76,600"})");
  EXPECT_EQ(j.header("Content-Type").value_or(""), "application/json; charset=utf-8");

  HttpResponse f = http_post_form(srv.base_url() + "/echo", {{"payload", R"({"text":"a&b c"})"}, {"x", "1"}});
  ASSERT_TRUE(f.ok()) << f.failure();
  EXPECT_EQ(f.body, "payload=%7B%22text%22%3A%22a%26b%20c%22%7D&x=1");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].param("payload"), R"({"text":"a&b c"})");
}

TEST(HttpTest, TimeOutIsReportedWithoutTheSecret) {
  EchoServer srv;
  HttpRequest req;
  req.url = srv.base_url() + "/slow?token=abcdef";
  req.timeout = 50ms;
  HttpResponse r = http_request(req);
  EXPECT_TRUE(r.timed_out);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
  EXPECT_EQ(r.error.find("abcdef"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("token=***"), std::string::npos) << r.error;
}

TEST(HttpTest, ConnectionRefusedIsAValue) {
  int port;
  {
    EchoServer gone;
    port = gone.port();
  }
  HttpResponse r = http_get("http://127.0.0.1:" + std::to_string(port) + "/hello", {}, 2000ms);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.error.empty());
  EXPECT_FALSE(r.ok());
}

TEST(HttpTest, MaximumBodySizeStopsHugeAnswers) {
  EchoServer srv;
  for (const char* path : {"/big", "/chunked"}) {
    HttpRequest req;
    req.url = srv.base_url() + path;
    req.max_body = 1000;
    HttpResponse r = http_request(req);
    EXPECT_TRUE(r.too_large) << path;
    EXPECT_FALSE(r.ok()) << path;
    EXPECT_LE(r.body.size(), 1000u) << path;
    EXPECT_NE(r.error.find("response too large"), std::string::npos) << r.error;
  }
  HttpRequest fits;
  fits.url = srv.base_url() + "/big";
  fits.max_body = 100000;
  EXPECT_TRUE(http_request(fits).ok());
}

TEST(HttpTest, DownloadStreamsToFileWithProgress) {
  EchoServer srv;
  test::TempDir dir;
  struct Case {
    const char* path;
    size_t size;
    bool total_known;
  };
  for (const Case& c : {Case{"/big", 100000, true}, Case{"/chunked", 50000, false}}) {
    HttpRequest req;
    req.url = srv.base_url() + c.path;
    req.max_body = 10;  // does not apply to streamed bodies
    std::uint64_t last = 0;
    int calls = 0;
    bool saw_total = false;
    req.on_progress = [&](std::uint64_t got, std::optional<std::uint64_t> total) {
      EXPECT_GE(got, last);
      last = got;
      ++calls;
      if (total) {
        saw_total = true;
        EXPECT_EQ(*total, c.size);
      }
      return true;
    };
    auto file = dir.path() / "out.bin";
    HttpResponse r = http_download(req, file);
    ASSERT_TRUE(r.ok()) << r.failure();
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(std::filesystem::file_size(file), c.size) << c.path;
    EXPECT_EQ(last, c.size);
    EXPECT_GT(calls, 0);
    EXPECT_EQ(saw_total, c.total_known) << c.path;
  }
}

TEST(HttpTest, FailedOrAbortedDownloadLeavesNoFile) {
  EchoServer srv;
  test::TempDir dir;
  auto file = dir.path() / "setup.exe";
  HttpRequest req;
  req.url = srv.base_url() + "/status/404";
  HttpResponse r = http_download(req, file);
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(std::filesystem::exists(file));

  HttpRequest stop;
  stop.url = srv.base_url() + "/big";
  stop.on_progress = [](std::uint64_t got, std::optional<std::uint64_t>) { return got < 1000; };
  HttpResponse a = http_download(stop, file);
  EXPECT_TRUE(a.aborted);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(HttpTest, CookieJarKeepsAndSendsCookies) {
  EchoServer srv;
  CookieJar jar;
  HttpRequest req;
  req.url = srv.base_url() + "/hello";
  req.cookies = &jar;
  ASSERT_TRUE(http_request(req).ok());
  EXPECT_EQ(jar.get("A3").value_or(""), "session1");
  jar.set("B", "2");
  ASSERT_TRUE(http_request(req).ok());
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Cookie"), "");
  EXPECT_EQ(reqs[1].header("Cookie"), "A3=session1; B=2");
  jar.clear();
  EXPECT_TRUE(jar.empty());
}

TEST(HttpTest, SelfSignedCertificateIsRefusedUnlessVerificationIsOff) {
  EchoServer tls(true);
  HttpResponse refused = http_get(tls.base_url() + "/hello");
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error.empty());
  EXPECT_TRUE(tls.requests().empty());

  HttpRequest req;
  req.url = tls.base_url() + "/hello";
  req.verify_tls = false;
  HttpResponse accepted = http_request(req);
  ASSERT_TRUE(accepted.ok()) << accepted.failure();
  EXPECT_EQ(accepted.body, "hello");
}

TEST(HttpTest, SystemAuthoritiesAreLoadedOnceAndTrustedCertificatesPass) {
  EXPECT_GT(http_trusted_authority_count(), 10u);  // the system bundle
  test::TempDir dir;
  auto cert = test::make_self_signed_cert(dir.path());
  httplib::SSLServer raw(cert.cert_file.string().c_str(), cert.key_file.string().c_str());
  raw.set_keep_alive_max_count(1);
  raw.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("trusted", "text/plain"); });
  int port = raw.bind_to_any_port("127.0.0.1");
  std::thread t([&] { raw.listen_after_bind(); });
  while (!raw.is_running()) std::this_thread::sleep_for(1ms);
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/hello";
  EXPECT_FALSE(http_get(url).ok());
  ASSERT_TRUE(http_trust_cert_for_tests(cert.cert_file));
  HttpResponse r = http_get(url);
  EXPECT_TRUE(r.ok()) << r.failure();
  EXPECT_EQ(r.body, "trusted");
  raw.stop();
  t.join();
}

TEST(HttpTest, ParallelRequestsFromTenThreads) {
  EchoServer srv;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        HttpResponse r = http_get(srv.base_url() + "/hello");
        if (r.ok() && r.body == "hello") ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 50);
}

TEST(HttpTest, MaskUrlHidesSecrets) {
  struct Case {
    const char* url;
    const char* masked;
  };
  const Case cases[] = {
      {"https://discord.com/api/webhooks/123456/AbCdEf-token", "https://discord.com/api/webhooks/123456/***"},
      {"https://hooks.slack.com/services/T000/B000/XXXXSECRET", "https://hooks.slack.com/services/***"},
      {"https://api.telegram.org/bot123456:ABC-DEF/sendMessage?chat_id=42",
       "https://api.telegram.org/bot***/sendMessage?chat_id=42"},
      {"https://nas:5001/webapi/entry.cgi?api=SYNO.Chat.External&method=incoming&version=2&token=%22s3cr3t%22",
       "https://nas:5001/webapi/entry.cgi?api=SYNO.Chat.External&method=incoming&version=2&token=***"},
      {"https://x.webhook.office.com/webhookb2/guid@guid/IncomingWebhook/abc/def",
       "https://x.webhook.office.com/webhookb2/***"},
      {"https://prod.logic.azure.com/workflows/abc/triggers/manual/paths/invoke?api-version=1&sp=%2F&sig=SIGSECRET",
       "https://prod.logic.azure.com/workflows/abc/triggers/***?api-version=1&sp=%2F&sig=***"},
      {"https://user:pass@example.com/a?API_KEY=k&x=1", "https://***@example.com/***?API_KEY=***&x=1"},
      {"https://finance.naver.com/item/main.naver?code=005930", "https://finance.naver.com/item/main.naver?code=005930"},
      {"https://query1.finance.yahoo.com/v8/finance/chart/005930.KS?range=5d",
       "https://query1.finance.yahoo.com/v8/finance/chart/005930.KS?range=5d"},
      // Any other address may hide a secret anywhere in its path: scheme, host and a masked path remain.
      {"https://ntfy.sh/my-private-topic", "https://ntfy.sh/***"},
      {"https://hooks.example.com/hook/AbC123/x?chat=1&token=t", "https://hooks.example.com/***?chat=1&token=***"},
      {"http://192.168.0.10:8080/send/S3CRET#frag", "http://192.168.0.10:8080/***#***"},
      {"https://example.com/", "https://example.com/"},
      {"https://example.com", "https://example.com"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_url(c.url), c.masked) << c.url;
  EXPECT_EQ(mask_urls_in("failed: https://discord.com/api/webhooks/1/tok (timeout)"),
            "failed: https://discord.com/api/webhooks/1/*** (timeout)");
}

TEST(HttpTest, PercentEncoding) {
  EXPECT_EQ(url_encode("^KS11"), "%5EKS11");
  EXPECT_EQ(url_encode("005930.KS"), "005930.KS");
  EXPECT_EQ(url_encode("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(url_decode("a%20b+c%zz%4"), "a b+c%zz%4");
  EXPECT_EQ(url_decode("a%20b+c", true), "a b c");
  EXPECT_EQ(form_encode({{"code", "005930"}, {"q", "삼성"}}), "code=005930&q=%EC%82%BC%EC%84%B1");
  EXPECT_EQ(with_query("https://h/p", {{"a", "1"}}), "https://h/p?a=1");
  EXPECT_EQ(with_query("https://h/p?x=0", {{"a", "1"}}), "https://h/p?x=0&a=1");
  EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
}

TEST(HttpTest, DecodesEucKrAndUtf8) {
  const std::string text = "삼성전자 현재가 71,500";
  const std::string euc = encode_euc_kr(text);
  EXPECT_NE(euc, text);
  EXPECT_EQ(euc.size(), 22u);  // two bytes per syllable
  EXPECT_EQ(decode_euc_kr(euc), text);
  EXPECT_EQ(decode_text(euc, "EUC-KR"), text);
  EXPECT_EQ(decode_text(euc, "ks_c_5601-1987"), text);

  const std::string broken = "A\xFF" + euc.substr(0, 4) + "\x80" "Z";
  EXPECT_EQ(decode_euc_kr(broken, BadBytes::drop), "A삼성Z");
  std::string replaced = decode_euc_kr(broken, BadBytes::replace);
  EXPECT_NE(replaced.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_NE(replaced.find("삼성"), std::string::npos);

  EXPECT_EQ(decode_utf8("ok \xC3\xA9 \xFF!", BadBytes::drop), "ok é !");
  EXPECT_EQ(decode_utf8("ok \xFF!", BadBytes::replace), "ok \xEF\xBF\xBD!");
  EXPECT_EQ(decode_text("plain", "no-such-charset"), "plain");
}

TEST(HttpTest, CharsetOfContentType) {
  EXPECT_EQ(charset_of("text/html;charset=EUC-KR"), "euc-kr");
  EXPECT_EQ(charset_of("text/html; charset=\"UTF-8\"; x=y"), "utf-8");
  EXPECT_EQ(charset_of("application/json"), "");
}

}  // namespace
}  // namespace qv

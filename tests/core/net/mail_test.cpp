#include "core/net/mail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/net/http.h"
#include "fakes/smtp_fake.h"
#include "fakes/tls_cert.h"
#include "support/test_support.h"

namespace qv {
namespace {

// Decodes "=?UTF-8?B?...?=" words separated by blanks or folds; checks each word stands alone.
std::string decode_words(const std::string& v, std::vector<std::string>* words = nullptr) {
  std::string out;
  size_t pos = 0;
  while ((pos = v.find("=?UTF-8?B?", pos)) != std::string::npos) {
    size_t end = v.find("?=", pos + 10);
    if (end == std::string::npos) break;
    if (words) words->push_back(v.substr(pos, end + 2 - pos));
    out += test::base64_decode(v.substr(pos + 10, end - pos - 10));
    pos = end + 2;
  }
  return out;
}

bool valid_utf8(const std::string& s) { return decode_utf8(s, BadBytes::replace) == s; }

TEST(MailAddresses, ParseAcceptsPlainAndNamedFormsAndRefusesWhatCouldSteerHeaders) {
  struct Case {
    std::string text;
    bool ok;
    std::string display, address;
  };
  const std::vector<Case> cases = {
      {"me@example.com", true, "", "me@example.com"},
      {"  me.too+tag@mail.example.co.kr ", true, "", "me.too+tag@mail.example.co.kr"},
      {"Quorvane <alerts@example.com>", true, "Quorvane", "alerts@example.com"},
      {"\"Kim, Min\" <kim@example.com>", true, "Kim, Min", "kim@example.com"},
      {"김민수 <kim@example.com>", true, "김민수", "kim@example.com"},
      {"", false, "", ""},
      {"me", false, "", ""},
      {"@example.com", false, "", ""},
      {"me@", false, "", ""},
      {"me@@example.com", false, "", ""},
      {"me@exa mple.com", false, "", ""},
      {"me@example.com\r\nBcc: x@evil.com", false, "", ""},
      {"Name\r\nBcc: x@evil.com <me@example.com>", false, "", ""},
      {"me@example..com", false, "", ""},
      {"<me@example.com", false, "", ""},
      {"me@example.com>", false, "", ""},
      {"한글@example.com", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto a = parse_mail_address(c.text);
    ASSERT_EQ(a.has_value(), c.ok);
    if (!a) continue;
    EXPECT_EQ(a->display, c.display);
    EXPECT_EQ(a->address, c.address);
  }
}

TEST(MailAddresses, SplitAtCommasAndSemicolonsKeepingQuotedNames) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" , ;", {}},
      {"a@x.com", {"a@x.com"}},
      {"a@x.com, b@y.com;c@z.com", {"a@x.com", "b@y.com", "c@z.com"}},
      {"a@x.com,\n b@y.com ,", {"a@x.com", "b@y.com"}},
      {"\"Kim, Min\" <kim@x.com>, Lee <lee@y.com>", {"\"Kim, Min\" <kim@x.com>", "Lee <lee@y.com>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_addresses(c.text), c.parts) << c.text;
}

TEST(MailHeaders, SubjectIsTheFirstNonBlankLine) {
  struct Case {
    std::string text, subject;
  };
  const std::vector<Case> cases = {
      {"🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: 삼성전자", "🚨 매도 알림 (Trailing Stop TRIGGER)"},
      {"\r\n  \n  Daily Summary  \r\nline", "Daily Summary"},
      {"one line", "one line"},
      {"", "Quorvane"},
      {" \n\t\n", "Quorvane"},
      {std::string(250, 'x'), std::string(200, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(mail_subject(c.text), c.subject) << c.text;
}

TEST(MailHeaders, NonAsciiTextBecomesEncodedWordsThatNeverSplitACharacter) {
  EXPECT_EQ(mime_header_text("Daily Summary | 2024-01-15"), "Daily Summary | 2024-01-15");
  EXPECT_EQ(mime_header_text("한"), "=?UTF-8?B?7ZWc?=");
  const std::vector<std::string> texts = {
      "🚨 매도 알림 (Trailing Stop TRIGGER)",
      "📋 일일 요약 | 2024-01-15 15:40:00 — 삼성전자, SK하이닉스, 카카오, 네이버, 현대차, 기아, "
      "LG에너지솔루션",
      "tab\there",  // a control character is no plain header text either
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string folded = mime_header_text(text);
    std::vector<std::string> words;
    EXPECT_EQ(decode_words(folded, &words), text);
    ASSERT_FALSE(words.empty());
    for (const auto& w : words) {
      EXPECT_LE(w.size(), 75u) << w;
      EXPECT_TRUE(valid_utf8(test::base64_decode(w.substr(10, w.size() - 12)))) << w;
    }
    // Folded with CR LF and a blank between words; on one line with a blank for HTTP headers.
    EXPECT_EQ(folded.find('\n') == std::string::npos, words.size() == 1);
    EXPECT_EQ(mime_header_text(text, " ").find_first_of("\r\n"), std::string::npos);
  }
}

TEST(MailMessage, HeadersAndBodyWithCrLfLineEnds) {
  // 2024-01-15 01:00:00 UTC, a Monday.
  const SysTime date = std::chrono::system_clock::from_time_t(1705280400);
  const std::string text = "🚨 매도 알림\n종목: 삼성전자\r\n.hidden dot\rlast";
  const std::string msg =
      mail_message({"Quorvane", "alerts@example.com"},
                   {{"", "me@example.com"}, {"김민수", "kim@example.com"}}, text, date, "<id1@example.com>");
  const std::string expected =
      "Date: Mon, 15 Jan 2024 01:00:00 +0000\r\n"
      "From: \"Quorvane\" <alerts@example.com>\r\n"
      "To: me@example.com, =?UTF-8?B?6rmA66+87IiY?= <kim@example.com>\r\n"
      "Subject: =?UTF-8?B?8J+aqCDrp6Trj4Qg7JWM66a8?=\r\n"
      "Message-ID: <id1@example.com>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "\r\n"
      "🚨 매도 알림\r\n종목: 삼성전자\r\n.hidden dot\r\nlast\r\n";
  EXPECT_EQ(msg, expected);
}

TEST(MailMessage, ManyRecipientsFoldTheToHeaderAndBadBytesAndLongLinesAreMadeSafe) {
  const SysTime date = std::chrono::system_clock::from_time_t(0);
  std::vector<MailAddress> to;
  for (int i = 0; i < 8; ++i) to.push_back({"", "recipient" + std::to_string(i) + "@example.com"});
  const std::string msg = mail_message({"", "a@example.com"}, to, "bad \xff byte", date, "<x@example.com>");
  size_t start = 0;
  while (start < msg.size()) {
    size_t eol = msg.find("\r\n", start);
    ASSERT_NE(eol, std::string::npos);
    EXPECT_LE(eol - start, 78u) << msg.substr(start, eol - start);
    start = eol + 2;
  }
  EXPECT_NE(msg.find("\r\n recipient"), std::string::npos);
  EXPECT_NE(msg.find("bad \xEF\xBF\xBD byte\r\n"), std::string::npos);

  const std::string long_line(2000, 'y');
  const std::string b = mail_message({"", "a@example.com"}, {{"", "b@example.com"}}, "head\n" + long_line,
                                     date, "<x@example.com>");
  EXPECT_NE(b.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos);
  const std::string body = b.substr(b.find("\r\n\r\n") + 4);
  EXPECT_EQ(test::base64_decode(body), "head\r\n" + long_line + "\r\n");
}

TEST(MailTls, LoginOutsideThisMachineRequiresEncryption) {
  struct Case {
    std::string host;
    bool smtps, login;
    SmtpTls policy;
  };
  const std::vector<Case> cases = {
      {"smtp.gmail.com", true, true, SmtpTls::implicit},
      {"smtp.gmail.com", false, true, SmtpTls::required},
      {"smtp.gmail.com", false, false, SmtpTls::opportunistic},
      {"127.0.0.1", false, true, SmtpTls::opportunistic},
      {"127.1.2.3", false, true, SmtpTls::opportunistic},
      {"localhost", false, true, SmtpTls::opportunistic},
      {"LOCALHOST", false, true, SmtpTls::opportunistic},
      {"[::1]", false, true, SmtpTls::opportunistic},
      {"127.0.0.1.example.com", false, true, SmtpTls::required},
      {"localhost.example.com", false, true, SmtpTls::required},
      {"128.0.0.1", false, true, SmtpTls::required},
      {"127.0.0.256", false, true, SmtpTls::required},
      {"192.168.0.10", false, true, SmtpTls::required},
  };
  for (const auto& c : cases)
    EXPECT_EQ(smtp_tls_policy(c.host, c.smtps, c.login), c.policy) << c.host << " " << c.login;
}

TEST(MailMasking, SecretsAndAddressesNeverAppear) {
  MailSettings m;
  m.user = "alerts.bot@example.com";
  m.password = "s3cr3t-Pass";
  m.from = "Quorvane <alerts.bot@example.com>";
  m.to = "kim@example.com, lee@example.org";
  const std::string masked = mask_mail_secrets(
      "535 auth failed for alerts.bot@example.com with s3cr3t-Pass; 550 <kim@example.com> rejected; "
      "lee@example.org; https://host/path?password=x",
      m);
  for (const char* secret : {"alerts.bot", "s3cr3t-Pass", "kim@", "lee@", "password=x"})
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret << " in " << masked;
  EXPECT_NE(masked.find("k***@example.com"), std::string::npos) << masked;
  EXPECT_NE(masked.find("550"), std::string::npos);

  // A very short log-in is hidden where it stands alone, not inside every word that holds its letters.
  MailSettings short_user;
  short_user.user = "me";
  short_user.password = "pw";
  EXPECT_EQ(mask_mail_secrets("Connection timed out for me (pw: pw)", short_user),
            "Connection timed out for *** (***: ***)");
}

class MailSend : public ::testing::Test {
 protected:
  void TearDown() override { _set_mail_resolve_for_tests({}); }

  MailSettings settings() const {
    MailSettings m;
    m.url = fake_.url();
    m.user = "bot-user";
    m.password = "pw-XYZ-123";
    m.from = "Quorvane <bot@example.com>";
    m.to = "me@example.com; 김민수 <kim@example.com>";
    m.timeout = std::chrono::seconds(10);
    return m;
  }

  static void expect_no_secret(const std::string& error) {
    for (const char* secret : {"pw-XYZ-123", "bot-user", "me@example.com", "kim@example.com"})
      EXPECT_EQ(error.find(secret), std::string::npos) << secret << " in " << error;
  }

  test::SmtpFake fake_;
};

TEST_F(MailSend, ReachesTheServerWithEnvelopeHeadersAndBody) {
  const std::string text = "🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: 삼성전자\n.\n..two dots\nend";
  MailResult r = send_mail(settings(), text);
  ASSERT_TRUE(r.ok) << r.error;
  const auto msgs = fake_.messages();
  ASSERT_EQ(msgs.size(), 1u);
  const test::SmtpMessage& m = msgs[0];
  EXPECT_EQ(m.auth.substr(m.auth.find(' ') + 1), "bot-user pw-XYZ-123");
  EXPECT_EQ(m.mail_from, "bot@example.com");
  EXPECT_EQ(m.rcpt_to, (std::vector<std::string>{"me@example.com", "kim@example.com"}));
  EXPECT_EQ(m.header("From"), "\"Quorvane\" <bot@example.com>");
  EXPECT_EQ(m.header("To"), "me@example.com, =?UTF-8?B?6rmA66+87IiY?= <kim@example.com>");
  EXPECT_EQ(decode_words(m.header("Subject")), "🚨 매도 알림 (Trailing Stop TRIGGER)");
  EXPECT_EQ(m.header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_FALSE(m.header("Date").empty());
  EXPECT_NE(m.header("Message-ID").find("@example.com>"), std::string::npos);
  // A line holding only a full stop would have ended the message early without dot-stuffing.
  EXPECT_EQ(m.body(), "🚨 매도 알림 (Trailing Stop TRIGGER)\r\n종목: 삼성전자\r\n.\r\n..two dots\r\nend\r\n");
}

TEST_F(MailSend, RefusalsComeBackWithTheServersReasonAndNoSecret) {
  {
    fake_.reject_auth(true);
    MailResult r = send_mail(settings(), "x");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("535"), std::string::npos) << r.error;
    expect_no_secret(r.error);
    fake_.reject_auth(false);
  }
  {
    fake_.reject_rcpt("kim@example.com");
    MailResult r = send_mail(settings(), "x");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("550"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("k***@example.com"), std::string::npos) << r.error;
    expect_no_secret(r.error);
  }
  EXPECT_TRUE(fake_.messages().empty());
}

TEST_F(MailSend, BadSettingsAreRefusedBeforeConnecting) {
  struct Case {
    std::string url, from, to, error_part;
  };
  const std::string good = fake_.url();
  const std::vector<Case> cases = {
      {"", "bot@example.com", "me@example.com", "empty SMTP address"},
      {"http://127.0.0.1:1", "bot@example.com", "me@example.com", "smtp:// or smtps://"},
      {"smtp://bot-user:pw-XYZ-123@127.0.0.1:1", "bot@example.com", "me@example.com", "smtp_user"},
      {good, "", "me@example.com", "mail_from"},
      {good, "not an address", "me@example.com", "mail_from"},
      {good, "bot@example.com", "", "mail_to"},
      {good, "bot@example.com", "me@example.com, broken", "mail_to"},
      {good, "bot@example.com\r\nBcc: x@evil.com", "me@example.com", "mail_from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.from + " " + c.to);
    MailSettings m = settings();
    m.url = c.url;
    m.from = c.from;
    m.to = c.to;
    MailResult r = send_mail(m, "x");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
    expect_no_secret(r.error);
  }
  EXPECT_TRUE(fake_.commands().empty());
}

TEST_F(MailSend, LogInToAnotherHostNeverGoesOutInTheClear) {
  // A made-up host name that reaches the fake: not this machine as far as the sender can tell.
  _set_mail_resolve_for_tests({"mail.quorvane.test:" + std::to_string(fake_.port()) + ":127.0.0.1"});
  MailSettings m = settings();
  m.url = "smtp://mail.quorvane.test:" + std::to_string(fake_.port());
  MailResult r = send_mail(m, "x");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("STARTTLS"), std::string::npos) << r.error;
  EXPECT_FALSE(fake_.saw_auth_in_clear());
  EXPECT_TRUE(fake_.messages().empty());

  // Without a log-in nothing secret travels, and the message goes out as offered.
  m.user.clear();
  m.password.clear();
  EXPECT_TRUE(send_mail(m, "x").ok);
}

TEST_F(MailSend, StartTlsIsUsedWithAVerifiedCertificate) {
  test::TempDir dir;
  auto cert = test::make_self_signed_cert(dir.path(), "mail.quorvane.test");
  fake_.offer_starttls(cert.cert_file, cert.key_file);
  _set_mail_resolve_for_tests({"mail.quorvane.test:" + std::to_string(fake_.port()) + ":127.0.0.1"});
  MailSettings m = settings();
  m.url = "smtp://mail.quorvane.test:" + std::to_string(fake_.port());

  // Signed by nobody the system trusts: refused before the log-in.
  MailResult untrusted = send_mail(m, "x");
  EXPECT_FALSE(untrusted.ok);
  expect_no_secret(untrusted.error);
  EXPECT_TRUE(fake_.messages().empty());

  ASSERT_TRUE(http_trust_cert_for_tests(cert.cert_file));
  MailResult r = send_mail(m, "hello over TLS");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(fake_.messages().size(), 1u);
  EXPECT_TRUE(fake_.messages()[0].tls);
  EXPECT_FALSE(fake_.saw_auth_in_clear());
  EXPECT_EQ(fake_.messages()[0].body(), "hello over TLS\r\n");
}

TEST_F(MailSend, SmtpsSpeaksTlsFromTheStartWithAVerifiedCertificate) {
  test::TempDir dir;
  auto cert = test::make_self_signed_cert(dir.path(), "smtps.quorvane.test");
  fake_.implicit_tls(cert.cert_file, cert.key_file);
  _set_mail_resolve_for_tests({"smtps.quorvane.test:" + std::to_string(fake_.port()) + ":127.0.0.1"});
  MailSettings m = settings();
  m.url = "smtps://smtps.quorvane.test:" + std::to_string(fake_.port());

  MailResult untrusted = send_mail(m, "x");
  EXPECT_FALSE(untrusted.ok);
  expect_no_secret(untrusted.error);
  EXPECT_TRUE(fake_.commands().empty()) << "nothing is said before the certificate is accepted";

  ASSERT_TRUE(http_trust_cert_for_tests(cert.cert_file));
  MailResult r = send_mail(m, "over smtps");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(fake_.messages().size(), 1u);
  EXPECT_TRUE(fake_.messages()[0].tls);
  EXPECT_FALSE(fake_.saw_auth_in_clear());
  EXPECT_EQ(fake_.messages()[0].body(), "over smtps\r\n");
}

}  // namespace
}  // namespace qv
